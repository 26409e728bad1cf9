#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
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

} // namespace platform
