#include "resultsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

QString programFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString writeRecord(int fileDescriptor, QByteArrayView text)
{
    static const char lineEnd[] = "\r\n";
    iovec pieces[2] = {
        { const_cast<char *>(text.data()), size_t(text.size()) },
        { const_cast<char *>(lineEnd), 2 },
    };
    iovec *next = pieces;
    int left = 2;
    while (left > 0) {
        if (next->iov_len == 0) {
            ++next;
            --left;
            continue;
        }
        const ssize_t written = ::writev(fileDescriptor, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return qt_error_string(errno);
        }
        size_t done = size_t(written);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return {};
}

namespace {

// Pushes the appended bytes to the disk. Files that cannot be synced (character devices and
// the like) have nothing to make durable.
QString syncToDisk(int fileDescriptor)
{
    while (::fsync(fileDescriptor) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EINVAL || errno == EROFS)
            return {};
        return qt_error_string(errno);
    }
    return {};
}

} // namespace

SaveResult savevariables(QByteArrayView varString2, const QString &folder)
{
    SaveResult result;
    result.path = QDir(folder).filePath(QLatin1String(resultsFileName));

    QFile file(result.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        result.errorString = file.errorString();
        return result;
    }
    const qint64 oldSize = file.size();
    QString error = writeRecord(file.handle(), varString2);
    if (error.isEmpty())
        error = syncToDisk(file.handle());
    if (!error.isEmpty()) {
        // Leave no torn record behind. A device (the results file may be a link to one)
        // cannot be cut back, and has kept nothing to cut.
        if (!file.isSequential())
            file.resize(oldSize);
        result.errorString = error;
        return result;
    }
    file.unsetError();
    file.close();
    if (file.error() != QFileDevice::NoError) {
        result.errorString = file.errorString();
        return result;
    }
    result.saved = true;
    return result;
}
