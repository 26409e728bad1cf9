#include "inputscan.h"

#include "descriptordevice.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// How much of an input's first block -I looks at for a NUL byte. A text file holds none, and
// most binary files one within their first few hundred bytes.
constexpr std::ptrdiff_t BinaryLookLength = 32 * 1024;

bool holdsNul(const char *data, std::ptrdiff_t size, InputEncoding encoding)
{
    return holdsNulCharacter({ data, size_t(std::min(size, BinaryLookLength)) }, encoding);
}

// Reads through another device, and ends the input at once when the first read brings a NUL
// byte within BinaryLookLength: the bytes of a binary input are never scanned. A stream is
// looked at in the block its first read gives, as grep looks at it.
class BinaryScreen final : public InputDevice
{
public:
    BinaryScreen(InputDevice &source, InputEncoding encoding)
        : m_source(source)
        , m_encoding(encoding)
    {
    }
    bool binary() const { return m_binary; }

    ReadResult read(char *data, std::ptrdiff_t size) override
    {
        if (m_binary)
            return {};
        const ReadResult read = m_source.read(data, size);
        if (!read.failed() && !m_looked && read.count > 0) {
            m_looked = true;
            m_binary = holdsNul(data, read.count, m_encoding);
            if (m_binary)
                return {};
        }
        return read;
    }

private:
    InputDevice &m_source;
    const InputEncoding m_encoding;
    bool m_looked = false;
    bool m_binary = false;
};

} // namespace

InputScanner::InputScanner(const ScannerOptions &options)
    : m_settings(options.settings)
    , m_binaryFiles(options.binaryFiles)
    , m_scanner(options.settings)
{
    struct stat output = {};
    const bool writesAddresses
        = options.report == Report::Records || options.report == Report::AddressLines;
    if (writesAddresses && ::fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode))
        m_addressOutput = output;
}

bool InputScanner::readsOwnOutput(const struct stat &status) const
{
    return m_addressOutput && S_ISREG(status.st_mode) && status.st_dev == m_addressOutput->st_dev
        && status.st_ino == m_addressOutput->st_ino;
}

InputScan InputScanner::scanOnThisThread(
    InputDevice &input, AddressSink &sink, ScanControl *control)
{
    InputScan scan;
    scan.opened = true;
    if (m_binaryFiles == BinaryFiles::Skipped) {
        BinaryScreen screen(input, m_settings.encoding);
        scan.error = m_scanner.scan(screen, sink, control);
        scan.binary = screen.binary();
    } else {
        scan.error = m_scanner.scan(input, sink, control);
    }
    return scan;
}

InputScan InputScanner::scanStreaming(int descriptor, AddressSink &sink, ScanControl *control)
{
    DescriptorDevice device(descriptor);
    return scanOnThisThread(device, sink, control);
}

InputScan InputScanner::scanRegularFile(const platform::FileDescriptor &file, std::int64_t size,
    AddressSink &sink, ScanControl *control)
{
    const int descriptor = file.get();
    // A file of the system's own, such as those under /proc, tells a size of 0 whatever it
    // holds: it is read to its end like a stream.
    if (size == 0)
        return scanStreaming(descriptor, sink, control);
    if (size < ChunkedScanFrom) {
        // Read as a slice of the size it had when opened, as a large file is read in chunks:
        // reaching its end then takes no read that returns nothing, which would be one in five
        // of the system calls that a small file costs.
        DescriptorDevice slice(descriptor, 0, size);
        return scanOnThisThread(slice, sink, control);
    }
    InputScan scan;
    scan.opened = true;
    if (m_binaryFiles == BinaryFiles::Skipped) {
        const std::unique_ptr<char[]> first(new char[BinaryLookLength]);
        const ReadResult read
            = DescriptorDevice(descriptor, 0, BinaryLookLength).read(first.get(), BinaryLookLength);
        if (read.failed()) {
            scan.error = platform::errorText(read.error);
            return scan;
        }
        scan.binary = holdsNul(first.get(), read.count, m_settings.encoding);
        if (scan.binary)
            return scan;
    }
    scan.error = scanFile(file, m_settings, sink, control);
    return scan;
}
