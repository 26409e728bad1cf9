#pragma once

#include <iosfwd>
#include <string>

// Where a scan keeps the results file and the staging file.
struct StorageFolder
{
    std::string path; // the folder the two files go into, as the system names it
    std::string errorString; // why `path` could not be created or used, when it could not (UTF-8)

    bool failed() const { return !errorString.empty(); }

    friend bool operator==(const StorageFolder &a, const StorageFolder &b)
    {
        return a.path == b.path && a.errorString == b.errorString;
    }
    friend bool operator!=(const StorageFolder &a, const StorageFolder &b) { return !(a == b); }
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

// The same decision, made anew at every call, for a scan about to write: the user's data folder
// is created when it is the one and is missing, with its missing parents, readable by the user
// alone. A data folder that is there already is used only when it belongs to the user, and
// when a symbolic link in its place belongs to the user or to root: the program writes into it
// trusting that nobody else can. When it cannot be created or used, the result names it and
// tells why.
StorageFolder prepareStorageFolder(const std::string &programFolder);
