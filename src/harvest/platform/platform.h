#pragma once

// The core's one door to the operating system. Every system call the core makes (opening,
// reading and writing files, their status, locks, folders) is declared here and made in
// platform.cpp, so that a port to another system replaces these two files and nothing else.
// Everything above this layer speaks of descriptors through FileDescriptor and of failures
// through SystemError: an errno value and its text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

} // namespace platform
