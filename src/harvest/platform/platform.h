#pragma once

// The core's one door to the operating system. Every system call the core makes (opening,
// reading and writing files, their status, locks, folders) is declared here and made in
// platform.cpp, so that a port to another system replaces these two files and nothing else.
// Everything above this layer speaks of descriptors through FileDescriptor and of failures
// through SystemError: an errno value and its text.

#include <cstdint>
#include <string>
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

} // namespace platform
