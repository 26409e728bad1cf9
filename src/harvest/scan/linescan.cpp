#include "scan/linescan.h"

#include "sink/sinkbuffer.h"
#include "text/textcodec.h"

#include <cerrno>
#include <new>

QString outOfMemoryReason()
{
    return qt_error_string(ENOMEM);
}

namespace {

// Whether a scan that stops as `stop` says ends after the line just scanned. Asked for every
// line: the usual scan to the end of its input answers at the first test.
bool stopsAfterLine(const ScanStop &stop, const scanstate &state, const EncodedText &found,
    const LineReader &reader)
{
    if (stop.until == ScanUntil::EndOfInput)
        return false;
    if (stop.until == ScanUntil::StateKnown)
        return state.isKnown();
    if (stop.until == ScanUntil::HeldLimit)
        return found.size() >= stop.limit;
    return reader.consumed() >= stop.limit;
}

} // namespace

ScanTally scanLines(LineReader &reader, const PreparedSettings &settings, scanstate &state,
    AddressSink &sink, ScanStop stop)
{
    ScanTally tally;
    LineDecoder decoder;
    EncodedText &found = SinkBuffer::of(sink);
    // The values that ASCII lines set are lent to the state as views of the reader's buffer
    // (see AsciiLineScanner): they are copied before the buffer moves them, and when the scan
    // ends, since the state outlives what the reader holds.
    AsciiLineScanner ascii(settings, state, found);
    struct RefillHook
    {
        LineReader &reader;
        ~RefillHook() { reader.setBeforeRefill(nullptr); }
    } hook { reader };
    reader.setBeforeRefill([&state] { state.keepLentValues(); });
    // Memory can run out for a line of any length or for what the sink collects; that ends
    // this scan, as a read error would, and leaves the program running.
    try {
        while (const std::optional<QByteArrayView> bytes = reader.nextLineContaining('@')) {
            const qsizetype count = reader.lineIsAscii()
                ? ascii.scan(*bytes, reader.firstNeedleOffset())
                : scanline(
                    decoder.decode(*bytes, asciiPrefixLength(*bytes)), settings, state, found);
            // The values lent to the state lie in the bytes the reader keeps until its next
            // refill, before which they are copied.
            Q_ASSERT(state.lentValuesLieIn(
                { reader.bufferedBytes().data(), std::size_t(reader.bufferedBytes().size()) }));
            if (count > 0) {
                SinkBuffer::lineEnded(sink, count);
                tally.foundcount += count;
            }
            if (stopsAfterLine(stop, state, found, reader))
                break;
        }
        state.keepLentValues();
    } catch (const std::bad_alloc &) {
        // A failed scan's values are not used; copying them could fail again.
        state.forgetLentValues();
        tally.readError = outOfMemoryReason();
        return tally;
    }
    if (reader.hasError())
        tally.readError = reader.errorString();
    return tally;
}

ScanTally scanDevice(QIODevice &input, const ScanSettings &settings, AddressSink &sink,
    LineReader::ByteOrderMark byteOrderMark, qsizetype bufferSize)
{
    scanstate state;
    LineReader reader(input, byteOrderMark, bufferSize);
    return scanLines(reader, PreparedSettings(settings), state, sink);
}
