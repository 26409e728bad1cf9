#include "store/resultsstore.h"

#include "descriptorwrite.h"
#include "platform/platform.h"
#include "sink/foundlist.h"
#include "store/paths.h"
#include "store/privatefile.h"
#include "store/rollbackmark.h"

#include <scancontrol.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

using platform::errorText;

std::string programFolder()
{
    // The system names the executable that runs by its real path: the links on the way to it,
    // the one it was started through included, are resolved already. One removed since it
    // started has " (deleted)" after its name, and its folder is still the one it ran from. A
    // text that does not start with '/' (an executable outside the process's root) names no
    // folder the program could use.
    std::string executable;
    if (platform::readLinkAt(AT_FDCWD, "/proc/self/exe", &executable) != 0 || executable.empty()
        || executable.front() != '/')
        return {};
    return parentFolderOf(executable);
}

namespace {

// Pushes the appended bytes to the disk. Files that cannot be synced (character devices and
// the like) have nothing to make durable.
std::string syncToDisk(int fileDescriptor)
{
    for (;;) {
        const int error = platform::syncFile(fileDescriptor);
        if (error == EINTR)
            continue;
        if (error == 0 || error == EINVAL || error == EROFS)
            return {};
        return errorText(error);
    }
}

// Takes the exclusive lock on the results file that every copy of the program takes to append,
// waiting for the copy that holds it; closing the file lets it go. Without it, a copy whose
// write fails would cut the file back over what another appended meanwhile.
std::string lockForAppend(int fileDescriptor)
{
    for (;;) {
        const int error = platform::lockFile(fileDescriptor, LOCK_EX);
        if (error == EINTR)
            continue;
        // Some file systems keep no locks. Appending unlocked, as before, is better there than
        // refusing to save at all.
        if (error == 0 || error == EOPNOTSUPP || error == ENOLCK)
            return {};
        return errorText(error);
    }
}

} // namespace

SaveResult savevariables(
    std::string_view varString2, const std::string &folder, ScanControl *control)
{
    SaveResult result;
    result.path = filePathIn(folder, resultsFileName);

    // A scan cancelled already does not even create the file.
    if (control && control->isCancelled()) {
        result.cancelled = true;
        return result;
    }
    // The folder may be one that others can write too: a link at the results file's name is
    // followed only when it is the user's own (or root's).
    std::string error;
    platform::FileDescriptor file = openForAppend(folder, resultsFileName, &error);
    if (!file.isOpen()) {
        result.errorString = error;
        return result;
    }
    // The length to cut back to is taken under the lock: another copy may have appended
    // since the file was opened.
    error = lockForAppend(file.get());
    struct stat status = {};
    if (error.empty()) {
        if (const int statusError = platform::fileStatus(file.get(), &status))
            error = errorText(statusError);
    }
    RollbackMark mark(folder, resultsFileName);
    if (error.empty() && S_ISREG(status.st_mode))
        error = mark.undoLeftMark(file.get(), &status, &result.undone);
    if (!error.empty()) {
        result.errorString = error;
        return result;
    }
    // The last moment a cancel is kept: the lock may have been waited for, and the user may
    // have cancelled meanwhile. Opening and locking have changed nothing in the file.
    if (control && !control->beginSaving()) {
        result.cancelled = true;
        return result;
    }
    const platform::SignalHold holdSignals;
    if (S_ISREG(status.st_mode))
        error = mark.set(status);
    if (error.empty())
        error = writeRecord(file.get(), varString2);
    if (error.empty())
        error = syncToDisk(file.get());
    // A mark left behind would cut the record away at the next save.
    if (error.empty())
        error = mark.clear();
    if (!error.empty()) {
        // Leave no torn record behind. Only a regular file can be cut back: a device (the
        // results file may be a link to one) has kept nothing to cut.
        // Should even that fail, the user is told that part of a record may be left.
        if (S_ISREG(status.st_mode)) {
            if (const int cutError = platform::truncateFile(file.get(), status.st_size)) {
                error
                    += " (and the part written could not be removed: " + errorText(cutError) + ')';
            } else if (syncToDisk(file.get()).empty()) {
                mark.clear(); // the file is as it was, on the disk too
            }
        }
        result.errorString = error;
        return result;
    }
    // Closing the file lets the lock go. The record is on the disk by then; a close that fails
    // still says that something went wrong with the file.
    if (const int closeError = file.close()) {
        result.errorString = errorText(closeError);
        return result;
    }
    result.saved = true;
    return result;
}

ScanOutcome inputFailed(const std::string &path, const std::string &reason)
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

ScanOutcome saveFound(const FoundList &found, const std::string &folder, ScanControl *control)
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
    outcome.undone = saved.undone;
    return outcome;
}
