#include "scan/linescan.h"

#include "platform/platform.h"
#include "rules/wholeaddress.h"
#include "sink/sinkbuffer.h"
#include "text/textcodec.h"

#include <cassert>
#include <cerrno>
#include <new>

std::string outOfMemoryReason()
{
    return platform::errorText(ENOMEM);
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

namespace {

// How scanLines() turns a line into addresses, one type for each AddressForm, so that the
// choice is made once per scan and not once per line.

// The program's own rules: an ASCII line as its bytes, any other decoded. The values that
// ASCII lines set are lent to the state as views of the reader's buffer (see
// AsciiLineScanner).
class ShortenedLines
{
public:
    ShortenedLines(const PreparedSettings &settings, scanstate &state, EncodedText &found)
        : m_settings(settings)
        , m_state(state)
        , m_found(found)
        , m_ascii(settings, state, found)
    {
    }

    std::ptrdiff_t scan(const LineReader &reader, std::string_view bytes)
    {
        return reader.lineIsAscii() ? m_ascii.scan(bytes, reader.firstNeedleOffset())
                                    : scanline(m_decoder.decode(bytes, asciiPrefixLength(bytes)),
                                        m_settings, m_state, m_found);
    }

private:
    const PreparedSettings &m_settings;
    scanstate &m_state;
    EncodedText &m_found;
    LineDecoder m_decoder;
    AsciiLineScanner m_ascii;
};

// The whole-address rules, on the line's bytes as they are: they keep no state.
class WholeLines
{
public:
    WholeLines(const PreparedSettings &settings, scanstate &, EncodedText &found)
        : m_whole(settings, found)
    {
    }

    std::ptrdiff_t scan(const LineReader &reader, std::string_view bytes)
    {
        return m_whole.scan(bytes, reader.firstNeedleOffset());
    }

private:
    WholeAddressScanner m_whole;
};

template<typename Lines>
ScanTally scanLinesWith(LineReader &reader, const PreparedSettings &settings, scanstate &state,
    AddressSink &sink, ScanStop stop)
{
    ScanTally tally;
    EncodedText &found = SinkBuffer::of(sink);
    Lines lines(settings, state, found);
    // The values lent to the state are copied before the reader's buffer moves them, and when
    // the scan ends, since the state outlives what the reader holds.
    struct RefillHook
    {
        LineReader &reader;
        ~RefillHook() { reader.setBeforeRefill(nullptr); }
    } hook { reader };
    reader.setBeforeRefill([&state] { state.keepLentValues(); });
    // Memory can run out for a line of any length or for what the sink collects; that ends
    // this scan, as a read error would, and leaves the program running.
    try {
        while (const std::optional<std::string_view> bytes = reader.nextLineContaining('@')) {
            const std::ptrdiff_t count = lines.scan(reader, *bytes);
            // The values lent to the state lie in the bytes the reader keeps until its next
            // refill, before which they are copied.
            assert(state.lentValuesLieIn(reader.bufferedBytes()));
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
        tally.errorNumber = ENOMEM;
        return tally;
    }
    if (reader.hasError()) {
        tally.readError = reader.errorString();
        tally.errorNumber = reader.errorNumber();
    }
    return tally;
}

} // namespace

ScanTally scanLines(LineReader &reader, const PreparedSettings &settings, scanstate &state,
    AddressSink &sink, ScanStop stop)
{
    if (settings.addressForm() == AddressForm::Whole)
        return scanLinesWith<WholeLines>(reader, settings, state, sink, stop);
    return scanLinesWith<ShortenedLines>(reader, settings, state, sink, stop);
}

ScanTally scanDevice(InputDevice &input, const ScanSettings &settings, AddressSink &sink,
    LineReader::ByteOrderMark byteOrderMark, std::ptrdiff_t bufferSize)
{
    scanstate state;
    LineReader reader(input, byteOrderMark, bufferSize);
    return scanLines(reader, PreparedSettings(settings), state, sink);
}
