#include "inputscan.h"

#include "descriptordevice.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// How much of an input's first block -I looks at for a NUL byte. A text file holds none, and
// most binary files one within their first few hundred bytes.
constexpr qsizetype BinaryLookLength = 32 * 1024;

bool holdsNul(const char *data, qint64 size)
{
    return std::memchr(data, 0, size_t(qMin<qint64>(size, BinaryLookLength))) != nullptr;
}

// Reads through another device, and ends the input at once when the first read brings a NUL
// byte within BinaryLookLength: the bytes of a binary input are never scanned. A stream is
// looked at in the block its first read gives, as grep looks at it.
class BinaryScreen final : public QIODevice
{
public:
    explicit BinaryScreen(QIODevice &source)
        : m_source(source)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool binary() const { return m_binary; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_binary)
            return 0;
        const qint64 count = m_source.read(data, maxSize);
        if (count < 0)
            setErrorString(m_source.errorString());
        else if (!m_looked && count > 0) {
            m_looked = true;
            m_binary = holdsNul(data, count);
            if (m_binary)
                return 0;
        }
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &m_source;
    bool m_looked = false;
    bool m_binary = false;
};

} // namespace

InputScanner::InputScanner(const ScannerOptions &options)
    : m_settings(options.settings)
    , m_binaryFiles(options.binaryFiles)
    , m_scanner(options.settings)
{
}

InputScan InputScanner::scanOnThisThread(QIODevice &input, AddressSink &sink, ScanControl *control)
{
    InputScan scan;
    scan.opened = true;
    if (m_binaryFiles == BinaryFiles::Skipped) {
        BinaryScreen screen(input);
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

InputScan InputScanner::scanRegularFile(
    int descriptor, qint64 size, AddressSink &sink, ScanControl *control)
{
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
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered,
            QFileDevice::DontCloseHandle)) {
        scan.error = file.errorString();
        return scan;
    }
    scan.opened = true;
    if (m_binaryFiles == BinaryFiles::Skipped) {
        QByteArray first(BinaryLookLength, Qt::Uninitialized);
        const ssize_t count = ::pread(descriptor, first.data(), size_t(first.size()), 0);
        if (count < 0) {
            scan.error = qt_error_string(errno);
            return scan;
        }
        scan.binary = holdsNul(first.constData(), count);
        if (scan.binary)
            return scan;
    }
    scan.error = scanFile(file, m_settings, sink, control);
    return scan;
}
