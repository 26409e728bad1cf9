#include "storagefolder.h"

#include "store/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool canWriteInto(const QString &folder)
{
    // access() asks the system itself, so read-only mounts and access control lists count too.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// Why the folder at `path` may not be used as the user's data folder, or an empty string when it
// may. Another user who owns it, or a link to it, could put links of their own in it at the
// files' names, or read what the scans keep there.
QString reasonNotToUse(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0)
        return qt_error_string(errno);
    if (S_ISLNK(status.st_mode)) {
        if (!isTrustedLinkOwner(status.st_uid))
            return otherUsersLinkReason();
        if (::stat(name.constData(), &status) != 0)
            return qt_error_string(errno);
    }
    if (!S_ISDIR(status.st_mode))
        return qt_error_string(ENOTDIR);
    if (status.st_uid != ::geteuid())
        return otherUsersEntryReason();
    return {};
}

// Creates `path` and its missing parents as folders for the user alone (the mode the XDG base
// directory rules ask for). Returns an empty string when the folder is there, the reason
// otherwise.
QString createFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), S_IRWXU) == 0)
        return {};
    int error = errno;
    if (error == ENOENT) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return qt_error_string(error);
        if (const QString parentError = createFolder(parent); !parentError.isEmpty())
            return parentError;
        if (::mkdir(name.constData(), S_IRWXU) == 0)
            return {};
        error = errno;
    }
    if (error == EEXIST) {
        struct stat status;
        if (::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            return {};
        error = ENOTDIR;
    }
    return qt_error_string(error);
}

} // namespace

QDebug operator<<(QDebug debug, const StorageFolder &folder)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "StorageFolder(" << folder.path << ", " << folder.errorString << ')';
    return debug;
}

QString userDataFolder()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG base directory rules say to ignore a relative path here.
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QLatin1String("/.local/share");
    return QDir::cleanPath(dataHome + QLatin1String("/skerrow"));
}

QString installedMarkerPath(const QString &programFolder)
{
    return QDir::cleanPath(
        programFolder + QLatin1Char('/') + QLatin1String(SKERROW_INSTALLED_MARKER_FROM_BINDIR));
}

bool isInstalledCopy(const QString &programFolder)
{
    // A marker that somebody else put beside a portable copy only sends the files to the
    // user's own data folder, which is safe whoever did it.
    return QFileInfo::exists(installedMarkerPath(programFolder));
}

QString storageFolderFor(const QString &programFolder)
{
    return !isInstalledCopy(programFolder) && canWriteInto(programFolder) ? programFolder
                                                                          : userDataFolder();
}

StorageFolder prepareStorageFolder(const QString &programFolder)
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
