#include "store/resultsstore.h"

#include "descriptorwrite.h"
#include "sink/foundlist.h"
#include "store/privatefile.h"

#include <scancontrol.h>

#include <QCoreApplication>
#include <QDir>
#include <QVarLengthArray>

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

QString programFolder()
{
    return QCoreApplication::applicationDirPath();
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

// Takes the exclusive lock on the results file that every copy of the program takes to append,
// waiting for the copy that holds it; closing the file lets it go. Without it, a copy whose
// write fails would cut the file back over what another appended meanwhile.
QString lockForAppend(int fileDescriptor)
{
    while (::flock(fileDescriptor, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        // Some file systems keep no locks. Appending unlocked, as before, is better there than
        // refusing to save at all.
        if (errno == EOPNOTSUPP || errno == ENOLCK)
            return {};
        return qt_error_string(errno);
    }
    return {};
}

} // namespace

SaveResult savevariables(QByteArrayView varString2, const QString &folder, ScanControl *control)
{
    SaveResult result;
    result.path = QDir(folder).filePath(QLatin1String(resultsFileName));

    // A scan cancelled already does not even create the file.
    if (control && control->isCancelled()) {
        result.cancelled = true;
        return result;
    }
    // The folder may be one that others can write too: a link at the results file's name is
    // followed only when it is the user's own (or root's).
    QString error;
    const int file = openForAppend(folder, QLatin1String(resultsFileName), &error);
    if (file < 0) {
        result.errorString = error;
        return result;
    }
    // The length to cut back to is taken under the lock: another copy may have appended
    // since the file was opened.
    error = lockForAppend(file);
    struct stat status = {};
    if (error.isEmpty() && ::fstat(file, &status) != 0)
        error = qt_error_string(errno);
    if (!error.isEmpty()) {
        ::close(file);
        result.errorString = error;
        return result;
    }
    // The last moment a cancel is kept: the lock may have been waited for, and the user may
    // have cancelled meanwhile. Opening and locking have changed nothing in the file.
    if (control && !control->beginSaving()) {
        ::close(file);
        result.cancelled = true;
        return result;
    }
    error = QString::fromStdString(writeRecord(file, // store edge
        std::string_view(varString2.data(), std::size_t(varString2.size())))); // store edge
    if (error.isEmpty())
        error = syncToDisk(file);
    if (!error.isEmpty()) {
        // Leave no torn record behind. Only a regular file can be cut back: a device (the
        // results file may be a link to one) has kept nothing to cut.
        // Should even that fail, the user is told that part of a record may be left.
        if (S_ISREG(status.st_mode) && ::ftruncate(file, status.st_size) != 0) {
            error += QStringLiteral(" (and the part written could not be removed: %1)")
                         .arg(qt_error_string(errno));
        }
        ::close(file);
        result.errorString = error;
        return result;
    }
    // Closing the file lets the lock go. Linux releases the descriptor even when close() is
    // interrupted, and the record is on the disk by then.
    if (::close(file) != 0 && errno != EINTR) {
        result.errorString = qt_error_string(errno);
        return result;
    }
    result.saved = true;
    return result;
}

ScanOutcome inputFailed(const QString &path, const QString &reason)
{
    ScanOutcome outcome;
    outcome.status = ScanOutcome::Status::InputFailed;
    outcome.path = path;
    outcome.errorString = reason;
    return outcome;
}

ScanOutcome cancelled()
{
    ScanOutcome outcome;
    outcome.status = ScanOutcome::Status::Cancelled;
    return outcome;
}

ScanOutcome saveFound(const FoundList &found, const QString &folder, ScanControl *control)
{
    ScanOutcome outcome;
    outcome.foundcount = found.count();
    if (found.isEmpty()) {
        outcome.status = ScanOutcome::Status::NothingFound;
        return outcome;
    }
    const SaveResult saved = savevariables(found.bytes(), folder, control);
    if (saved.cancelled)
        return cancelled();
    outcome.status = saved.saved ? ScanOutcome::Status::Saved : ScanOutcome::Status::SaveFailed;
    outcome.path = saved.path;
    outcome.errorString = saved.errorString;
    return outcome;
}
