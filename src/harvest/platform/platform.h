#pragma once

// The core's one door to the operating system. Every system call the core makes (opening,
// reading and writing files, their status, locks, folders) is declared here and made in
// platform.cpp, so that a port to another system replaces these two files and nothing else.
// Everything above this layer speaks of descriptors through FileDescriptor and of failures
// through SystemError: an errno value and its text.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace platform {

// The text of a system error number, as strerror() words it ("No such file or directory").
std::string errorText(int errorNumber);

// An open file descriptor, owned: it is closed when the owner goes, so no path can leak it or
// close it twice. A moved-from owner holds none.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) noexcept
        : m_descriptor(descriptor)
    {
    }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept
        : m_descriptor(other.release())
    {
    }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    bool isOpen() const { return m_descriptor >= 0; }
    int get() const { return m_descriptor; }
    // Hands the descriptor over; this owner no longer closes it.
    int release() noexcept { return std::exchange(m_descriptor, -1); }
    // Closes the descriptor held, if any, and holds `descriptor` instead. A failure to close
    // is not reported: a caller that must know closes with close() instead.
    void reset(int descriptor = -1) noexcept;
    // Closes the descriptor held and returns 0, or the errno of a close that failed (a write
    // the system had put off may fail only now). Linux releases the descriptor even then.
    int close() noexcept;

private:
    int m_descriptor = -1;
};

// The store's files and folders
//
// Each of these returns 0, or the errno of the call that failed; what a call gives back goes to
// its last parameter, and only when it succeeds. A name is looked up in the folder that the
// descriptor `folder` holds (opened with O_PATH will do), or from the working folder when
// `folder` is AT_FDCWD; an absolute name ignores `folder`. The `flags` are the system's own
// (O_..., AT_...), as each call's manual page lists them.

// openat(): opens `name`; a file that it creates gets `mode` less the umask.
int openAt(int folder, const std::string &name, int flags, mode_t mode, FileDescriptor *opened);
// fstatat(): the status of `name`, of the link itself with AT_SYMLINK_NOFOLLOW.
int statusAt(int folder, const std::string &name, int flags, struct stat *status);
// fstat(): the status of the open file.
int fileStatus(int descriptor, struct stat *status);
// faccessat(): whether the user may use `name` as `mode` (R_OK, W_OK, X_OK, F_OK) asks; with
// AT_EACCESS, as the effective user rather than the real one.
int accessAt(int folder, const std::string &name, int mode, int flags);
// readlinkat(): the text of the symbolic link `name`, however long. An empty `name` reads the
// link that `folder` itself holds, opened with O_PATH | O_NOFOLLOW.
int readLinkAt(int folder, const std::string &name, std::string *text);
// mkdirat(): makes the folder `name` with `mode` less the umask.
int makeFolderAt(int folder, const std::string &name, mode_t mode);
// renameat(): gives `from` the name `to`, replacing whatever had it.
int renameAt(int fromFolder, const std::string &from, int toFolder, const std::string &to);
// unlinkat(): removes the name `name` (a folder, with AT_REMOVEDIR).
int removeAt(int folder, const std::string &name, int flags);
// fchmod(): sets the open file's permission bits.
int changeMode(int descriptor, mode_t mode);
// flock(): takes or lets go a lock on the open file, as `operation` (LOCK_EX, LOCK_UN...) says.
int lockFile(int descriptor, int operation);
// fsync(): pushes what was written to the open file to its disk.
int syncFile(int descriptor);
// ftruncate(): cuts the open file to `length` bytes (or lengthens it with zero bytes).
int truncateFile(int descriptor, std::int64_t length);
// getrandom(): fills `buffer` with `size` random bytes from the system's source.
int fillRandom(void *buffer, std::size_t size);
// geteuid(): the user whose rights the process has; it cannot fail.
uid_t effectiveUserId();

// Reading

// What read calls give: the number of bytes read (0 at the end of the file), or the errno of a
// read that failed, negated. A read that a signal interrupts is made again.
std::ptrdiff_t readSome(int descriptor, char *data, std::size_t size);
// The same from `offset` of the file, leaving its file position alone (pread), so that threads
// read slices of one file at once.
std::ptrdiff_t readSomeAt(int descriptor, char *data, std::size_t size, std::int64_t offset);
// Where the descriptor's next read starts, or the errno of the failure, negated.
std::int64_t positionOf(int descriptor);

// Opens `path` for reading, close-on-exec and without blocking: opening a FIFO without a writer,
// or a device, then returns at once. Returns 0 and the descriptor in `file`, or the errno.
int openForReading(const std::string &path, FileDescriptor &file);
// Makes the reads of `descriptor` block again. Returns 0 or the errno.
int clearNonBlocking(int descriptor);

// What the status of an open file tells a scan.
struct FileStatus
{
    bool regular = false;
    bool directory = false;
    std::int64_t size = 0;
};
// The status of the file `descriptor` has open (fstat). Returns 0 or the errno.
int statusOf(int descriptor, FileStatus &status);

// The processors this process may run on (its CPU affinity), at least 1.
int processorsAllowed();

// Memory mapped for the line buffer: fresh, private, readable and writable pages. Null when the
// system refuses.
char *mapMemory(std::size_t length);
void unmapMemory(char *start, std::size_t length);
// Asks for transparent huge pages on the range; only advice, which changes no byte.
void adviseHugePages(char *start, std::size_t length);
// Moves the pages of the mapping [from, from + fromLength) onto [to, to + toLength), replacing
// what was mapped there (mremap with MREMAP_FIXED). False, with both mappings as they were, when
// the system refuses.
bool moveMapping(char *from, std::size_t fromLength, char *to, std::size_t toLength);

// Writing records

// Writes the pieces, in order, to `descriptor` as one write (writev), writing again after a short
// write or an interruption until everything is written. Returns 0, or the errno of the write that
// failed.
int writePieces(int descriptor, const std::string_view *pieces, std::size_t count);

// Waiting for the results file's lock

// fcntl(F_DUPFD_CLOEXEC): a second descriptor, close-on-exec, of the same open file, so of the
// same flock() lock: a lock taken through either is held by both, and is let go when the last of
// them is closed. Returns 0 and the copy in `copy`, or the errno.
int duplicateDescriptor(int descriptor, FileDescriptor *copy);

// Holding signals while a record is written
//
// A signal that ends the process by default (SIGTERM, SIGINT, SIGHUP), arriving while a record
// is written, would end it with part of the record in the file. While a SignalHold lives, such
// a signal is noted instead, and it takes effect with its default action when the last hold of
// the process ends: the process ends as it would have, after the record is whole. The write and
// its sync take a bounded time, so the signal is put off, not lost. SIGXFSZ, which a write past
// the file size limit (ulimit -f) raises, is ignored meanwhile: the write then fails with EFBIG
// and the writer cuts its record back and says why, where the signal would have ended the
// process in the middle of the record.
//
// The dispositions are the process's, shared by all its threads, and a signal sent to the
// process goes to any thread that does not block it, so blocking the signals in the writing
// thread alone would not hold them: the window writes on a worker thread while its main thread
// takes them. Blocking them in every thread from the start of the program would need the
// program's cooperation, which a library cannot ask of the programs that use it. So the first
// hold of the process puts in a handler that only notes the signal, whatever thread it reaches,
// and the last hold puts the earlier dispositions back and sends the process the signals noted.
// Holds on several threads at once share one count under a mutex. A signal that the program
// ignores or handles itself is left to it: only a default disposition is taken over. The
// writing thread also blocks the signals while it holds them, so that the handler never runs on
// it and interrupts its writes.
class SignalHold
{
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

private:
    sigset_t m_threadMask; // the writing thread's signal mask before the hold
};

} // namespace platform
