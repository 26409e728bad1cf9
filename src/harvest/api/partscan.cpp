#include "api/partscan.h"

#include "descriptordevice.h"
#include "platform/platform.h"
#include "reader/followeddevice.h"
#include "reader/linereader.h"
#include "vector/vectorsearch.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <new>

namespace {

// A sink for what a part scan finds before its state is known: those addresses depend on the
// lines before the part, and are found again when the part is handed over.
class DiscardingSink final : public AddressSink
{
protected:
    void lineEnded(std::int64_t) override { forgetHeld(); }
};

// How far a search for a line end reads at a time.
constexpr std::int64_t searchBlock = 64 * 1024;

} // namespace

std::optional<std::int64_t> FileSource::findLineEnd(
    std::int64_t begin, std::int64_t limit, int &failure) const
{
    if (begin >= limit)
        return std::nullopt;
    const std::ptrdiff_t blockSize = std::ptrdiff_t(std::min(searchBlock, limit - begin));
    const std::unique_ptr<char[]> block(new char[std::size_t(blockSize)]);
    DescriptorDevice slice(m_descriptor, begin, limit);
    while (slice.slicePosition() < limit) {
        const std::int64_t position = slice.slicePosition();
        const ReadResult read = slice.read(block.get(), blockSize);
        if (read.failed()) {
            failure = read.error;
            return std::nullopt;
        }
        if (read.count == 0)
            break; // the file has shrunk since its size was taken
        const char *base = block.get();
        if (const char *lineEnd = vectorsearch::findLineEnd(base, base + read.count))
            return position + (lineEnd - base);
    }
    return std::nullopt;
}

std::unique_ptr<InputDevice> FileSource::slice(std::int64_t begin, std::int64_t end) const
{
    return std::make_unique<DescriptorDevice>(m_descriptor, begin, end);
}

std::optional<std::int64_t> MemorySource::findLineEnd(
    std::int64_t begin, std::int64_t limit, int &) const
{
    if (begin >= limit)
        return std::nullopt;
    const char *base = m_bytes.data();
    if (const char *lineEnd = vectorsearch::findLineEnd(base + begin, base + limit))
        return lineEnd - base;
    return std::nullopt;
}

std::unique_ptr<InputDevice> MemorySource::slice(std::int64_t begin, std::int64_t end) const
{
    // Read where they lie: the line reader's buffer is the one copy.
    return std::make_unique<MemoryDevice>(
        m_bytes.substr(std::size_t(begin), std::size_t(end - begin)));
}

namespace {

// Whether `source` starts with a UTF-16 byte-order mark. A failed read sets `failure`.
bool startsAsUtf16(const PartSource &source, int &failure)
{
    char first[3];
    std::ptrdiff_t count = 0;
    const std::unique_ptr<InputDevice> bytes
        = source.slice(0, std::min<std::int64_t>(source.size(), sizeof first));
    for (;;) {
        const ReadResult read = bytes->read(first + count, std::ptrdiff_t(sizeof first) - count);
        if (read.failed())
            failure = read.error;
        if (read.count == 0)
            break;
        count += read.count;
    }
    return byteOrderMarkIn(std::string_view(first, std::size_t(count))).utf16.has_value();
}

// Ends `outcome` with the read error `number`.
void failWith(PartOutcome &outcome, int number)
{
    outcome.tally.readError = platform::errorText(number);
    outcome.errorNumber = number;
}

PartOutcome scanPartOf(const PartSource &source, std::int64_t from, std::int64_t to,
    const PreparedSettings &settings, scanstate &state, AddressSink &sink, ScanControl *control,
    PartReading reading)
{
    const std::int64_t size = source.size();
    from = std::clamp<std::int64_t>(from, 0, size);
    to = std::clamp<std::int64_t>(to, from, size);
    PartOutcome outcome;
    outcome.begin = outcome.end = outcome.handedFrom = to;

    // The part's bytes: from the first line start at or after `from` that lies before `to`, to
    // the first line start at or after `to`. A line starts after the line end just before it,
    // so the search for the begin looks at [from - 1, to - 1), and stops there: a part inside a
    // long line reads no further than its own bytes.
    std::int64_t begin = 0;
    if (from == to)
        return outcome;
    int failure = 0;
    // A UTF-16 file is not cut: its line ends are units that the byte search below cannot tell
    // from the halves of other units. All its lines lie in the part that holds its first byte,
    // which is scanned as one piece, and every other part holds nothing; adjacent parts still
    // hold every line once, and their scans still join to one scan of the whole.
    if (startsAsUtf16(source, failure)) {
        if (failure != 0)
            failWith(outcome, failure);
        if (failure != 0 || from > 0)
            return outcome;
        from = 0;
        to = size;
    } else if (failure != 0) {
        failWith(outcome, failure);
        return outcome;
    }
    if (from > 0) {
        const std::optional<std::int64_t> lineEnd = source.findLineEnd(from - 1, to - 1, failure);
        if (failure != 0)
            failWith(outcome, failure);
        if (!lineEnd)
            return outcome;
        begin = *lineEnd + 1;
    }
    std::int64_t end = size;
    if (to < size) {
        const std::optional<std::int64_t> lineEnd = source.findLineEnd(to - 1, size, failure);
        if (failure != 0) {
            failWith(outcome, failure);
            return outcome;
        }
        if (lineEnd)
            end = *lineEnd + 1;
    }
    assert(from <= begin && begin < to && to <= end);
    outcome.begin = outcome.handedFrom = begin;
    outcome.end = end;

    // Nothing lies before the input's first byte, and whole addresses carry nothing.
    if (begin == 0 || settings.addressForm() == AddressForm::Whole)
        state = scanstate();
    // The lines read before the state is known are read again below, and counted there.
    if (!state.isKnown()) {
        const std::unique_ptr<InputDevice> bytes = source.slice(begin, end);
        FollowedInput input(*bytes, control, FollowedDevice::Counting::NotCounted);
        LineReader reader(input.device(), LineReader::ByteOrderMark::Keep);
        DiscardingSink dropped;
        outcome.tally = scanLines(reader, settings, state, dropped, { ScanUntil::StateKnown });
        if (outcome.tally.failed()) {
            outcome.errorNumber = outcome.tally.errorNumber;
            return outcome;
        }
        outcome.tally.foundcount = 0;
        outcome.handedFrom = state.isKnown() ? begin + reader.consumed() : end;
        if (control && reading == PartReading::First)
            control->addBytesRead(outcome.handedFrom - begin);
    }
    if (outcome.handedFrom < end) {
        const std::unique_ptr<InputDevice> bytes = source.slice(outcome.handedFrom, end);
        FollowedInput input(*bytes, control,
            reading == PartReading::First ? FollowedDevice::Counting::Counted
                                          : FollowedDevice::Counting::NotCounted);
        LineReader reader(input.device(),
            outcome.handedFrom == 0 ? LineReader::ByteOrderMark::Drop
                                    : LineReader::ByteOrderMark::Keep);
        outcome.tally = scanLines(reader, settings, state, sink);
        outcome.errorNumber = outcome.tally.errorNumber;
    }
    return outcome;
}

} // namespace

PartOutcome scanPart(const PartSource &source, std::int64_t from, std::int64_t to,
    const PreparedSettings &settings, scanstate &state, AddressSink &sink, ScanControl *control,
    PartReading reading)
{
    // Memory can run out for the slices and readers as for the lines (scanLines() answers
    // those itself); that ends the part, as a read error would.
    try {
        return scanPartOf(source, from, to, settings, state, sink, control, reading);
    } catch (const std::bad_alloc &) {
        state.forgetLentValues();
        PartOutcome outcome;
        failWith(outcome, ENOMEM);
        return outcome;
    }
}
