#include "scan/chunkedscan.h"

#include "descriptordevice.h"
#include "orderedwork.h"
#include "reader/followeddevice.h"
#include "sink/foundlist.h"
#include "vector/vectorsearch.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A part of the file: the bytes [begin, end).
struct ByteRange
{
    std::int64_t begin;
    std::int64_t end;
};

// A sink for what a worker finds before its working values are its own: those addresses
// depend on the chunks before and are found again by the thread that hands the chunks over.
class DiscardingSink final : public AddressSink
{
protected:
    void lineEnded(std::int64_t) override { forgetHeld(); }
};

// findCutPoint()'s answer when reading fails, and when it looked as far as it was let.
constexpr std::int64_t cutNotRead = -1;
constexpr std::int64_t noCutNear = -2;

// findCutPoint() for a UTF-16 file: the same places, found unit by unit from an even offset.
std::int64_t findUtf16CutPoint(const ChunkedFile &file, ByteRange part, std::int64_t length,
    std::int64_t searchLength, ScanTally &failure)
{
    const std::optional<char> cut = file.settings.byteToCutLinesAfter();
    const int highByte = *file.utf16 == Utf16ByteOrder::LittleEndian ? 1 : 0;
    // Every part starts at a unit: at a cut, or after a line end that a reader found.
    assert(part.begin % 2 == 0);
    // The last unit of the first `length` bytes, or the first unit of the part.
    std::int64_t position = part.begin + std::max<std::int64_t>(length, 2) - 2;
    position -= position % 2;
    const std::int64_t searchEnd = position + std::min(searchLength, part.end - position);
    // Whole units, at least one: the part may be no more than the odd byte at the file's end.
    std::ptrdiff_t blockSize = std::ptrdiff_t(std::max<std::int64_t>(
        2, std::min<std::int64_t>(file.limits.lineEndSearch, part.end - part.begin)));
    blockSize += blockSize % 2;
    const std::unique_ptr<unsigned char[]> block(new unsigned char[std::size_t(blockSize)]);
    DescriptorDevice slice(file.descriptor, position, part.end);
    // A read may end inside a unit: its first byte waits at the front of the block.
    std::ptrdiff_t held = 0;
    while (slice.slicePosition() < part.end) {
        position = slice.slicePosition() - held;
        if (position >= searchEnd)
            return noCutNear;
        const ReadResult read
            = slice.read(reinterpret_cast<char *>(block.get()) + held, blockSize - held);
        if (read.failed()) {
            failure.readError = platform::errorText(read.error);
            failure.errorNumber = read.error;
            return cutNotRead;
        }
        if (read.count == 0)
            break; // the file has shrunk since its size was taken
        const std::ptrdiff_t units = (held + read.count) / 2;
        const auto unitAt = [&](std::ptrdiff_t index) {
            const unsigned char *unit = block.get() + 2 * index;
            return char16_t(unit[highByte] << 8 | unit[1 - highByte]);
        };
        for (std::ptrdiff_t index = 0; index < units; ++index) {
            if (unitAt(index) == vectorsearch::lineFeed
                || unitAt(index) == vectorsearch::carriageReturn)
                return position + 2 * (index + 1);
        }
        if (cut) {
            for (std::ptrdiff_t index = 0; index < units; ++index) {
                if (unitAt(index) == static_cast<unsigned char>(*cut))
                    return position + 2 * (index + 1);
            }
        }
        held = (held + read.count) % 2;
        if (held != 0)
            block[0] = block[std::size_t(2 * units)];
    }
    return part.end;
}

// Where `part` of the file may be cut off after `length` bytes or more: just after the first
// line end at or after `part.begin + length`. When no line ends within the lineEndSearch bytes
// from there, just after the first byte the rules allow a cut after (byteToCutLinesAfter())
// among them, if any, so that a long line is shared out too; else just after the next line
// end, or at `part.end`. Returns cutNotRead with `failure` set when reading fails, and noCutNear
// when it has looked at `searchLength` bytes past `part.begin + length` and found no place.
std::int64_t findCutPoint(const ChunkedFile &file, ByteRange part, std::int64_t length,
    std::int64_t searchLength, ScanTally &failure)
{
    if (file.utf16)
        return findUtf16CutPoint(file, part, length, searchLength, failure);
    const std::optional<char> cut = file.settings.byteToCutLinesAfter();
    std::int64_t position = part.begin + std::max<std::int64_t>(length, 1) - 1;
    const std::int64_t searchEnd = position + std::min(searchLength, part.end - position);
    const std::ptrdiff_t blockSize = std::ptrdiff_t(
        std::clamp<std::int64_t>(file.limits.lineEndSearch, 1, part.end - part.begin));
    const std::unique_ptr<char[]> block(new char[std::size_t(blockSize)]);
    DescriptorDevice slice(file.descriptor, position, part.end);
    while (slice.slicePosition() < part.end) {
        position = slice.slicePosition();
        if (position >= searchEnd)
            return noCutNear;
        const ReadResult read = slice.read(block.get(), blockSize);
        if (read.failed()) {
            failure.readError = platform::errorText(read.error);
            failure.errorNumber = read.error;
            return cutNotRead;
        }
        const std::ptrdiff_t count = read.count;
        if (count == 0)
            break; // the file has shrunk since its size was taken
        const char *base = block.get();
        if (const char *lineEnd = vectorsearch::findLineEnd(base, base + count))
            return position + (lineEnd - base) + 1;
        if (cut) {
            if (const auto *hit
                = static_cast<const char *>(std::memchr(base, *cut, std::size_t(count))))
                return position + (hit - base) + 1;
        }
    }
    return part.end;
}

// Reads the lines of `part` of the file, followed by the file's control when there is one. A
// byte-order mark is looked for only at the first byte of the file; a later part of a UTF-16
// file is UTF-16 without one.
struct SliceReading
{
    SliceReading(const ChunkedFile &file, ByteRange part, FollowedDevice::Counting counting)
        : slice(file.descriptor, part.begin, part.end)
        , input(slice, file.control, counting)
        , reader(input.device(),
              part.begin == 0 ? file.byteOrderMark : LineReader::ByteOrderMark::Keep)
    {
        if (part.begin > 0 && file.utf16)
            reader.continueUtf16(*file.utf16);
    }

    DescriptorDevice slice;
    FollowedInput input;
    LineReader reader;
};

// Scans `part` of the file with the working values in `state`, handing the addresses to
// `sink`. `counting` tells whether the bytes read are new to the control.
ScanTally scanSlice(const ChunkedFile &file, ByteRange part, scanstate &state, AddressSink &sink,
    FollowedDevice::Counting counting)
{
    SliceReading slice(file, part, counting);
    return scanLines(slice.reader, file.settings, state, sink);
}

} // namespace

// One chunk of the file, [begin, end), and what a worker found in it from working values that
// know nothing of the chunks before.
struct ChunkedScan::Chunk
{
    std::int64_t begin = 0;
    std::int64_t end = 0;
    // No place to end the chunk lay within ParallelScan::cutSearch of its length: its end is
    // not known, and the calling thread scans it itself (scanLongLine()). No worker touches it.
    bool longLine = false;

    // Filled in by the worker.
    // The lines [begin, dependentEnd) gave addresses that depend on the chunks before: they
    // run up to the line at which the chunk's own tokens had set every working value, or to
    // the end of the chunk when that never happened.
    std::int64_t dependentEnd = 0;
    // The addresses of the lines [dependentEnd, resumeAt), which are exactly what one thread
    // would find there. The worker stops early at `resumeAt` when it holds heldLimit bytes.
    // Never null; its storage may have served chunks before (Pipeline::recycle()).
    std::unique_ptr<FoundList> independent;
    std::int64_t resumeAt = 0;
    scanstate stateAtResume; // the working values at resumeAt
    ScanTally tally; // a read error of the chunk
};

// Chunks are handed to the sink in file order by the calling thread, while the workers scan
// the chunks after it. A worker claims the next chunk only while fewer than chunksInFlight are
// claimed and not yet handed over, so memory stays bounded however fast the workers are. The
// ordered work does the claims, the waits and the hand-over in order; a chunk is made at its
// claim, since it starts where the one before it ends, which is known only once that one's end
// has been searched for.
class ChunkedScan::Pipeline
{
public:
    explicit Pipeline(const ChunkedFile &file)
        : m_file(file)
        , m_work(Work::Supply::MadeAtClaim, { file.limits.chunksInFlight })
    {
    }

    // Runs the workers until every chunk is claimed or stop() is called.
    void work();
    // Ends work(): no more chunks are claimed.
    void stop() { m_work.stop(); }
    // After a long-line chunk, which stops the claims: the next chunk starts at `begin`.
    void resumeClaims(std::int64_t begin);
    // The next chunk in file order once a worker has scanned it; none after the last chunk,
    // or when a worker could not claim a chunk (`error` tells why).
    std::unique_ptr<Chunk> next(std::string &error);
    // Takes back a chunk that has been handed over, to give the storage of what it found to a
    // chunk claimed later.
    void recycle(std::unique_ptr<Chunk> chunk);

private:
    // Nothing of a chunk is known before its claim.
    struct NoItem
    {
    };
    using Work = OrderedWork<NoItem, std::unique_ptr<Chunk>>;

    std::unique_ptr<Chunk> claim(std::ptrdiff_t &number);
    void scanChunk(Chunk &chunk) const;
    // Under the work's lock: the next chunk starts at `begin`, if anything is left.
    void setNextBegin(std::int64_t begin);

    const ChunkedFile &m_file;
    Work m_work;

    // Guarded by the work's lock.
    // Emptied lists of addresses of chunks handed over. A worker writes a chunk's addresses
    // into one of these rather than into fresh memory, whose every page costs a page fault.
    std::vector<std::unique_ptr<FoundList>> m_spareLists;
    std::int64_t m_nextBegin = 0; // where the next chunk to claim starts
    std::string m_error;
};

// Claims the next chunk, or none when there is no more to claim or the scan is stopped. Its
// begin is where the last claimed chunk ends; its end is still to be found, and no chunk is
// claimed until it is (or after a long-line chunk, whose end is known only once it has been
// handed over).
std::unique_ptr<ChunkedScan::Chunk> ChunkedScan::Pipeline::claim(std::ptrdiff_t &number)
{
    std::unique_ptr<Chunk> claimed;
    const std::optional<Work::Claim> claim = m_work.claim(Work::Waiting::Wait, [&](std::ptrdiff_t) {
        try {
            claimed = std::make_unique<Chunk>();
            if (m_spareLists.empty()) {
                claimed->independent = std::make_unique<FoundList>();
            } else {
                claimed->independent = std::move(m_spareLists.back());
                m_spareLists.pop_back();
            }
        } catch (const std::bad_alloc &) {
            // A chunk that cannot be claimed ends the scan; the calling thread reports
            // why.
            claimed.reset();
            m_error = outOfMemoryReason();
            m_work.stopLocked();
            return Work::ClaimsAfter::NoItem;
        }
        claimed->begin = m_nextBegin;
        return Work::ClaimsAfter::Pause;
    });
    if (!claim)
        return nullptr;
    number = claim->first;
    return claimed;
}

void ChunkedScan::Pipeline::setNextBegin(std::int64_t begin)
{
    m_nextBegin = begin;
    if (m_nextBegin >= m_file.size)
        m_work.endLocked();
}

void ChunkedScan::Pipeline::work()
{
    std::ptrdiff_t number = 0;
    while (std::unique_ptr<Chunk> chunk = claim(number)) {
        // The search for the chunk's end reads the file, which happens outside the lock: the
        // thread that hands chunks over and the other workers take it meanwhile.
        const ParallelScan &limits = m_file.limits;
        const std::int64_t length = chunk->begin == 0
            ? std::min(limits.chunkSize, limits.firstChunkSize)
            : limits.chunkSize;
        ScanTally failure;
        const std::int64_t end = findCutPoint(
            m_file, { chunk->begin, m_file.size }, length, limits.cutSearch, failure);
        if (end == cutNotRead) {
            // Handed over in its turn, the chunk ends the scan with the reason.
            chunk->tally = std::move(failure);
            m_work.stop();
            m_work.completeOne(number, std::move(chunk));
            return;
        }
        if (end == noCutNear) {
            // Nothing for a worker to do: the calling thread takes it as it comes, and the
            // claims go on after it (resumeClaims()).
            chunk->longLine = true;
            m_work.completeOne(number, std::move(chunk));
            continue;
        }
        assert(end > chunk->begin && end <= m_file.size);
        chunk->end = end;
        m_work.resumeClaims([&] { setNextBegin(end); });
        scanChunk(*chunk);
        m_work.completeOne(number, std::move(chunk));
    }
}

void ChunkedScan::Pipeline::resumeClaims(std::int64_t begin)
{
    m_work.resumeClaims([&] {
        assert(begin > m_nextBegin);
        setNextBegin(begin);
    });
}

std::unique_ptr<ChunkedScan::Chunk> ChunkedScan::Pipeline::next(std::string &error)
{
    std::optional<Work::Taken> next = m_work.takeNext();
    if (!next) {
        error = m_work.locked([&] { return m_error; });
        return nullptr;
    }
    return std::move(next->result);
}

void ChunkedScan::Pipeline::recycle(std::unique_ptr<Chunk> chunk)
{
    chunk->independent->clear();
    m_work.locked([&] { m_spareLists.push_back(std::move(chunk->independent)); });
}

// Scans the chunk from unknown working values (known ones for the first chunk): first up to
// the line where every value is known, dropping what it finds there, then on up to the end of
// the chunk or until it holds heldLimit bytes. The first part is read in pieces that start at
// lineEndSearch bytes and double, each ending where a chunk could: a chunk cut out of one long
// line is one line to its reader, and its values become known only at its end, so without
// the pieces the whole chunk would be scanned again at the hand-over.
void ChunkedScan::Pipeline::scanChunk(Chunk &chunk) const
{
    // The worker reads ahead of where it may stop; it counts the bytes it leaves done instead.
    constexpr FollowedDevice::Counting counting = FollowedDevice::Counting::NotCounted;
    scanstate state = m_file.settings.stateForPart(chunk.begin == 0);
    std::int64_t position = chunk.begin;
    for (std::int64_t pieceLength = m_file.limits.lineEndSearch;
         !state.isKnown() && position < chunk.end; pieceLength *= 2) {
        const std::int64_t pieceEnd = findCutPoint(m_file, { position, chunk.end }, pieceLength,
            std::numeric_limits<std::int64_t>::max(), chunk.tally);
        if (pieceEnd < 0)
            return;
        SliceReading piece(m_file, { position, pieceEnd }, counting);
        DiscardingSink dropped;
        chunk.tally
            = scanLines(piece.reader, m_file.settings, state, dropped, { ScanUntil::StateKnown });
        if (chunk.tally.failed())
            return;
        position = state.isKnown() ? position + piece.reader.consumed() : pieceEnd;
    }
    chunk.dependentEnd = position;
    chunk.resumeAt = chunk.end;
    if (state.isKnown() && position < chunk.end) {
        SliceReading rest(m_file, { position, chunk.end }, counting);
        chunk.tally = scanLines(rest.reader, m_file.settings, state, *chunk.independent,
            { ScanUntil::HeldLimit, m_file.limits.heldLimit });
        chunk.resumeAt = position + rest.reader.consumed();
    }
    assert(chunk.begin <= chunk.dependentEnd && chunk.dependentEnd <= chunk.resumeAt
        && chunk.resumeAt <= chunk.end);
    chunk.stateAtResume = std::move(state);
    if (m_file.control && !chunk.tally.failed())
        m_file.control->addBytesRead(chunk.resumeAt - chunk.begin);
}

// Hands one scanned chunk to the sink as one thread would have found it: the dependent lines
// scanned again from the values the chunks before left, then what the worker found, then the
// rest of the chunk where the worker stopped early. Leaves the values at the end of the chunk.
ScanTally ChunkedScan::handOver(Chunk &chunk, AddressSink &sink)
{
    ScanTally tally;
    if (chunk.dependentEnd > chunk.begin) {
        tally = scanSlice(m_file, { chunk.begin, chunk.dependentEnd }, m_state, sink,
            FollowedDevice::Counting::NotCounted);
        if (tally.failed() || chunk.dependentEnd == chunk.end)
            return tally;
    }
    if (chunk.independent->count() > 0) {
        try {
            sink.take(chunk.independent->bytes(), chunk.independent->count());
        } catch (const std::bad_alloc &) {
            tally.readError = outOfMemoryReason();
            tally.errorNumber = ENOMEM;
            return tally;
        }
        tally.foundcount += chunk.independent->count();
    }
    m_state = std::move(chunk.stateAtResume);
    if (chunk.resumeAt < chunk.end) {
        const ScanTally rest = scanSlice(m_file, { chunk.resumeAt, chunk.end }, m_state, sink,
            FollowedDevice::Counting::Counted);
        tally.foundcount += rest.foundcount;
        tally.readError = rest.readError;
        tally.errorNumber = rest.errorNumber;
    }
    return tally;
}

// Scans a long-line chunk from its begin with the values the chunks before left, on through
// the first line that ends at least chunkSize bytes into it (or to the end of the file), and
// sets `end` to where it stopped: the next chunk starts there.
ScanTally ChunkedScan::scanLongLine(const Chunk &chunk, AddressSink &sink, std::int64_t &end)
{
    SliceReading reading(m_file, { chunk.begin, m_file.size }, FollowedDevice::Counting::Counted);
    const ScanTally tally = scanLines(reading.reader, m_file.settings, m_state, sink,
        { ScanUntil::PastLength, m_file.limits.chunkSize });
    end = chunk.begin + reading.reader.consumed();
    // The reader read ahead of where it stopped; the next chunks count those bytes themselves.
    if (m_file.control)
        m_file.control->addBytesRead(end - reading.slice.slicePosition());
    return tally;
}

std::optional<ScanTally> ChunkedScan::run(AddressSink &sink)
{
    Pipeline pipeline(m_file);
    // Up to one worker a thread; fewer when the system refuses.
    std::vector<std::thread> workers;
    try {
        for (int index = 0; index < m_file.limits.threads; ++index)
            workers.emplace_back([&pipeline] { pipeline.work(); });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    if (workers.empty())
        return std::nullopt;

    ScanTally tally;
    [[maybe_unused]] std::int64_t handedEnd = 0; // where the chunks handed over so far end
    for (;;) {
        std::string error;
        std::unique_ptr<Chunk> chunk = pipeline.next(error);
        if (!chunk) {
            assert(!error.empty() || handedEnd == m_file.size);
            tally.readError = error;
            if (!error.empty())
                tally.errorNumber = ENOMEM; // the one reason a claim fails
            break;
        }
        // Chunks come in file order, each where the one before it ended.
        assert(chunk->begin == handedEnd);
        if (chunk->tally.failed()) {
            tally.readError = chunk->tally.readError;
            tally.errorNumber = chunk->tally.errorNumber;
            break;
        }
        std::int64_t longLineEnd = 0;
        const ScanTally handed
            = chunk->longLine ? scanLongLine(*chunk, sink, longLineEnd) : handOver(*chunk, sink);
        tally.foundcount += handed.foundcount;
        if (handed.failed()) {
            tally.readError = handed.readError;
            tally.errorNumber = handed.errorNumber;
            break;
        }
        handedEnd = chunk->longLine ? longLineEnd : chunk->end;
        if (chunk->longLine)
            pipeline.resumeClaims(longLineEnd);
        pipeline.recycle(std::move(chunk));
    }
    pipeline.stop();
    for (std::thread &worker : workers)
        worker.join();
    return tally;
}

ScanTally scanFile(const platform::FileDescriptor &input, const ScanSettings &settings,
    AddressSink &sink, ScanControl *control, const ParallelScan &parallel)
{
    // Shared out only from its first byte: chunks are read by their place in the file.
    platform::FileStatus status;
    const bool regular = platform::positionOf(input.get()) == 0
        && platform::statusOf(input.get(), status) == 0 && status.regular;
    // The processors this process may run on, not all those of the machine: under taskset or a
    // container's CPU set, more threads than that only take turns and add the chunks' rescans.
    ParallelScan limits = parallel;
    if (limits.threads <= 0)
        limits.threads = platform::processorsAllowed();
    const LineReader::ByteOrderMark byteOrderMark = byteOrderMarkOfWholeInput(settings.encoding);
    if (regular && status.size > 0 && status.size >= limits.parallelFrom && limits.threads >= 2) {
        const PreparedSettings prepared(settings);
        ChunkedFile file { input.get(), status.size, prepared, control, limits, byteOrderMark,
            std::nullopt };
        // The chunks after the first need the encoding that the first one's mark names.
        if (byteOrderMark == LineReader::ByteOrderMark::Drop) {
            char firstBytes[3];
            DescriptorDevice start(input.get(), 0, sizeof firstBytes);
            const ReadResult read = start.read(firstBytes, sizeof firstBytes);
            if (read.failed())
                return { 0, platform::errorText(read.error) };
            file.utf16 = byteOrderMarkIn({ firstBytes, std::size_t(read.count) }).utf16;
        }
        if (const std::optional<ScanTally> tally = ChunkedScan(file).run(sink))
            return *tally;
    }
    DescriptorDevice device(input.get());
    FollowedInput followed(device, control);
    return scanDevice(followed.device(), settings, sink, byteOrderMark);
}
