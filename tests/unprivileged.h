#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <functional>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

// Permission cases need a user that the permission bits bind. Root is not bound by them, so
// when the tests run as root (as CI runs them) such a case runs as 'nobody' in a child process.

inline bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// Runs `work` as a user bound by the permission bits and gives back the bytes it returns: root
// drops to 'nobody' in a child process that hands them back through a pipe; anybody else runs
// it in place. Nothing when the child could not be run or did not finish.
inline std::optional<QByteArray> runUnprivileged(const std::function<QByteArray()> &work)
{
    if (!runningAsRoot())
        return work();
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        return std::nullopt;
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0
            || ::setuid(nobody->pw_uid) != 0)
            ::_exit(3);
        const QByteArray result = work();
        for (qsizetype done = 0; done < result.size();) {
            const ssize_t written
                = ::write(channel[1], result.constData() + done, size_t(result.size() - done));
            if (written <= 0)
                ::_exit(4);
            done += written;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return std::nullopt;
    }
    QByteArray result;
    char chunk[4096];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        result.append(chunk, got);
    ::close(channel[0]);
    int waitStatus = 0;
    ::waitpid(child, &waitStatus, 0);
    if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 0)
        return std::nullopt;
    return result;
}

// Whether the unprivileged user can walk down to `folder`, which the folder's parents decide.
inline bool unprivilegedCanReach(const QString &folder)
{
    if (!runningAsRoot())
        return true;
    for (QDir dir(folder); !dir.isRoot(); dir.cdUp()) {
        if (dir.path() != folder && !(QFileInfo(dir.path()).permissions() & QFile::ExeOther))
            return false;
    }
    return ::getpwnam("nobody") != nullptr;
}

// Lets everybody into `folder` and write there: QTemporaryDir makes its folders for the owner
// alone.
inline bool openToEveryone(const QString &folder)
{
    return QFile::setPermissions(folder,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup | QFile::WriteGroup
            | QFile::ExeGroup);
}
