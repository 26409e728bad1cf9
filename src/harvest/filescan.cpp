#include "filescan.h"

#include "followeddevice.h"
#include "foundlist.h"
#include "linescan.h"
#include "parallelscan.h"
#include "resultsstore.h"
#include "vectorsearch.h"

#include <QFile>
#include <QThread>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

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
    // Where the next read starts.
    qint64 position() const { return m_position; }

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

// A sink for what a worker finds before its working values are its own: those addresses
// depend on the chunks before and are found again by the thread that hands the chunks over.
class DiscardingSink final : public AddressSink
{
protected:
    void lineEnded(qint64) override { forgetHeld(); }
};

// The byte after which a chunk may end inside a line, when the split text allows one. Cutting
// a line just after an occurrence of a split text of one ASCII character gives the same tokens
// as the whole line: such occurrences cannot overlap, so the line's tokens are those of the
// part before the cut (which ends with an empty token) followed by those of the part after it;
// trimming spaces at the cut changes no token, since tokens are trimmed before the rules look
// at them; and an ASCII byte is a character of its own in any UTF-8 text, valid or not. Other
// split texts have no such cut: a longer one could overlap itself across the cut, and a space
// at its edge could be trimmed away.
std::optional<char> cutInsideLines(QStringView splitText)
{
    if (splitText.size() != 1)
        return std::nullopt;
    const char16_t unit = splitText.front().unicode();
    if (unit == 0 || unit >= 0x80 || unit == u'@' || unit == u'\r' || unit == u'\n')
        return std::nullopt;
    return char(unit);
}

// findCutPoint()'s answer when reading fails, and when it looked as far as it was let.
constexpr qint64 cutNotRead = -1;
constexpr qint64 noCutNear = -2;

// Where a part of the file that starts at `from` and ends at `limit` at the latest may be cut
// off after `length` bytes or more: just after the first line end at or after `from + length`.
// When no line ends within the `lineEndSearch` bytes from there, just after the first `cut`
// among them, if any, so that a long line is shared out too; else just after the next line
// end, or at `limit`. Returns cutNotRead with `error` set when reading fails, and noCutNear
// when it has looked at `searchLength` bytes past `from + length` and found no place to cut.
qint64 findCutPoint(int fileDescriptor, qint64 from, qint64 length, qint64 limit,
    const ParallelScan &parallel, std::optional<char> cut, QString &error,
    qint64 searchLength = std::numeric_limits<qint64>::max())
{
    qint64 position = from + qMax<qint64>(length, 1) - 1;
    const qint64 searchEnd = position + qMin(searchLength, limit - position);
    QByteArray block(qBound<qint64>(1, parallel.lineEndSearch, limit - from), Qt::Uninitialized);
    while (position < limit) {
        if (position >= searchEnd)
            return noCutNear;
        FileSlice slice(fileDescriptor, position, limit);
        const qint64 count = slice.read(block.data(), block.size());
        if (count < 0) {
            error = slice.errorString();
            return cutNotRead;
        }
        if (count == 0)
            break; // the file has shrunk since its size was taken
        const char *base = block.constData();
        if (const char *lineEnd = vectorsearch::findLineEnd(base, base + count))
            return position + (lineEnd - base) + 1;
        if (cut) {
            if (const auto *hit = static_cast<const char *>(std::memchr(base, *cut, count)))
                return position + (hit - base) + 1;
        }
        position += count;
    }
    return limit;
}

// Reads the lines of [begin, end) of the file, followed by `control` when there is one. A
// byte-order mark is dropped only at the first byte of the file.
struct SliceReading
{
    SliceReading(int fileDescriptor, qint64 begin, qint64 end, ScanControl *control,
        FollowedDevice::Counting counting)
        : slice(fileDescriptor, begin, end)
        , input(slice, control, counting)
        , reader(input.device(),
              begin == 0 ? LineReader::ByteOrderMark::Drop : LineReader::ByteOrderMark::Keep)
    {
    }

    FileSlice slice;
    FollowedInput input;
    LineReader reader;
};

// One chunk of the file, [begin, end), and what a worker found in it from working values that
// know nothing of the chunks before.
struct Chunk
{
    qint64 begin = 0;
    qint64 end = 0;
    // No place to end the chunk lay within ParallelScan::cutSearch of its length: its end is
    // not known, and the calling thread scans it itself (scanLongLine()). No worker touches it.
    bool longLine = false;

    // Filled in by the worker.
    bool scanned = false;
    // The lines [begin, dependentEnd) gave addresses that depend on the chunks before: they
    // run up to the line at which the chunk's own tokens had set every working value, or to
    // the end of the chunk when that never happened.
    qint64 dependentEnd = 0;
    // The addresses of the lines [dependentEnd, resumeAt), which are exactly what one thread
    // would find there. The worker stops early at `resumeAt` when it holds heldLimit bytes.
    // Never null; its storage may have served chunks before (ChunkPipeline::recycle()).
    std::unique_ptr<FoundList> independent;
    qint64 resumeAt = 0;
    scanstate stateAtResume; // the working values at resumeAt
    ScanTally tally; // a read error of the chunk
};

// Chunks are handed to the sink in file order by the calling thread, while the workers scan
// the chunks after it. A worker claims the next chunk only while fewer than chunksInFlight are
// claimed and not yet handed over, so memory stays bounded however fast the workers are.
class ChunkPipeline
{
public:
    ChunkPipeline(int fileDescriptor, qint64 size, const PreparedSettings &settings,
        ScanControl *control, const ParallelScan &parallel)
        : m_fileDescriptor(fileDescriptor)
        , m_size(size)
        , m_settings(settings)
        , m_control(control)
        , m_parallel(parallel)
        , m_cutInsideLines(cutInsideLines(settings.splitText()))
    {
    }

    // Runs the workers until every chunk is claimed or stop() is called.
    void work();
    // Ends work(): no more chunks are claimed.
    void stop();
    // After a long-line chunk, which stops the claims: the next chunk starts at `begin`.
    void resumeClaims(qint64 begin);
    // The next chunk in file order once a worker has scanned it; none after the last chunk,
    // or when a worker could not claim a chunk (`error` tells why).
    std::unique_ptr<Chunk> next(QString &error);
    // Takes back a chunk that has been handed over, to give the storage of what it found to a
    // chunk claimed later.
    void recycle(std::unique_ptr<Chunk> chunk);

private:
    void scanChunk(Chunk &chunk) const;

    const int m_fileDescriptor;
    const qint64 m_size;
    const PreparedSettings &m_settings;
    ScanControl *const m_control;
    const ParallelScan m_parallel;
    const std::optional<char> m_cutInsideLines;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Chunk>> m_claimed; // in file order, not yet handed over
    // Emptied lists of addresses of chunks handed over. A worker writes a chunk's addresses
    // into one of these rather than into fresh memory, whose every page costs a page fault:
    // on address-dense text the fresh lists took nine page faults in ten of the scan.
    std::vector<std::unique_ptr<FoundList>> m_spareLists;
    qint64 m_nextBegin = 0; // where the next chunk to claim starts
    bool m_claimsPaused = false; // a long-line chunk was claimed, whose end is not known yet
    bool m_stopped = false;
    QString m_error;
};

void ChunkPipeline::work()
{
    for (;;) {
        Chunk *chunk = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] {
                return m_stopped
                    || (!m_claimsPaused
                        && (m_nextBegin >= m_size
                            || int(m_claimed.size()) < m_parallel.chunksInFlight));
            });
            if (m_stopped || m_nextBegin >= m_size)
                return;
            try {
                auto claimed = std::make_unique<Chunk>();
                if (m_spareLists.empty()) {
                    claimed->independent = std::make_unique<FoundList>();
                } else {
                    claimed->independent = std::move(m_spareLists.back());
                    m_spareLists.pop_back();
                }
                claimed->begin = m_nextBegin;
                const qint64 length = m_nextBegin == 0
                    ? qMin(m_parallel.chunkSize, m_parallel.firstChunkSize)
                    : m_parallel.chunkSize;
                claimed->end = findCutPoint(m_fileDescriptor, m_nextBegin, length, m_size,
                    m_parallel, m_cutInsideLines, m_error, m_parallel.cutSearch);
                if (claimed->end == noCutNear) {
                    // Nothing for a worker to do: the calling thread takes it as it comes.
                    claimed->longLine = true;
                    claimed->scanned = true;
                    m_claimsPaused = true;
                    m_claimed.push_back(std::move(claimed));
                    m_changed.notify_all();
                    continue;
                }
                if (claimed->end >= 0) {
                    m_nextBegin = claimed->end;
                    chunk = claimed.get();
                    m_claimed.push_back(std::move(claimed));
                }
            } catch (const std::bad_alloc &) {
                m_error = outOfMemoryReason();
            }
            // A chunk that cannot be claimed ends the scan; the calling thread reports why.
            if (!chunk) {
                m_stopped = true;
                m_changed.notify_all();
                return;
            }
        }
        scanChunk(*chunk);
        std::lock_guard lock(m_mutex);
        chunk->scanned = true;
        m_changed.notify_all();
    }
}

void ChunkPipeline::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

void ChunkPipeline::resumeClaims(qint64 begin)
{
    std::lock_guard lock(m_mutex);
    m_nextBegin = begin;
    m_claimsPaused = false;
    m_changed.notify_all();
}

std::unique_ptr<Chunk> ChunkPipeline::next(QString &error)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        return (!m_claimed.empty() && m_claimed.front()->scanned)
            || (m_claimed.empty() && (m_nextBegin >= m_size || m_stopped));
    });
    if (m_claimed.empty()) {
        error = m_error;
        return nullptr;
    }
    std::unique_ptr<Chunk> chunk = std::move(m_claimed.front());
    m_claimed.pop_front();
    m_changed.notify_all();
    return chunk;
}

void ChunkPipeline::recycle(std::unique_ptr<Chunk> chunk)
{
    chunk->independent->clear();
    std::lock_guard lock(m_mutex);
    m_spareLists.push_back(std::move(chunk->independent));
}

// Scans the chunk from unknown working values (known ones for the first chunk): first up to
// the line where every value is known, dropping what it finds there, then on up to the end of
// the chunk or until it holds heldLimit bytes. The first part is read in pieces that start at
// 64 KiB and double, each ending where a chunk could: a chunk cut out of one long line is one
// line to its reader, and its values become known only at its end, so without the pieces the
// whole chunk would be scanned again at the hand-over.
void ChunkPipeline::scanChunk(Chunk &chunk) const
{
    // The worker reads ahead of where it may stop; it counts the bytes it leaves done instead.
    constexpr FollowedDevice::Counting counting = FollowedDevice::Counting::NotCounted;
    scanstate state = chunk.begin == 0 ? scanstate() : scanstate::startingPartWay();
    qint64 position = chunk.begin;
    for (qint64 pieceLength = m_parallel.lineEndSearch; !state.isKnown() && position < chunk.end;
         pieceLength *= 2) {
        const qint64 pieceEnd = findCutPoint(m_fileDescriptor, position, pieceLength, chunk.end,
            m_parallel, m_cutInsideLines, chunk.tally.readError);
        if (pieceEnd < 0)
            return;
        SliceReading piece(m_fileDescriptor, position, pieceEnd, m_control, counting);
        DiscardingSink dropped;
        chunk.tally
            = scanLines(piece.reader, m_settings, state, dropped, { ScanUntil::StateKnown });
        if (chunk.tally.failed())
            return;
        position = state.isKnown() ? position + piece.reader.consumed() : pieceEnd;
    }
    chunk.dependentEnd = position;
    chunk.resumeAt = chunk.end;
    if (state.isKnown() && position < chunk.end) {
        SliceReading rest(m_fileDescriptor, position, chunk.end, m_control, counting);
        chunk.tally = scanLines(rest.reader, m_settings, state, *chunk.independent,
            { ScanUntil::HeldLimit, m_parallel.heldLimit });
        chunk.resumeAt = position + rest.reader.consumed();
    }
    chunk.stateAtResume = std::move(state);
    if (m_control && !chunk.tally.failed())
        m_control->addBytesRead(chunk.resumeAt - chunk.begin);
}

// Scans [begin, end) with the working values in `state`, handing the addresses to `sink`.
// `counting` tells whether the bytes read are new to the control.
ScanTally scanSlice(int fileDescriptor, qint64 begin, qint64 end, const PreparedSettings &settings,
    scanstate &state, AddressSink &sink, ScanControl *control, FollowedDevice::Counting counting)
{
    SliceReading slice(fileDescriptor, begin, end, control, counting);
    return scanLines(slice.reader, settings, state, sink);
}

// Hands one scanned chunk to the sink as one thread would have found it: the dependent lines
// scanned again from the values the chunks before left in `state`, then what the worker found,
// then the rest of the chunk where the worker stopped early. Leaves in `state` the values at
// the end of the chunk.
ScanTally handOver(Chunk &chunk, int fileDescriptor, const PreparedSettings &settings,
    scanstate &state, AddressSink &sink, ScanControl *control)
{
    ScanTally tally;
    if (chunk.dependentEnd > chunk.begin) {
        tally = scanSlice(fileDescriptor, chunk.begin, chunk.dependentEnd, settings, state, sink,
            control, FollowedDevice::Counting::NotCounted);
        if (tally.failed() || chunk.dependentEnd == chunk.end)
            return tally;
    }
    if (chunk.independent->count() > 0) {
        try {
            sink.take(chunk.independent->bytes(), chunk.independent->count());
        } catch (const std::bad_alloc &) {
            tally.readError = outOfMemoryReason();
            return tally;
        }
        tally.foundcount += chunk.independent->count();
    }
    state = std::move(chunk.stateAtResume);
    if (chunk.resumeAt < chunk.end) {
        const ScanTally rest = scanSlice(fileDescriptor, chunk.resumeAt, chunk.end, settings, state,
            sink, control, FollowedDevice::Counting::Counted);
        tally.foundcount += rest.foundcount;
        tally.readError = rest.readError;
    }
    return tally;
}

// Scans a long-line chunk from its begin with the values the chunks before left in `state`, on
// through the first line that ends at least chunkSize bytes into it (or to the end of the
// file), and sets `end` to where it stopped: the next chunk starts there.
ScanTally scanLongLine(const Chunk &chunk, int fileDescriptor, qint64 size,
    const PreparedSettings &settings, const ParallelScan &parallel, scanstate &state,
    AddressSink &sink, ScanControl *control, qint64 &end)
{
    SliceReading reading(
        fileDescriptor, chunk.begin, size, control, FollowedDevice::Counting::Counted);
    const ScanTally tally = scanLines(
        reading.reader, settings, state, sink, { ScanUntil::PastLength, parallel.chunkSize });
    end = chunk.begin + reading.reader.consumed();
    // The reader read ahead of where it stopped; the next chunks count those bytes themselves.
    if (control)
        control->addBytesRead(end - reading.slice.position());
    return tally;
}

// Starts up to `count` threads running `pipeline.work()`; fewer when the system refuses.
std::vector<std::thread> startWorkers(ChunkPipeline &pipeline, int count)
{
    std::vector<std::thread> workers;
    try {
        for (int index = 0; index < count; ++index)
            workers.emplace_back([&pipeline] { pipeline.work(); });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    return workers;
}

} // namespace

ScanTally scanStream(
    QIODevice &input, const ScanSettings &settings, AddressSink &sink, ScanControl *control)
{
    FollowedInput followed(input, control);
    return scanDevice(followed.device(), settings, sink, LineReader::ByteOrderMark::Drop);
}

ScanTally scanFile(
    QFile &input, const ScanSettings &settings, AddressSink &sink, ScanControl *control)
{
    return scanFile(input, settings, sink, control, ParallelScan());
}

// Several threads give exactly the one-thread scan. The working values at any line depend only
// on the tokens before it, and once every value has been set by a token of a chunk, the values
// from there on no longer depend on anything before the chunk. So each chunk is scanned ahead
// from unknown values, and when its turn comes, its lines up to the point where every value
// became known are scanned again on from the values the chunk before left; what the worker
// found after that point is exactly what one thread would find there.
ScanTally scanFile(QFile &input, const ScanSettings &settings, AddressSink &sink,
    ScanControl *control, const ParallelScan &parallel)
{
    struct stat status = {};
    const bool regular
        = input.pos() == 0 && ::fstat(input.handle(), &status) == 0 && S_ISREG(status.st_mode);
    // The processors this process may run on, not all those of the machine: under taskset or a
    // container's CPU set, more threads than that only take turns and add the chunks' rescans.
    const int threads = parallel.threads > 0 ? parallel.threads : QThread::idealThreadCount();
    if (!regular || status.st_size == 0 || status.st_size < parallel.parallelFrom || threads < 2)
        return scanStream(input, settings, sink, control);

    const int file = input.handle();
    const PreparedSettings prepared(settings);
    ChunkPipeline pipeline(file, status.st_size, prepared, control, parallel);
    std::vector<std::thread> workers = startWorkers(pipeline, threads);
    if (workers.empty())
        return scanStream(input, settings, sink, control);

    ScanTally tally;
    scanstate state;
    for (;;) {
        QString error;
        std::unique_ptr<Chunk> chunk = pipeline.next(error);
        if (!chunk) {
            tally.readError = error;
            break;
        }
        if (chunk->tally.failed()) {
            tally.readError = chunk->tally.readError;
            break;
        }
        qint64 longLineEnd = 0;
        const ScanTally handed = chunk->longLine
            ? scanLongLine(
                *chunk, file, status.st_size, prepared, parallel, state, sink, control, longLineEnd)
            : handOver(*chunk, file, prepared, state, sink, control);
        tally.foundcount += handed.foundcount;
        if (handed.failed()) {
            tally.readError = handed.readError;
            break;
        }
        if (chunk->longLine)
            pipeline.resumeClaims(longLineEnd);
        pipeline.recycle(std::move(chunk));
    }
    pipeline.stop();
    for (std::thread &worker : workers)
        worker.join();
    return tally;
}

QString openRegularFile(const QByteArray &path, QFile &input)
{
    const int file = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

ScanOutcome loadvariables(const QString &searchfile, const ScanSettings &settings,
    const QString &folder, ScanControl *control)
{
    if (searchfile.isEmpty()) {
        ScanOutcome outcome;
        outcome.status = ScanOutcome::Status::NoFileChosen;
        return outcome;
    }

    FoundList found(control);
    ScanTally tally;
    {
        QFile input;
        const QString reason = openRegularFile(QFile::encodeName(searchfile), input);
        if (!reason.isEmpty())
            return inputFailed(searchfile, reason);
        if (control)
            control->setTotalBytes(input.size());
        tally = scanFile(input, settings, found, control);
        // The input is closed here, before the store opens the results file, which may be
        // the very file that was scanned.
    }
    // A cancel that comes after the last read still keeps the record from being saved.
    if (control && control->isCancelled())
        return cancelled();
    if (tally.failed())
        return inputFailed(searchfile, tally.readError);
    return saveFound(found, folder);
}
