#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

std::string errorText(int errorNumber)
{
    // strerror() may share one buffer between threads; glibc's strerror_r() returns the text,
    // in `buffer` or in a constant of its own.
    char buffer[256];
    return ::strerror_r(errorNumber, buffer, sizeof buffer);
}

void FileDescriptor::reset(int descriptor) noexcept
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = descriptor;
}

int FileDescriptor::close() noexcept
{
    if (m_descriptor < 0)
        return 0;
    // Linux frees the descriptor even when close() fails, EINTR included: it is never closed
    // again, which could close one that another thread has opened since.
    const int result = ::close(release());
    return result == 0 || errno == EINTR ? 0 : errno;
}

// The store's files and folders

namespace {

// The result of a call that sets errno when it fails: 0, or that errno.
int errorOf(int result)
{
    return result == 0 ? 0 : errno;
}

} // namespace

int openAt(int folder, const std::string &name, int flags, mode_t mode, FileDescriptor *opened)
{
    const int descriptor = ::openat(folder, name.c_str(), flags, mode);
    if (descriptor < 0)
        return errno;
    opened->reset(descriptor);
    return 0;
}

int statusAt(int folder, const std::string &name, int flags, struct stat *status)
{
    return errorOf(::fstatat(folder, name.c_str(), status, flags));
}

int fileStatus(int descriptor, struct stat *status)
{
    return errorOf(::fstat(descriptor, status));
}

int accessAt(int folder, const std::string &name, int mode, int flags)
{
    return errorOf(::faccessat(folder, name.c_str(), mode, flags));
}

int readLinkAt(int folder, const std::string &name, std::string *text)
{
    // The length that lstat() tells may be wrong (some file systems, links being replaced), so
    // the buffer grows until the text leaves room in it: only then is the text known whole.
    std::string buffer;
    for (std::size_t size = 256;; size *= 2) {
        buffer.resize(size);
        const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), size);
        if (length < 0)
            return errno;
        if (std::size_t(length) < size) {
            buffer.resize(std::size_t(length));
            *text = std::move(buffer);
            return 0;
        }
    }
}

int makeFolderAt(int folder, const std::string &name, mode_t mode)
{
    return errorOf(::mkdirat(folder, name.c_str(), mode));
}

int renameAt(int fromFolder, const std::string &from, int toFolder, const std::string &to)
{
    return errorOf(::renameat(fromFolder, from.c_str(), toFolder, to.c_str()));
}

int removeAt(int folder, const std::string &name, int flags)
{
    return errorOf(::unlinkat(folder, name.c_str(), flags));
}

int changeMode(int descriptor, mode_t mode)
{
    return errorOf(::fchmod(descriptor, mode));
}

int lockFile(int descriptor, int operation)
{
    return errorOf(::flock(descriptor, operation));
}

int syncFile(int descriptor)
{
    return errorOf(::fsync(descriptor));
}

int truncateFile(int descriptor, std::int64_t length)
{
    return errorOf(::ftruncate(descriptor, off_t(length)));
}

int fillRandom(void *buffer, std::size_t size)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (size > 0) {
        // Small requests are met whole once the source is ready; a signal may still cut one
        // short or stop it before it began.
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += got;
        size -= std::size_t(got);
    }
    return 0;
}

uid_t effectiveUserId()
{
    return ::geteuid();
}

// Reading

std::ptrdiff_t readSome(int descriptor, char *data, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(descriptor, data, size);
        if (count >= 0)
            return count;
        if (errno != EINTR)
            return -errno;
    }
}

std::ptrdiff_t readSomeAt(int descriptor, char *data, std::size_t size, std::int64_t offset)
{
    for (;;) {
        const ssize_t count = ::pread(descriptor, data, size, off_t(offset));
        if (count >= 0)
            return count;
        if (errno != EINTR)
            return -errno;
    }
}

std::int64_t positionOf(int descriptor)
{
    const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
    return position >= 0 ? std::int64_t(position) : -errno;
}

int openForReading(const std::string &path, FileDescriptor &file)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    file.reset(descriptor);
    return 0;
}

int clearNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags == -1 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

int statusOf(int descriptor, FileStatus &status)
{
    struct stat entry = {};
    if (::fstat(descriptor, &entry) != 0)
        return errno;
    status.regular = S_ISREG(entry.st_mode);
    status.directory = S_ISDIR(entry.st_mode);
    status.size = std::int64_t(entry.st_size);
    return 0;
}

int processorsAllowed()
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::max(CPU_COUNT(&allowed), 1);
    // More processors than a cpu_set_t holds: count those online instead.
    return int(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

char *mapMemory(std::size_t length)
{
    void *area
        = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return area == MAP_FAILED ? nullptr : static_cast<char *>(area);
}

void unmapMemory(char *start, std::size_t length)
{
    ::munmap(start, length);
}

void adviseHugePages(char *start, std::size_t length)
{
    ::madvise(start, length, MADV_HUGEPAGE);
}

bool moveMapping(char *from, std::size_t fromLength, char *to, std::size_t toLength)
{
    return ::mremap(from, fromLength, toLength, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED;
}

// Writing records

int writePieces(int descriptor, const std::string_view *pieces, std::size_t count)
{
    // A record is written in up to four pieces (a leader, the addresses, a line end).
    constexpr std::size_t mostPieces = 8;
    iovec vectors[mostPieces];
    int left = 0;
    for (std::size_t index = 0; index < count; ++index) {
        if (pieces[index].empty())
            continue;
        if (left == int(mostPieces)) {
            // More pieces than one call takes here: what is gathered goes first.
            if (const int error = writePieces(descriptor, pieces, index))
                return error;
            return writePieces(descriptor, pieces + index, count - index);
        }
        vectors[left++] = { const_cast<char *>(pieces[index].data()), pieces[index].size() };
    }
    iovec *next = vectors;
    while (left > 0) {
        const ssize_t written = ::writev(descriptor, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Skip what was written whole, and start the next write inside the piece cut short.
        std::size_t done = std::size_t(written);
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
    return 0;
}

// Waiting for the results file's lock

int duplicateDescriptor(int descriptor, FileDescriptor *copy)
{
    const int duplicate = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return errno;
    copy->reset(duplicate);
    return 0;
}

// Holding signals while a record is written

namespace {

// The signals held: those that end the process by default and that a user or the system sends
// to end a program politely. SIGXFSZ is ignored rather than held (see platform.h).
constexpr int heldSignals[] = { SIGTERM, SIGINT, SIGHUP };
constexpr std::size_t heldCount = std::size(heldSignals);

// The handler may run on any thread, at any moment: it touches these lock-free atomics alone.
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler needs a lock-free flag");
std::atomic<int> signalArrived[heldCount];

extern "C" void noteHeldSignal(int signal)
{
    for (std::size_t index = 0; index < heldCount; ++index) {
        if (heldSignals[index] == signal)
            signalArrived[index].store(1);
    }
}

// What the first hold changed, for the last to put back; only under holdMutex.
struct HoldState
{
    int holders = 0;
    bool takenOver[heldCount] = {};
    struct sigaction earlier[heldCount] = {};
    bool fileSizeSignalIgnored = false;
    struct sigaction earlierFileSizeAction = {};
};
std::mutex holdMutex;
HoldState holdState;

bool hasDefaultAction(const struct sigaction &action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

sigset_t heldSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : heldSignals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

SignalHold::SignalHold()
{
    {
        const std::lock_guard<std::mutex> lock(holdMutex);
        if (holdState.holders++ == 0) {
            struct sigaction noting = {};
            noting.sa_handler = noteHeldSignal;
            noting.sa_mask = heldSignalSet();
            noting.sa_flags = SA_RESTART;
            for (std::size_t index = 0; index < heldCount; ++index) {
                signalArrived[index].store(0);
                struct sigaction &earlier = holdState.earlier[index];
                holdState.takenOver[index] = ::sigaction(heldSignals[index], nullptr, &earlier) == 0
                    && hasDefaultAction(earlier)
                    && ::sigaction(heldSignals[index], &noting, nullptr) == 0;
            }
            struct sigaction ignoring = {};
            ignoring.sa_handler = SIG_IGN;
            struct sigaction &earlier = holdState.earlierFileSizeAction;
            holdState.fileSizeSignalIgnored = ::sigaction(SIGXFSZ, nullptr, &earlier) == 0
                && hasDefaultAction(earlier) && ::sigaction(SIGXFSZ, &ignoring, nullptr) == 0;
        }
    }
    const sigset_t held = heldSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &held, &m_threadMask);
}

SignalHold::~SignalHold()
{
    // A signal sent to this thread, or to a process whose other threads all block it, waits
    // while the thread blocks it; it reaches the handler, still in place, when the mask is put
    // back.
    ::pthread_sigmask(SIG_SETMASK, &m_threadMask, nullptr);
    const std::lock_guard<std::mutex> lock(holdMutex);
    if (--holdState.holders > 0)
        return;
    if (holdState.fileSizeSignalIgnored)
        ::sigaction(SIGXFSZ, &holdState.earlierFileSizeAction, nullptr);
    for (std::size_t index = 0; index < heldCount; ++index) {
        if (holdState.takenOver[index])
            ::sigaction(heldSignals[index], &holdState.earlier[index], nullptr);
    }
    // Sent to the process, not raised in this thread, which the program may have blocked it in:
    // any thread that takes it ends the process.
    for (std::size_t index = 0; index < heldCount; ++index) {
        if (holdState.takenOver[index] && signalArrived[index].load())
            ::kill(::getpid(), heldSignals[index]);
    }
}

} // namespace platform
