#include "platform/platform.h"

#include <cerrno>
#include <cstring>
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

} // namespace platform
