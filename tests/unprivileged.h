#pragma once

// Running test code as a user whom the permission bits bind. Root ignores them, so a test that
// needs a file it cannot read or write runs that part as 'nobody' in a child process when the
// tests run as root; anybody else is bound already and runs it in place.

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtDebug>

#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

inline bool isRoot()
{
    return ::geteuid() == 0;
}

struct UserIds
{
    uid_t uid;
    gid_t gid;
};

// The user root drops to, if the system has one. Look it up before fork(): getpwnam() is not
// safe to call in the child of a threaded process.
inline std::optional<UserIds> unprivilegedUser()
{
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        return std::nullopt;
    return UserIds { nobody->pw_uid, nobody->pw_gid };
}

// Makes this process `user`: no supplementary groups, then its group, then its user (in this
// order: once the user is changed, the groups can no longer be). Async-signal-safe, so the
// child of fork() may call it before execv().
inline bool becomeUser(const UserIds &user)
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

// Whether the unprivileged user can walk down to `folder` (not into it: that is the folder's
// own permissions), which the folder's parents decide. Always true for anybody but root.
inline bool othersCanReach(const QString &folder)
{
    if (!isRoot())
        return true;
    for (QDir dir(folder); !dir.isRoot(); dir.cdUp()) {
        if (dir.path() != folder && !(QFileInfo(dir.path()).permissions() & QFile::ExeOther))
            return false;
    }
    return unprivilegedUser().has_value();
}

#define SKIP_UNLESS_OTHERS_CAN_REACH(folder)                                                       \
    do {                                                                                           \
        if (!othersCanReach(folder))                                                               \
            QSKIP("no user 'nobody' who could reach the temporary folder");                        \
    } while (false)

// Lets everybody list, enter and write `folder`: QTemporaryDir makes its folders for the owner
// alone.
inline bool openToEveryone(const QString &folder)
{
    return QFile::setPermissions(folder,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
            | QFile::ExeOther);
}

// Runs `work` in a child process once `prepare` has succeeded there, and hands its result back
// through a pipe, written and read with QDataStream. Empty, with a warning, when the child
// could not be prepared or did not end well.
template<typename Result>
std::optional<Result> runInChild(
    const std::function<bool()> &prepare, const std::function<Result()> &work)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        qWarning("no pipe to a child process");
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (!prepare())
            ::_exit(3);
        QByteArray message;
        QDataStream out(&message, QIODevice::WriteOnly);
        out << work();
        for (qsizetype done = 0; done < message.size();) {
            const ssize_t written
                = ::write(channel[1], message.constData() + done, size_t(message.size() - done));
            if (written <= 0)
                ::_exit(4);
            done += written;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray message;
    char chunk[4096];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        message.append(chunk, got);
    ::close(channel[0]);
    int waitStatus = 0;
    if (child < 0 || ::waitpid(child, &waitStatus, 0) != child || !WIFEXITED(waitStatus)
        || WEXITSTATUS(waitStatus) != 0) {
        qWarning("the child process failed: wait status %d", waitStatus);
        return std::nullopt;
    }
    Result result;
    QDataStream in(message);
    in >> result;
    if (in.status() != QDataStream::Ok) {
        qWarning("the child process sent no whole result");
        return std::nullopt;
    }
    return result;
}

// Runs `work` as a user without root's power to ignore permission bits: as 'nobody' in a
// child process for root, in place for anybody else.
template<typename Result>
std::optional<Result> runWithoutPrivileges(const std::function<Result()> &work)
{
    if (!isRoot())
        return work();
    const std::optional<UserIds> nobody = unprivilegedUser();
    if (!nobody) {
        qWarning("no user 'nobody'");
        return std::nullopt;
    }
    return runInChild<Result>([user = *nobody] { return becomeUser(user); }, work);
}

// Makes `link` a symbolic link to `target` that belongs to the unprivileged user, made by that
// user in a child process, as another user of a folder everyone can write would plant it. Only
// root can run a child as another user: false for anybody else, and when it could not be made.
inline bool plantLinkAsAnotherUser(const QString &target, const QString &link)
{
    const std::optional<UserIds> nobody = unprivilegedUser();
    if (!isRoot() || !nobody
        || !runWithoutPrivileges<bool>([&] { return QFile::link(target, link); }).value_or(false))
        return false;
    struct stat status;
    return ::lstat(QFile::encodeName(link).constData(), &status) == 0 && S_ISLNK(status.st_mode)
        && status.st_uid == nobody->uid;
}

#define SKIP_UNLESS_ANOTHER_USER_CAN_PLANT(folder)                                                 \
    do {                                                                                           \
        if (!isRoot())                                                                             \
            QSKIP("needs links of another user: run as root");                                     \
        SKIP_UNLESS_OTHERS_CAN_REACH(folder);                                                      \
    } while (false)
