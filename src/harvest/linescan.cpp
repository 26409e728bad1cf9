#include "linescan.h"

#include "sinkbuffer.h"
#include "textcodec.h"

#include <cerrno>
#include <new>

QString outOfMemoryReason()
{
    return qt_error_string(ENOMEM);
}

ScanTally scanLines(LineReader &reader, const PreparedSettings &settings, scanstate &state,
    AddressSink &sink, ScanUntil until, qint64 limit)
{
    ScanTally tally;
    LineDecoder decoder;
    EncodedText &found = SinkBuffer::of(sink);
    // The ASCII lines' last values stay views of the reader's buffer while it keeps them where
    // they are; they go to the state before anything else reads it and before the buffer
    // changes. (A failed scan's state is not used, so a failure may leave them where they are.)
    AsciiLineScanner ascii(settings, state, found);
    struct RefillHook
    {
        LineReader &reader;
        ~RefillHook() { reader.setBeforeRefill(nullptr); }
    } hook { reader };
    reader.setBeforeRefill([&ascii] { ascii.keepPending(); });
    // Memory can run out for a line of any length or for what the sink collects; that ends
    // this scan, as a read error would, and leaves the program running.
    try {
        while (const std::optional<QByteArrayView> bytes = reader.nextLineContaining('@')) {
            qsizetype count = 0;
            if (reader.lineIsAscii()) {
                count = ascii.scan(*bytes, reader.firstNeedleOffset());
            } else {
                ascii.keepPending();
                count = scanline(
                    decoder.decode(*bytes, asciiPrefixLength(*bytes)), settings, state, found);
            }
            if (count > 0) {
                SinkBuffer::lineEnded(sink, count);
                tally.foundcount += count;
            }
            if ((until == ScanUntil::StateKnown && state.isKnown())
                || (until == ScanUntil::HeldLimit && found.size() >= limit)
                || (until == ScanUntil::PastLength && reader.consumed() >= limit)) {
                ascii.keepPending();
                return tally;
            }
        }
        ascii.keepPending();
    } catch (const std::bad_alloc &) {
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
