#include "storagefolder.h"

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

QString storageFolderFor(const QString &programFolder)
{
    return canWriteInto(programFolder) ? programFolder : userDataFolder();
}

StorageFolder prepareStorageFolder(const QString &programFolder)
{
    StorageFolder folder;
    folder.path = storageFolderFor(programFolder);
    if (folder.path != programFolder)
        folder.errorString = createFolder(folder.path);
    return folder;
}
