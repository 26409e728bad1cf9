#include "store/privatefile.h"

#include "descriptorwrite.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A file descriptor that is closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Descriptor(Descriptor &&other) noexcept
        : m_descriptor(other.release())
    {
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    int get() const { return m_descriptor; }

    // Hands the descriptor over; this object no longer closes it.
    int release() { return std::exchange(m_descriptor, -1); }

private:
    int m_descriptor;
};

// The folder itself, to work in by relative names: only the names inside it are looked up
// anew. O_PATH needs no read permission on the folder, only the right to reach it, as opening
// a file by its full path would.
Descriptor openFolder(const QString &folder)
{
    return Descriptor(
        ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

QString lastError()
{
    return qt_error_string(errno);
}

// The text of the symbolic link that `link` (opened with O_PATH | O_NOFOLLOW) refers to.
// Reading it through the descriptor reads the very link whose owner was checked, even if the
// name has been given to another link since.
bool readLinkText(int link, qsizetype expectedSize, QByteArray *text)
{
    for (qsizetype size = qMax<qsizetype>(expectedSize, 255) + 1;; size *= 2) {
        text->resize(size);
        const ssize_t length = ::readlinkat(link, "", text->data(), size_t(size));
        if (length < 0)
            return false;
        if (length < size) {
            text->truncate(length);
            return true;
        }
    }
}

// A name for the new file that is not in use yet, made with O_EXCL so that nothing that
// somebody else put there, a link least of all, is ever opened. It starts with a dot: should
// the program end before the rename, the leftover does not crowd the folder's listing.
Descriptor createNewFileBeside(int folder, const QByteArray &name, QByteArray *newName)
{
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray candidate = '.' + name + '.';
        for (int i = 0; i < 8; ++i)
            candidate += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        Descriptor file(::openat(folder, candidate.constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (file.isOpen() || errno != EEXIST) {
            *newName = candidate;
            return file;
        }
    }
    errno = EEXIST;
    return Descriptor(-1);
}

// Why the entry `name` of `folder` may not be replaced, or an empty string when it may (or
// there is none).
QString reasonNotToReplace(int folder, const QByteArray &name)
{
    struct stat status;
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? QString() : lastError();
    // Even the user's own link stays as it is: a link leads out of the folder, and the copy is
    // only ever meant to lie in it.
    if (S_ISLNK(status.st_mode))
        return neverThroughLinkReason();
    if (S_ISDIR(status.st_mode))
        return qt_error_string(EISDIR);
    // Another user's file is theirs to keep, in a folder both may write.
    if (status.st_uid != ::geteuid())
        return otherUsersEntryReason();
    // A staging file the user made read-only is one they mean to keep: it keeps what it holds.
    if (::faccessat(folder, name.constData(), W_OK, AT_EACCESS) != 0)
        return lastError();
    return {};
}

} // namespace

bool isTrustedLinkOwner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

QString otherUsersLinkReason()
{
    return QStringLiteral("It is a symbolic link that belongs to another user");
}

QString otherUsersEntryReason()
{
    return QStringLiteral("It belongs to another user");
}

QString neverThroughLinkReason()
{
    return QStringLiteral("It is a symbolic link, and this file is never written through one");
}

QString replacePrivateFile(const QString &folderPath, const QString &name, QByteArrayView bytes)
{
    const Descriptor folder = openFolder(folderPath);
    if (!folder.isOpen())
        return lastError();
    const QByteArray fileName = QFile::encodeName(name);
    if (const QString reason = reasonNotToReplace(folder.get(), fileName); !reason.isEmpty())
        return reason;

    QByteArray newName;
    Descriptor file = createNewFileBeside(folder.get(), fileName, &newName);
    if (!file.isOpen())
        return lastError();
    // The umask may have taken bits from the mode asked for; the file is the user's alone
    // either way.
    QString error;
    if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0)
        error = lastError();
    if (error.isEmpty())
        error = QString::fromStdString(writeAll(file.get(), // store edge
            { std::string_view(bytes.data(), std::size_t(bytes.size())) })); // store edge
    if (error.isEmpty() && ::close(file.release()) != 0)
        error = lastError();
    // The rename replaces whatever has the name by then, a link put there since the check
    // included, and never writes into it.
    if (error.isEmpty()
        && ::renameat(folder.get(), newName.constData(), folder.get(), fileName.constData()) != 0)
        error = lastError();
    if (!error.isEmpty())
        ::unlinkat(folder.get(), newName.constData(), 0);
    return error;
}

int openForAppend(const QString &folderPath, const QString &name, QString *error)
{
    const Descriptor folder = openFolder(folderPath);
    if (!folder.isOpen()) {
        *error = lastError();
        return -1;
    }
    // As many links as the system itself follows in one lookup.
    constexpr int maximumLinks = 40;
    QByteArray path = QFile::encodeName(name);
    for (int links = 0;; ++links) {
        const int file = ::openat(folder.get(), path.constData(),
            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file >= 0)
            return file;
        // With O_NOFOLLOW, ELOOP says that the path's last part is a symbolic link.
        if (errno != ELOOP || links == maximumLinks) {
            *error = lastError();
            return -1;
        }
        const Descriptor link(
            ::openat(folder.get(), path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (!link.isOpen() || ::fstat(link.get(), &status) != 0) {
            *error = lastError();
            return -1;
        }
        // Replaced by something else since the open: look again.
        if (!S_ISLNK(status.st_mode))
            continue;
        if (!isTrustedLinkOwner(status.st_uid)) {
            *error = otherUsersLinkReason();
            return -1;
        }
        QByteArray target;
        if (!readLinkText(link.get(), qsizetype(status.st_size), &target)) {
            *error = lastError();
            return -1;
        }
        // A relative target starts from the folder that holds the link.
        if (!target.startsWith('/')) {
            if (const qsizetype slash = path.lastIndexOf('/'); slash >= 0)
                target.prepend(path.first(slash + 1));
        }
        path = target;
    }
}
