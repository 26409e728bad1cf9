#include "filescan.h"

#include "scanrules.h"
#include "textcodec.h"

#include <QFile>
#include <QFileInfo>

#include <thread>

namespace {

// Where, in a scan that started part-way, every working value had been set by its own tokens.
struct KnownPoint
{
    qint64 inputOffset = -1; // bytes of input read by then; -1 while some value is unknown
    qsizetype foundSize = 0;
    qint64 foundcount = 0;
};

void scanLines(LineReader &reader, scanstate &state, QStringView delimiter, QStringView terminator,
    DeviceScan &scan, KnownPoint *known = nullptr)
{
    LineDecoder decoder;
    // A line without an "@" holds no candidate and leaves the scan state alone, so only the
    // lines around an "@" byte are cut into tokens. An ASCII line is scanned as it stands; any
    // other line is decoded first.
    while (const std::optional<QByteArrayView> bytes = reader.nextLineContaining('@')) {
        if (isAscii(*bytes)) {
            scan.foundcount += scanAsciiLine(*bytes, delimiter, terminator, state, scan.foundlist);
        } else {
            scan.foundcount
                += scanline(decoder.decode(*bytes), delimiter, terminator, state, scan.foundlist);
        }
        if (known && known->inputOffset < 0 && state.isKnown()) {
            known->inputOffset = reader.consumed();
            known->foundSize = scan.foundlist.bytes().size();
            known->foundcount = scan.foundcount;
        }
    }
    if (reader.hasError())
        scan.readError = reader.errorString();
}

// Reads at most `length` bytes of another device.
class BoundedDevice : public QIODevice
{
public:
    BoundedDevice(QIODevice &inner, qint64 length)
        : m_inner(inner)
        , m_left(length)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_left == 0)
            return 0;
        const qint64 count = m_inner.read(data, qMin(maxSize, m_left));
        if (count < 0) {
            setErrorString(m_inner.errorString());
            return -1;
        }
        m_left -= count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &m_inner;
    qint64 m_left;
};

// The first position after a line end at or after the middle of the file, or -1.
qint64 middleLineStart(const QString &path, qint64 size)
{
    QFile file(path);
    const qint64 middle = size / 2;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(middle))
        return -1;
    const QByteArray block = file.read(1024 * 1024);
    for (qsizetype index = 0; index < block.size(); ++index) {
        if (block[index] == '\r' || block[index] == '\n')
            return middle + index + 1;
    }
    return -1;
}

} // namespace

DeviceScan scanDevice(
    QIODevice &input, QStringView delimiter, QStringView terminator, qsizetype bufferSize)
{
    DeviceScan scan;
    scanstate state;
    LineReader reader(input, bufferSize);
    scanLines(reader, state, delimiter, terminator, scan);
    return scan;
}

DeviceScan scanFile(
    QFile &input, QStringView delimiter, QStringView terminator, qint64 parallelFrom)
{
    const QString path = input.fileName();
    const qint64 size = input.size();
    const bool worthTwoThreads = !path.isEmpty() && QFileInfo(path).isFile() && size > 0
        && size >= parallelFrom && std::thread::hardware_concurrency() >= 2;
    const qint64 split = worthTwoThreads ? middleLineStart(path, size) : -1;
    if (split <= 0 || split >= size)
        return scanDevice(input, delimiter, terminator);

    DeviceScan second;
    KnownPoint known;
    std::thread secondHalf([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(split)) {
            second.readError = file.errorString();
            return;
        }
        scanstate state = scanstate::unknown();
        LineReader reader(file);
        scanLines(reader, state, delimiter, terminator, second, &known);
    });

    DeviceScan scan;
    scanstate state;
    {
        BoundedDevice firstHalf(input, split);
        LineReader reader(firstHalf);
        scanLines(reader, state, delimiter, terminator, scan);
    }
    secondHalf.join();
    if (scan.failed())
        return scan;
    if (second.failed()) {
        scan.readError = second.readError;
        return scan;
    }

    // What the second half's scan found before its own tokens had set every value depends
    // on the first half: that part is scanned again, on from the values the first half left.
    QFile again(path);
    if (!again.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !again.seek(split)) {
        scan.readError = again.errorString();
        return scan;
    }
    const bool secondHalfKnown = known.inputOffset >= 0;
    BoundedDevice prefix(again, secondHalfKnown ? known.inputOffset : size - split);
    LineReader reader(prefix);
    scanLines(reader, state, delimiter, terminator, scan);
    if (!scan.failed() && secondHalfKnown) {
        scan.foundlist.appendEncoded(second.foundlist.bytes().sliced(known.foundSize));
        scan.foundcount += second.foundcount - known.foundcount;
    }
    return scan;
}

ScanOutcome saveFound(DeviceScan &scan, const QString &folder)
{
    ScanOutcome outcome;
    outcome.foundcount = scan.foundcount;
    if (scan.foundlist.isEmpty()) {
        outcome.status = ScanOutcome::Status::NothingFound;
        return outcome;
    }
    const SaveResult saved = savevariables(scan.foundlist.bytes(), folder);
    outcome.status = saved.saved ? ScanOutcome::Status::Saved : ScanOutcome::Status::SaveFailed;
    outcome.path = saved.path;
    outcome.errorString = saved.errorString;
    return outcome;
}

ScanOutcome loadvariables(
    const QString &searchfile, QStringView delimiter, QStringView separator, const QString &folder)
{
    ScanOutcome outcome;
    if (searchfile.isEmpty()) {
        outcome.status = ScanOutcome::Status::NoFileChosen;
        return outcome;
    }

    DeviceScan scan;
    {
        QFile input(searchfile);
        if (!input.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            outcome.status = ScanOutcome::Status::InputFailed;
            outcome.path = searchfile;
            outcome.errorString = input.errorString();
            return outcome;
        }
        scan = scanDevice(input, delimiter, separator);
        // The input is closed here, before the store opens the results file, which may be
        // the very file that was scanned.
    }
    if (scan.failed()) {
        outcome.status = ScanOutcome::Status::InputFailed;
        outcome.path = searchfile;
        outcome.errorString = scan.readError;
        return outcome;
    }
    return saveFound(scan, folder);
}
