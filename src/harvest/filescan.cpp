#include "filescan.h"

#include "foundlist.h"
#include "linescan.h"
#include "resultsstore.h"
#include "vectorsearch.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The bytes [begin, end) of an open file, read with pread(), so that several slices of one
// file can be read at once, on several threads, without sharing a file position.
class FileSlice : public QIODevice
{
public:
    FileSlice(int fileDescriptor, qint64 begin, qint64 end)
        : m_fileDescriptor(fileDescriptor)
        , m_position(begin)
        , m_end(end)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 wanted = qMin(maxSize, m_end - m_position);
        if (wanted <= 0)
            return 0;
        for (;;) {
            const ssize_t count = ::pread(m_fileDescriptor, data, size_t(wanted), m_position);
            if (count >= 0) {
                m_position += count;
                return count;
            }
            if (errno != EINTR) {
                setErrorString(qt_error_string(errno));
                return -1;
            }
        }
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const int m_fileDescriptor;
    qint64 m_position;
    const qint64 m_end;
};

// Where to cut a file for two threads: the first position after a line end at or after its
// middle, and the size that bounds both halves. None when the file is not worth two threads or
// no line ends near its middle.
struct SplitPoint
{
    qint64 split = 0;
    qint64 size = 0;
};

std::optional<SplitPoint> findSplitPoint(QFile &input, qint64 parallelFrom)
{
    struct stat status = {};
    if (input.pos() != 0 || ::fstat(input.handle(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const qint64 size = status.st_size;
    if (size == 0 || size < parallelFrom || std::thread::hardware_concurrency() < 2)
        return std::nullopt;
    const qint64 middle = size / 2;
    QByteArray block(qMin<qint64>(1024 * 1024, size - middle), Qt::Uninitialized);
    FileSlice slice(input.handle(), middle, size);
    const qint64 count = slice.read(block.data(), block.size());
    const char *lineEnd
        = vectorsearch::findLineEnd(block.constData(), block.constData() + qMax<qint64>(count, 0));
    if (!lineEnd)
        return std::nullopt;
    const qint64 split = middle + (lineEnd - block.constData()) + 1;
    return split < size ? std::optional(SplitPoint { split, size }) : std::nullopt;
}

// What the scan of the second half found that does not depend on the first half.
struct SecondHalf
{
    // Bytes from the split point to the end of the line at which the scan's own tokens had
    // set every working value; the whole half when that never happened.
    qint64 dependentLength = 0;
    FoundList independent; // the addresses after that line
    ScanTally tally; // of `independent`
};

// Scans [split, size) from unknown working values: first up to the line where every value is
// known (what it finds there is dropped: the first half's values would change it), then on.
void scanSecondHalf(int fileDescriptor, qint64 split, qint64 size, const PreparedSettings &settings,
    SecondHalf &half)
{
    FileSlice slice(fileDescriptor, split, size);
    LineReader reader(slice, LineReader::ByteOrderMark::Keep);
    scanstate state = scanstate::startingPartWay();
    FoundList dropped;
    const ScanTally dependent = scanLines(reader, settings, state, dropped, ScanUntil::StateKnown);
    half.dependentLength = reader.consumed();
    if (dependent.failed()) {
        half.tally = dependent;
        return;
    }
    if (!state.isKnown()) {
        half.dependentLength = size - split;
        return;
    }
    half.tally = scanLines(reader, settings, state, half.independent);
}

// Scans a slice with the working values in `state`, handing the addresses to `sink`.
ScanTally scanSlice(int fileDescriptor, qint64 begin, qint64 end, const PreparedSettings &settings,
    scanstate &state, AddressSink &sink)
{
    FileSlice slice(fileDescriptor, begin, end);
    LineReader reader(
        slice, begin == 0 ? LineReader::ByteOrderMark::Drop : LineReader::ByteOrderMark::Keep);
    return scanLines(reader, settings, state, sink);
}

} // namespace

ScanTally scanStream(QIODevice &input, const ScanSettings &settings, AddressSink &sink)
{
    return scanDevice(input, settings, sink, LineReader::ByteOrderMark::Drop);
}

// Two threads give exactly the one-thread scan. The working values at any line depend only on
// the tokens before it, and once every value has been set by a token of the second half, the
// values from there on no longer depend on anything before the split. So the second half is
// scanned from unknown values while the first half is scanned; then its lines up to the point
// where every value became known are scanned again on from the values the first half left,
// and what the second half found after that point is exactly what one thread would find there.
ScanTally scanFile(
    QFile &input, const ScanSettings &settings, AddressSink &sink, qint64 parallelFrom)
{
    const std::optional<SplitPoint> splitPoint = findSplitPoint(input, parallelFrom);
    if (!splitPoint)
        return scanStream(input, settings, sink);
    const int file = input.handle();
    const qint64 split = splitPoint->split;
    const qint64 size = splitPoint->size;
    const PreparedSettings prepared(settings);

    SecondHalf second;
    std::thread secondThread([&] { scanSecondHalf(file, split, size, prepared, second); });
    scanstate state;
    ScanTally tally = scanSlice(file, 0, split, prepared, state, sink);
    secondThread.join();
    if (tally.failed())
        return tally;
    if (second.tally.failed()) {
        tally.readError = second.tally.readError;
        return tally;
    }

    // The stitch: the dependent lines again, with the first half's values, then the rest.
    const ScanTally again
        = scanSlice(file, split, split + second.dependentLength, prepared, state, sink);
    tally.foundcount += again.foundcount;
    if (again.failed()) {
        tally.readError = again.readError;
        return tally;
    }
    if (second.tally.foundcount > 0) {
        try {
            sink.take(second.independent.bytes(), second.tally.foundcount);
        } catch (const std::bad_alloc &) {
            tally.readError = outOfMemoryReason();
            return tally;
        }
        tally.foundcount += second.tally.foundcount;
    }
    return tally;
}

namespace {

// Opens `path` for the window's scan, refusing what is not a regular file before reading a
// byte of it: opening without blocking keeps a FIFO from holding the window until a writer
// comes. Returns the reason when it cannot.
QString openRegularFile(const QString &path, QFile &input)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return qt_error_string(errno);
    struct stat status = {};
    QString reason;
    if (::fstat(file, &status) != 0)
        reason = qt_error_string(errno);
    else if (S_ISDIR(status.st_mode))
        reason = qt_error_string(EISDIR);
    else if (!S_ISREG(status.st_mode))
        reason = QStringLiteral("Only regular files can be scanned, and this is none");
    else if (::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK) != 0)
        reason = qt_error_string(errno);
    else if (!input.open(
                 file, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        reason = input.errorString();
    else
        return {};
    ::close(file);
    return reason;
}

} // namespace

ScanOutcome loadvariables(
    const QString &searchfile, const ScanSettings &settings, const QString &folder)
{
    if (searchfile.isEmpty()) {
        ScanOutcome outcome;
        outcome.status = ScanOutcome::Status::NoFileChosen;
        return outcome;
    }

    FoundList found;
    ScanTally tally;
    {
        QFile input;
        const QString reason = openRegularFile(searchfile, input);
        if (!reason.isEmpty())
            return inputFailed(searchfile, reason);
        tally = scanStream(input, settings, found);
        // The input is closed here, before the store opens the results file, which may be
        // the very file that was scanned.
    }
    if (tally.failed())
        return inputFailed(searchfile, tally.readError);
    return saveFound(found, folder);
}
