#include "storagefolder.h"

#include "platform/platform.h"
#include "store/paths.h"
#include "store/privatefile.h"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <iomanip>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

using platform::errorText;

namespace {

// The value of the environment variable `name`, empty when it is unset.
std::string environmentVariable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool canWriteInto(int folder, const std::string &name)
{
    // access() asks the system itself, so read-only mounts and access control lists count too.
    return platform::accessAt(folder, name, W_OK | X_OK, 0) == 0;
}

// Whether users other than the owner may add, rename or remove entries of a folder of `mode`.
bool othersMayWrite(mode_t mode)
{
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The names of `path` in order, "" and "." left out.
std::deque<std::string> namesOf(const std::string &path)
{
    std::deque<std::string> names;
    for (std::string::size_type begin = 0; begin < path.size();) {
        std::string::size_type end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        if (end > begin && path.compare(begin, end - begin, ".") != 0)
            names.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

// Opens the folder that `names` lead to from the folder `start`, one name at a time, each
// relative to the folder before it, making a missing one for the user alone (the mode the XDG
// base directory rules ask for). A symbolic link is never followed by the system: its owner is
// checked on the link itself, and only a link of the user or of root has its text read, through
// that same descriptor, and walked in turn. Returns an empty string and the folder, or the
// reason.
std::string openFolderByNames(
    platform::FileDescriptor start, std::deque<std::string> names, platform::FileDescriptor *opened)
{
    // As many links as the system itself follows in one lookup.
    constexpr int maximumLinks = 40;
    int links = 0;
    platform::FileDescriptor current = std::move(start);
    while (!names.empty()) {
        const std::string name = names.front();
        platform::FileDescriptor next;
        int error
            = platform::openAt(current.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0, &next);
        if (error == ENOENT) {
            error = platform::makeFolderAt(current.get(), name, S_IRWXU);
            // Made by somebody else meanwhile: what stands there now is looked at as any other.
            if (error == 0 || error == EEXIST)
                continue;
        }
        struct stat status;
        if (error == 0)
            error = platform::fileStatus(next.get(), &status);
        if (error != 0)
            return errorText(error);
        names.pop_front();
        if (S_ISDIR(status.st_mode)) {
            current = std::move(next);
            continue;
        }
        if (!S_ISLNK(status.st_mode))
            return errorText(ENOTDIR);
        if (!isTrustedLinkOwner(status.st_uid))
            return otherUsersLinkReason();
        if (++links > maximumLinks)
            return errorText(ELOOP);
        std::string target;
        if (const int readError = platform::readLinkAt(next.get(), std::string(), &target))
            return errorText(readError);
        // A relative target starts from the folder that holds the link, which `current` is.
        if (!target.empty() && target.front() == '/') {
            if (const int rootError = openFolderHandle("/", &current))
                return errorText(rootError);
        }
        std::deque<std::string> targetNames = namesOf(target);
        names.insert(names.begin(), targetNames.begin(), targetNames.end());
    }
    *opened = std::move(current);
    return {};
}

// Why the open folder `folder`, at `path`, may not be used as the user's data folder, or an
// empty string when it may. Another user who owns it, or may write into it, could put links of
// their own in it at the files' names, or read what the scans keep there; one who may write the
// folder that holds it could rename it away and put their own in its place for the next scan.
std::string reasonNotToUse(int folder, const std::string &path)
{
    struct stat status;
    if (const int error = platform::fileStatus(folder, &status))
        return errorText(error);
    if (!S_ISDIR(status.st_mode))
        return errorText(ENOTDIR);
    if (status.st_uid != platform::effectiveUserId())
        return otherUsersEntryReason();
    if (othersMayWrite(status.st_mode))
        return othersMayWriteFolderReason(path);
    platform::FileDescriptor parent;
    struct stat parentStatus;
    int error = platform::openAt(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, &parent);
    if (error == 0)
        error = platform::fileStatus(parent.get(), &parentStatus);
    if (error != 0)
        return errorText(error);
    if (othersMayWrite(parentStatus.st_mode) && !(parentStatus.st_mode & S_ISVTX))
        return othersMayReplaceFolderReason(parentFolderOf(path));
    return {};
}

// The user's data folder, opened as prepareStorageFolder() says, and checked; an empty string,
// or the reason it may not be used.
std::string openDataFolder(platform::FileDescriptor *folder)
{
    std::string start = "/";
    std::deque<std::string> names;
    const std::string dataHome = environmentVariable("XDG_DATA_HOME");
    if (!dataHome.empty() && dataHome.front() == '/') {
        names = namesOf(cleanPath(dataHome));
    } else {
        // The home folder is the user's own start: the names below it are walked.
        if (const std::string home = environmentVariable("HOME"); !home.empty())
            start = cleanPath(home);
        names = { ".local", "share" };
    }
    names.push_back("skerrow");
    platform::FileDescriptor startFolder;
    if (const int error = openFolderHandle(start, &startFolder))
        return errorText(error);
    platform::FileDescriptor opened;
    if (std::string reason = openFolderByNames(std::move(startFolder), std::move(names), &opened);
        !reason.empty())
        return reason;
    if (std::string reason = reasonNotToUse(opened.get(), userDataFolder()); !reason.empty())
        return reason;
    *folder = std::move(opened);
    return {};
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

std::string othersMayWriteFolderReason(const std::string &folder)
{
    return "Other users may write into it. Make it writable by you alone (chmod go-w '" + folder
        + "'), and scan again";
}

std::string othersMayReplaceFolderReason(const std::string &parent)
{
    return "Other users may write into the folder that holds it, " + parent
        + ", and put a folder of their own in its place. Make that folder writable by you alone "
          "(chmod go-w '"
        + parent + "'), or sticky (chmod +t), and scan again";
}

int openFolderHandle(const std::string &path, platform::FileDescriptor *folder)
{
    return platform::openAt(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0, folder);
}

std::string storageFolderFor(const std::string &programFolder)
{
    return !isInstalledCopy(programFolder) && canWriteInto(AT_FDCWD, programFolder)
        ? programFolder
        : userDataFolder();
}

StorageFolder prepareStorageFolder(int programFolderHandle, const std::string &programFolder)
{
    StorageFolder folder;
    // Asked of the folder the handle holds, by its "." entry: the path may lead elsewhere by now.
    if (programFolderHandle >= 0 && !isInstalledCopy(programFolder)
        && canWriteInto(programFolderHandle, ".")) {
        folder.path = programFolder;
        if (const int error = platform::openAt(
                programFolderHandle, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, &folder.handle))
            folder.errorString = errorText(error);
        return folder;
    }
    folder.path = userDataFolder();
    folder.errorString = openDataFolder(&folder.handle);
    return folder;
}

StorageFolder prepareStorageFolder(const std::string &programFolder)
{
    // A program folder that cannot be opened is one the user cannot write into either.
    platform::FileDescriptor handle;
    openFolderHandle(programFolder, &handle);
    return prepareStorageFolder(handle.get(), programFolder);
}
