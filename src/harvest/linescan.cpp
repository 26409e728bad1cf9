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
    AddressSink &sink, ScanUntil until, qsizetype heldLimit)
{
    ScanTally tally;
    LineDecoder decoder;
    EncodedText &found = SinkBuffer::of(sink);
    // Memory can run out for a line of any length or for what the sink collects; that ends
    // this scan, as a read error would, and leaves the program running.
    try {
        while (const std::optional<QByteArrayView> bytes = reader.nextLineContaining('@')) {
            const qsizetype asciiPrefix
                = reader.lineIsAscii() ? bytes->size() : asciiPrefixLength(*bytes);
            const qsizetype count = asciiPrefix == bytes->size()
                ? scanAsciiLine(*bytes, settings, state, found, reader.firstNeedleOffset())
                : scanline(decoder.decode(*bytes, asciiPrefix), settings, state, found);
            if (count > 0) {
                SinkBuffer::lineEnded(sink, count);
                tally.foundcount += count;
            }
            if ((until == ScanUntil::StateKnown && state.isKnown())
                || (until == ScanUntil::HeldLimit && found.size() >= heldLimit))
                return tally;
        }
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
