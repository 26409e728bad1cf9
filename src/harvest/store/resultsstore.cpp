#include "store/resultsstore.h"

#include "descriptorwrite.h"
#include "platform/platform.h"
#include "sink/foundlist.h"
#include "store/paths.h"
#include "store/privatefile.h"
#include "store/rollbackmark.h"

#include <scancontrol.h>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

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

// How often a wait for the lock looks at whether the user has cancelled, and at the file.
constexpr std::chrono::milliseconds lockWatchInterval(50);

enum class LockWait {
    Held, // the lock is held (or the file system keeps none)
    Cancelled, // the scan was cancelled while it waited
    Failed, // no lock: `error` says why
};

// Keeps a control's word that the scan waits for the results file for as long as it does.
class WaitingForResultsFile
{
public:
    explicit WaitingForResultsFile(ScanControl *control)
        : m_control(control)
    {
        set(true);
    }
    ~WaitingForResultsFile() { set(false); }
    WaitingForResultsFile(const WaitingForResultsFile &) = delete;
    WaitingForResultsFile &operator=(const WaitingForResultsFile &) = delete;

private:
    void set(bool waiting)
    {
        if (m_control)
            m_control->setWaitingForResultsFile(waiting);
    }

    ScanControl *const m_control;
};

// Whether a lock call's `error` means that the lock may be taken as held: some file systems keep
// no locks, and appending unlocked there, as before, is better than refusing to save at all.
bool isHeldOrUnsupported(int error)
{
    return error == 0 || error == EOPNOTSUPP || error == ENOLCK;
}

// A request for the lock in the system's queue, made on a thread of its own: the queue lets the
// longest waiter go first, where a copy that only tried now and then would rarely find the lock
// free between the records of a copy that appends one after another. The thread blocks through
// a copy of the descriptor; the lock it takes is the open file's, so the scan's thread holds it
// too. A scan that stops waiting leaves the thread behind, and closes its own descriptor: the
// thread ends once the program holding the lock lets go, and the lock it then gets is let go at
// once, with the last descriptor of the file.
class QueuedLockRequest
{
public:
    // Starts the request; false, with the errno in `error`, when no copy could be made.
    bool start(int fileDescriptor, int *error)
    {
        platform::FileDescriptor copy;
        if ((*error = platform::duplicateDescriptor(fileDescriptor, &copy)) != 0)
            return false;
        m_answer = std::make_shared<Answer>();
        m_thread = std::thread([answer = m_answer, copy = std::move(copy)]() mutable {
            int lockError;
            do
                lockError = platform::lockFile(copy.get(), LOCK_EX);
            while (lockError == EINTR);
            copy.reset();
            const std::lock_guard<std::mutex> lock(answer->mutex);
            answer->error = lockError;
            answer->given = true;
            answer->changed.notify_all();
        });
        return true;
    }
    ~QueuedLockRequest()
    {
        if (!m_thread.joinable())
            return;
        if (hasAnswer())
            m_thread.join();
        else
            m_thread.detach();
    }

    // Waits up to `time` for the lock; returns whether the request was answered, and then the
    // errno of the answer (0: held) in `error`.
    bool waitFor(std::chrono::milliseconds time, int *error)
    {
        std::unique_lock<std::mutex> lock(m_answer->mutex);
        if (!m_answer->changed.wait_for(lock, time, [this] { return m_answer->given; }))
            return false;
        *error = m_answer->error;
        return true;
    }

private:
    struct Answer
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool given = false;
        int error = 0;
    };

    bool hasAnswer()
    {
        const std::lock_guard<std::mutex> lock(m_answer->mutex);
        return m_answer->given;
    }

    std::shared_ptr<Answer> m_answer;
    std::thread m_thread;
};

// Takes the exclusive lock on the results file that every copy of the program takes to append;
// closing the file lets it go. Without it, a copy whose write fails would cut the file back over
// what another appended meanwhile. A program that holds it may never let go, so the wait is one
// that a cancel ends, and it gives up after `patience` in which the file's length did not change
// (each record that another copy appends starts the patience anew).
LockWait lockForAppend(int fileDescriptor, ScanControl *control, std::chrono::milliseconds patience,
    std::string *error)
{
    int lockError = platform::lockFile(fileDescriptor, LOCK_EX | LOCK_NB);
    if (isHeldOrUnsupported(lockError))
        return LockWait::Held;
    if (lockError != EWOULDBLOCK && lockError != EINTR) {
        *error = errorText(lockError);
        return LockWait::Failed;
    }

    const WaitingForResultsFile waiting(control);
    QueuedLockRequest request;
    if (!request.start(fileDescriptor, &lockError)) {
        *error = errorText(lockError);
        return LockWait::Failed;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProgress = Clock::now();
    std::int64_t lastLength = -1;
    for (;;) {
        if (request.waitFor(lockWatchInterval, &lockError)) {
            if (isHeldOrUnsupported(lockError))
                return LockWait::Held;
            *error = errorText(lockError);
            return LockWait::Failed;
        }
        if (control && control->isCancelled())
            return LockWait::Cancelled;
        struct stat status;
        if (platform::fileStatus(fileDescriptor, &status) == 0 && status.st_size != lastLength) {
            lastLength = status.st_size;
            lastProgress = Clock::now();
        }
        if (Clock::now() - lastProgress >= patience) {
            *error = lockNotLetGoReason(patience);
            return LockWait::Failed;
        }
    }
}

} // namespace

std::string lockNotLetGoReason(std::chrono::milliseconds patience)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(patience).count();
    return "Another program has kept it locked for " + std::to_string(seconds)
        + " seconds, and nothing was saved. Scan again once that program is done with it";
}

SaveResult savevariables(
    std::string_view varString2, const StoreLocation &folder, ScanControl *control)
{
    return appendRecordWithPatience(varString2, folder, control, resultsLockPatience);
}

SaveResult appendRecordWithPatience(std::string_view varString2, const StoreLocation &folder,
    ScanControl *control, std::chrono::milliseconds patience)
{
    SaveResult result;
    result.path = filePathIn(folder.path(), resultsFileName);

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
    switch (lockForAppend(file.get(), control, patience, &error)) {
    case LockWait::Held:
        break;
    case LockWait::Cancelled:
        result.cancelled = true;
        return result;
    case LockWait::Failed:
        result.errorString = error;
        return result;
    }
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

ScanOutcome saveFound(const FoundList &found, const StoreLocation &folder, ScanControl *control)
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
