#include "store/privatefile.h"

#include "descriptorwrite.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using platform::errorText;
using platform::FileDescriptor;

namespace {

// The folder itself, to work in by relative names: only the names inside it are looked up
// anew. A location that holds its folder gives that; one that names a path alone has it
// opened here, into `opened`. O_PATH needs no read permission on the folder, only the right to
// reach it, as opening a file by its full path would. Returns 0 and the descriptor in `folder`,
// or the errno of the failure.
int openFolder(const StoreLocation &location, FileDescriptor *opened, int *folder)
{
    if (location.handle() >= 0) {
        *folder = location.handle();
        return 0;
    }
    const int error = openFolderHandle(location.path(), opened);
    *folder = opened->get();
    return error;
}

// A name for the new file that is not in use yet, made with O_EXCL so that nothing that
// somebody else put there, a link least of all, is ever opened. It starts with a dot: should
// the program end before the rename, the leftover does not crowd the folder's listing.
// Returns 0 or the errno of the failure.
int createNewFileBeside(
    int folder, const std::string &name, FileDescriptor *file, std::string *newName)
{
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned letterCount = sizeof letters - 1;
    // Random bytes past the last whole multiple of the letter count are skipped, so that every
    // letter is as likely as any other.
    constexpr unsigned usableBytes = 256 / letterCount * letterCount;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = '.' + name + '.';
        for (int letter = 0; letter < 8;) {
            unsigned char random[16];
            if (const int error = platform::fillRandom(random, sizeof random); error != 0)
                return error;
            for (const unsigned char byte : random) {
                if (letter < 8 && byte < usableBytes) {
                    candidate += letters[byte % letterCount];
                    ++letter;
                }
            }
        }
        const int error = platform::openAt(folder, candidate,
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR,
            file);
        if (error != EEXIST) {
            *newName = candidate;
            return error;
        }
    }
    return EEXIST;
}

// Why the entry `name` of `folder` may not be replaced, or an empty string when it may (or
// there is none).
std::string reasonNotToReplace(int folder, const std::string &name)
{
    struct stat status;
    if (const int error = platform::statusAt(folder, name, AT_SYMLINK_NOFOLLOW, &status))
        return error == ENOENT ? std::string() : errorText(error);
    // Even the user's own link stays as it is: a link leads out of the folder, and the copy is
    // only ever meant to lie in it.
    if (S_ISLNK(status.st_mode))
        return neverThroughLinkReason();
    if (S_ISDIR(status.st_mode))
        return errorText(EISDIR);
    // Another user's file is theirs to keep, in a folder both may write.
    if (status.st_uid != platform::effectiveUserId())
        return otherUsersEntryReason();
    // A staging file the user made read-only is one they mean to keep: it keeps what it holds.
    if (const int error = platform::accessAt(folder, name, W_OK, AT_EACCESS))
        return errorText(error);
    return {};
}

// Why the file `file` has open may not take the program's record, or an empty string when it
// may: it must be a regular file, the user's own, or root's when the user's (or root's) link led
// to it. A file of another user at the name is theirs to read, whatever its mode lets the
// program write; root, who could change the file anyway, gains nothing by planting one.
std::string reasonNotToAppendTo(int file, bool reachedThroughLink)
{
    struct stat status;
    if (const int error = platform::fileStatus(file, &status))
        return errorText(error);
    if (!S_ISREG(status.st_mode))
        return notRegularFileReason(status.st_mode);
    if (status.st_uid != platform::effectiveUserId() && !(reachedThroughLink && status.st_uid == 0))
        return otherUsersEntryReason();
    return {};
}

} // namespace

bool isTrustedLinkOwner(uid_t owner)
{
    return owner == platform::effectiveUserId() || owner == 0;
}

std::string otherUsersLinkReason()
{
    return "It is a symbolic link that belongs to another user";
}

std::string otherUsersEntryReason()
{
    return "It belongs to another user";
}

std::string neverThroughLinkReason()
{
    return "It is a symbolic link, and this file is never written through one";
}

std::string notRegularFileReason(mode_t mode)
{
    const char *kind = S_ISFIFO(mode)    ? "a named pipe (FIFO)"
        : S_ISSOCK(mode)                 ? "a socket"
        : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
        : S_ISDIR(mode)                  ? "a folder"
                                         : "something else";
    return std::string("It is ") + kind + ", not a regular file, and nothing is written to it";
}

std::string replacePrivateFile(
    const StoreLocation &location, const std::string &name, std::string_view bytes)
{
    FileDescriptor openedFolder;
    int folder = -1;
    if (const int error = openFolder(location, &openedFolder, &folder))
        return errorText(error);
    if (std::string reason = reasonNotToReplace(folder, name); !reason.empty())
        return reason;

    FileDescriptor file;
    std::string newName;
    if (const int error = createNewFileBeside(folder, name, &file, &newName))
        return errorText(error);
    // The umask may have taken bits from the mode asked for; the file is the user's alone
    // either way.
    std::string error;
    if (const int modeError = platform::changeMode(file.get(), S_IRUSR | S_IWUSR))
        error = errorText(modeError);
    if (error.empty())
        error = writeAll(file.get(), { bytes });
    if (error.empty()) {
        if (const int closeError = file.close())
            error = errorText(closeError);
    }
    // The rename replaces whatever has the name by then, a link put there since the check
    // included, and never writes into it.
    if (error.empty()) {
        if (const int renameError = platform::renameAt(folder, newName, folder, name))
            error = errorText(renameError);
    }
    if (!error.empty())
        platform::removeAt(folder, newName, 0);
    return error;
}

FileDescriptor openForAppend(
    const StoreLocation &location, const std::string &name, std::string *error)
{
    FileDescriptor openedFolder;
    int folder = -1;
    if (const int openError = openFolder(location, &openedFolder, &folder)) {
        *error = errorText(openError);
        return {};
    }
    // As many links as the system itself follows in one lookup.
    constexpr int maximumLinks = 40;
    std::string path = name;
    for (int links = 0;; ++links) {
        FileDescriptor file;
        const int openError = platform::openAt(folder, path,
            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666, &file);
        if (openError == 0) {
            *error = reasonNotToAppendTo(file.get(), links > 0);
            return error->empty() ? std::move(file) : FileDescriptor();
        }
        // Without a reader, a FIFO refuses a writer that will not wait: say what it is.
        if (openError == ENXIO) {
            struct stat status;
            if (platform::statusAt(folder, path, AT_SYMLINK_NOFOLLOW, &status) == 0
                && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
                *error = notRegularFileReason(status.st_mode);
                return {};
            }
        }
        // With O_NOFOLLOW, ELOOP says that the path's last part is a symbolic link.
        if (openError != ELOOP || links == maximumLinks) {
            *error = errorText(openError);
            return {};
        }
        FileDescriptor link;
        struct stat status;
        int linkError = platform::openAt(folder, path, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0, &link);
        if (linkError == 0)
            linkError = platform::fileStatus(link.get(), &status);
        if (linkError != 0) {
            *error = errorText(linkError);
            return {};
        }
        // Replaced by something else since the open: look again.
        if (!S_ISLNK(status.st_mode))
            continue;
        if (!isTrustedLinkOwner(status.st_uid)) {
            *error = otherUsersLinkReason();
            return {};
        }
        // Reading the text through the descriptor reads the very link whose owner was checked,
        // even if the name has been given to another link since.
        std::string target;
        if (const int readError = platform::readLinkAt(link.get(), std::string(), &target)) {
            *error = errorText(readError);
            return {};
        }
        // A relative target starts from the folder that holds the link.
        if (target.empty() || target.front() != '/') {
            if (const std::string::size_type slash = path.rfind('/'); slash != std::string::npos)
                target.insert(0, path, 0, slash + 1);
        }
        path = std::move(target);
    }
}

std::string syncToDisk(int descriptor)
{
    for (;;) {
        const int error = platform::syncFile(descriptor);
        if (error == EINTR)
            continue;
        if (error == 0 || error == EINVAL || error == EROFS)
            return {};
        return errorText(error);
    }
}
