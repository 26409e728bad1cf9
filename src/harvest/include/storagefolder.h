#pragma once

#include "platform.h"

#include <iosfwd>
#include <string>
#include <utility>

// Where a scan keeps the results file and the staging file, held open. The files are made
// relative to `handle`, never by looking `path` up again: a folder renamed, or swapped for a
// link, after it was checked changes nothing of where the files go.
struct StorageFolder
{
    std::string path; // the folder the two files go into, as the system names it
    std::string errorString; // why `path` could not be created or used, when it could not (UTF-8)
    // The folder itself (O_PATH), open unless it failed.
    platform::FileDescriptor handle;

    bool failed() const { return !errorString.empty(); }

    // Two outcomes are alike when they name one path with one reason; the handles, being two
    // descriptors, always differ, and are not compared.
    friend bool operator==(const StorageFolder &a, const StorageFolder &b)
    {
        return a.path == b.path && a.errorString == b.errorString;
    }
    friend bool operator!=(const StorageFolder &a, const StorageFolder &b) { return !(a == b); }
};

// The folder a scan hands the store: a StorageFolder that the caller holds open for as long as
// the scan runs, or a path, which the store opens anew at each use (the library's callers, and
// tests, that hold no folder).
class StoreLocation
{
public:
    // Not explicit: a path is what callers without a held folder have always given.
    StoreLocation(std::string path)
        : m_path(std::move(path))
    {
    }
    StoreLocation(const char *path)
        : m_path(path)
    {
    }
    // Borrows `folder`'s handle: `folder` must outlive every use of this location.
    StoreLocation(const StorageFolder &folder)
        : m_path(folder.path)
        , m_handle(folder.handle.get())
    {
    }

    const std::string &path() const { return m_path; }
    // The folder's descriptor, or -1 when the store is to open path() itself.
    int handle() const { return m_handle; }

private:
    std::string m_path;
    int m_handle = -1;
};

// Writes the folder as StorageFolder("path", "reason"), for a test's failure to show.
std::ostream &operator<<(std::ostream &out, const StorageFolder &folder);

// The user's own folder for the files: $XDG_DATA_HOME/skerrow, or ~/.local/share/skerrow when
// XDG_DATA_HOME is unset, empty or not an absolute path.
std::string userDataFolder();

// The marker that says a copy of the program is installed, for the copy whose executable lies
// in `programFolder`: the file skerrow/installed in the data folder of the install prefix whose
// bin folder `programFolder` is (for /usr/bin/skerrow, /usr/share/skerrow/installed). The
// install rules put it there; the portable archive leaves it out.
std::string installedMarkerPath(const std::string &programFolder);

// Whether the copy in `programFolder` is installed (by its package or `cmake --install`) rather
// than portable (an unpacked archive, or the executable copied into a folder of the user's).
// Told by the marker rather than by whether the folder can be written: root can write /usr/bin,
// and files left there would outlive the package's removal.
bool isInstalledCopy(const std::string &programFolder);

// The folder a scan would keep its files in, without creating anything. An installed copy
// never writes beside itself, whoever runs it, root included: its files go to the user's data
// folder, so that no system folder gains a file that removing the package would leave behind.
// A portable copy keeps its files in `programFolder` while the user can write into it, and
// otherwise in the user's data folder too.
std::string storageFolderFor(const std::string &programFolder);

// The same decision, made anew at every call, for a scan about to write, and the folder chosen
// held open. The user's data folder is opened name by name, from the home folder (or from
// $XDG_DATA_HOME), each name relative to the folder before it and without following a link,
// so that no name is looked up twice; a missing one is made, readable by the user alone. A
// symbolic link on the way is followed only when it belongs to the user or to root, and its
// text is read through the very link whose owner was checked. The data folder is then used
// only when the open folder belongs to the user, no other user may write into it, and the
// folder that holds it is not one where others may rename or remove entries (writable by
// others and not sticky): the program writes into it trusting that nobody else can, as ssh
// treats ~/.ssh. When it cannot be created or used, the result names it and tells why, and
// how to mend it where the user can.
StorageFolder prepareStorageFolder(const std::string &programFolder);

// The same for the copy whose folder the caller opened once, when the program started
// (`programFolderHandle`, O_PATH, at `programFolder`): the program folder, when it is the one,
// is the folder that handle holds, wherever its path leads by now.
StorageFolder prepareStorageFolder(int programFolderHandle, const std::string &programFolder);

// The reasons a data folder is refused for what others may do to it, each with how to mend it:
// `folder` may be written by others, or the folder `parent` that holds it may.
std::string othersMayWriteFolderReason(const std::string &folder);
std::string othersMayReplaceFolderReason(const std::string &parent);

// Opens the folder at `path` to hold it (O_PATH | O_DIRECTORY, close-on-exec). Returns 0 or the
// errno of the failure.
int openFolderHandle(const std::string &path, platform::FileDescriptor *folder);
