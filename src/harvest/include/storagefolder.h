#pragma once

#include <QDebug>
#include <QString>

// Where a scan keeps the results file and the staging file.
struct StorageFolder
{
    QString path; // the folder the two files go into
    QString errorString; // why `path` could not be created or used, when it could not

    bool failed() const { return !errorString.isEmpty(); }

    friend bool operator==(const StorageFolder &a, const StorageFolder &b)
    {
        return a.path == b.path && a.errorString == b.errorString;
    }
    friend bool operator!=(const StorageFolder &a, const StorageFolder &b) { return !(a == b); }
};

QDebug operator<<(QDebug debug, const StorageFolder &folder);

// The user's own folder for the files: $XDG_DATA_HOME/skerrow, or ~/.local/share/skerrow when
// XDG_DATA_HOME is unset, empty or not an absolute path.
QString userDataFolder();

// The folder a scan would keep its files in, without creating anything: `programFolder` while
// the user can write into it, so that a copy of the program in a folder of its own keeps its
// files beside itself, and otherwise (an installed program) the user's data folder.
QString storageFolderFor(const QString &programFolder);

// The same decision, made anew at every call, for a scan about to write: the user's data folder
// is created when it is the one and is missing, with its missing parents, readable by the user
// alone. A data folder that is there already is used only when it belongs to the user, and
// when a symbolic link in its place belongs to the user or to root: the program writes into it
// trusting that nobody else can. When it cannot be created or used, the result names it and
// tells why.
StorageFolder prepareStorageFolder(const QString &programFolder);
