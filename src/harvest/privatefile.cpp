#include "privatefile.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

QString openPrivateFile(QFile &file)
{
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
        return file.errorString();
    // The permissions given to open() only apply to a file it creates. Asked of the open file
    // itself, not of its name, so that what is changed is what will be written. Devices (a
    // symbolic link to /dev/null, say) keep their own permissions.
    struct stat status;
    if (::fstat(file.handle(), &status) != 0) {
        const QString error = qt_error_string(errno);
        file.close();
        return error;
    }
    if (S_ISREG(status.st_mode) && (status.st_mode & 07777) != (S_IRUSR | S_IWUSR)
        && !file.setPermissions(ownerOnly)) {
        const QString error = file.errorString();
        file.close();
        return error;
    }
    return {};
}
