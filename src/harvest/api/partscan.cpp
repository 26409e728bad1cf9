#include "api/partscan.h"

#include "descriptordevice.h"
#include "reader/followeddevice.h"
#include "reader/linereader.h"
#include "vector/vectorsearch.h"

#include <QBuffer>

#include <new>

namespace {

// Reads bytes in memory where they lie, through a QBuffer over a QByteArray that does not own
// them, unbuffered: the line reader's buffer is the one copy.
class MemorySlice final : public QBuffer
{
public:
    MemorySlice(const char *bytes, qint64 size)
        : m_bytes(QByteArray::fromRawData(bytes, qsizetype(size)))
    {
        setBuffer(&m_bytes);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

private:
    QByteArray m_bytes;
};

// A sink for what a part scan finds before its state is known: those addresses depend on the
// lines before the part, and are found again when the part is handed over.
class DiscardingSink final : public AddressSink
{
protected:
    void lineEnded(qint64) override { forgetHeld(); }
};

// How far a search for a line end reads at a time.
constexpr qint64 searchBlock = 64 * 1024;

} // namespace

std::optional<qint64> FileSource::findLineEnd(qint64 begin, qint64 limit, QString &error) const
{
    if (begin >= limit)
        return std::nullopt;
    QByteArray block(qMin(searchBlock, limit - begin), Qt::Uninitialized);
    DescriptorDevice slice(m_descriptor, begin, limit);
    while (slice.slicePosition() < limit) {
        const qint64 position = slice.slicePosition();
        const qint64 count = slice.read(block.data(), block.size());
        if (count < 0) {
            error = slice.errorString();
            return std::nullopt;
        }
        if (count == 0)
            break; // the file has shrunk since its size was taken
        const char *base = block.constData();
        if (const char *lineEnd = vectorsearch::findLineEnd(base, base + count))
            return position + (lineEnd - base);
    }
    return std::nullopt;
}

std::unique_ptr<QIODevice> FileSource::slice(qint64 begin, qint64 end) const
{
    return std::make_unique<DescriptorDevice>(m_descriptor, begin, end);
}

std::optional<qint64> MemorySource::findLineEnd(qint64 begin, qint64 limit, QString &) const
{
    if (begin >= limit)
        return std::nullopt;
    const char *base = m_bytes.data();
    if (const char *lineEnd = vectorsearch::findLineEnd(base + begin, base + limit))
        return lineEnd - base;
    return std::nullopt;
}

std::unique_ptr<QIODevice> MemorySource::slice(qint64 begin, qint64 end) const
{
    return std::make_unique<MemorySlice>(m_bytes.data() + begin, end - begin);
}

namespace {

PartOutcome scanPartOf(const PartSource &source, qint64 from, qint64 to,
    const PreparedSettings &settings, scanstate &state, AddressSink &sink, ScanControl *control,
    PartReading reading)
{
    const qint64 size = source.size();
    from = qBound<qint64>(0, from, size);
    to = qBound<qint64>(from, to, size);
    PartOutcome outcome;
    outcome.begin = outcome.end = outcome.handedFrom = to;

    // The part's bytes: from the first line start at or after `from` that lies before `to`, to
    // the first line start at or after `to`. A line starts after the line end just before it,
    // so the search for the begin looks at [from - 1, to - 1), and stops there: a part inside a
    // long line reads no further than its own bytes.
    qint64 begin = 0;
    if (from == to)
        return outcome;
    if (from > 0) {
        const std::optional<qint64> lineEnd
            = source.findLineEnd(from - 1, to - 1, outcome.tally.readError);
        if (!lineEnd)
            return outcome;
        begin = *lineEnd + 1;
    }
    qint64 end = size;
    if (to < size) {
        const std::optional<qint64> lineEnd
            = source.findLineEnd(to - 1, size, outcome.tally.readError);
        if (outcome.tally.failed())
            return outcome;
        if (lineEnd)
            end = *lineEnd + 1;
    }
    Q_ASSERT(from <= begin && begin < to && to <= end);
    outcome.begin = outcome.handedFrom = begin;
    outcome.end = end;

    // Nothing lies before the input's first byte, and whole addresses carry nothing.
    if (begin == 0 || settings.addressForm() == AddressForm::Whole)
        state = scanstate();
    // The lines read before the state is known are read again below, and counted there.
    if (!state.isKnown()) {
        const std::unique_ptr<QIODevice> bytes = source.slice(begin, end);
        FollowedInput input(*bytes, control, FollowedDevice::Counting::NotCounted);
        LineReader reader(input.device(), LineReader::ByteOrderMark::Keep);
        DiscardingSink dropped;
        outcome.tally = scanLines(reader, settings, state, dropped, { ScanUntil::StateKnown });
        if (outcome.tally.failed())
            return outcome;
        outcome.tally.foundcount = 0;
        outcome.handedFrom = state.isKnown() ? begin + reader.consumed() : end;
        if (control && reading == PartReading::First)
            control->addBytesRead(outcome.handedFrom - begin);
    }
    if (outcome.handedFrom < end) {
        const std::unique_ptr<QIODevice> bytes = source.slice(outcome.handedFrom, end);
        FollowedInput input(*bytes, control,
            reading == PartReading::First ? FollowedDevice::Counting::Counted
                                          : FollowedDevice::Counting::NotCounted);
        LineReader reader(input.device(),
            outcome.handedFrom == 0 ? LineReader::ByteOrderMark::Drop
                                    : LineReader::ByteOrderMark::Keep);
        outcome.tally = scanLines(reader, settings, state, sink);
    }
    return outcome;
}

} // namespace

PartOutcome scanPart(const PartSource &source, qint64 from, qint64 to,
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
        outcome.tally.readError = outOfMemoryReason();
        return outcome;
    }
}
