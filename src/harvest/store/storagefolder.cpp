#include "storagefolder.h"

#include "platform/platform.h"
#include "store/paths.h"
#include "store/privatefile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iomanip>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

using platform::errorText;

namespace {

bool canWriteInto(const std::string &folder)
{
    // access() asks the system itself, so read-only mounts and access control lists count too.
    return platform::accessAt(AT_FDCWD, folder, W_OK | X_OK, 0) == 0;
}

// Why the folder at `path` may not be used as the user's data folder, or an empty string when it
// may. Another user who owns it, or a link to it, could put links of their own in it at the
// files' names, or read what the scans keep there.
std::string reasonNotToUse(const std::string &path)
{
    struct stat status;
    if (const int error = platform::statusAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, &status))
        return errorText(error);
    if (S_ISLNK(status.st_mode)) {
        if (!isTrustedLinkOwner(status.st_uid))
            return otherUsersLinkReason();
        if (const int error = platform::statusAt(AT_FDCWD, path, 0, &status))
            return errorText(error);
    }
    if (!S_ISDIR(status.st_mode))
        return errorText(ENOTDIR);
    if (status.st_uid != platform::effectiveUserId())
        return otherUsersEntryReason();
    return {};
}

// Creates `path` and its missing parents as folders for the user alone (the mode the XDG base
// directory rules ask for). Returns an empty string when the folder is there, the reason
// otherwise.
std::string createFolder(const std::string &path)
{
    int error = platform::makeFolderAt(AT_FDCWD, path, S_IRWXU);
    if (error == 0)
        return {};
    if (error == ENOENT) {
        const std::string parent = parentFolderOf(path);
        if (parent == path)
            return errorText(error);
        if (std::string parentError = createFolder(parent); !parentError.empty())
            return parentError;
        error = platform::makeFolderAt(AT_FDCWD, path, S_IRWXU);
        if (error == 0)
            return {};
    }
    if (error == EEXIST) {
        struct stat status;
        if (platform::statusAt(AT_FDCWD, path, 0, &status) == 0 && S_ISDIR(status.st_mode))
            return {};
        error = ENOTDIR;
    }
    return errorText(error);
}

// The value of the environment variable `name`, empty when it is unset.
std::string environmentVariable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

std::ostream &operator<<(std::ostream &out, const StorageFolder &folder)
{
    return out << "StorageFolder(" << std::quoted(folder.path) << ", "
               << std::quoted(folder.errorString) << ')';
}

std::string userDataFolder()
{
    std::string dataHome = environmentVariable("XDG_DATA_HOME");
    // The XDG base directory rules say to ignore a relative path here.
    if (dataHome.empty() || dataHome.front() != '/') {
        // Without a home folder, the root stands in for it.
        std::string home = environmentVariable("HOME");
        if (home.empty())
            home = "/";
        dataHome = cleanPath(home) + "/.local/share";
    }
    return cleanPath(dataHome + "/skerrow");
}

std::string installedMarkerPath(const std::string &programFolder)
{
    return cleanPath(programFolder + '/' + SKERROW_INSTALLED_MARKER_FROM_BINDIR);
}

bool isInstalledCopy(const std::string &programFolder)
{
    // A marker that somebody else put beside a portable copy only sends the files to the
    // user's own data folder, which is safe whoever did it.
    struct stat status;
    return platform::statusAt(AT_FDCWD, installedMarkerPath(programFolder), 0, &status) == 0;
}

std::string storageFolderFor(const std::string &programFolder)
{
    return !isInstalledCopy(programFolder) && canWriteInto(programFolder) ? programFolder
                                                                          : userDataFolder();
}

StorageFolder prepareStorageFolder(const std::string &programFolder)
{
    StorageFolder folder;
    folder.path = storageFolderFor(programFolder);
    if (folder.path != programFolder) {
        folder.errorString = createFolder(folder.path);
        if (!folder.failed())
            folder.errorString = reasonNotToUse(folder.path);
    }
    return folder;
}
