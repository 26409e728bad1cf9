#include "scanpool.h"

#include "filescan.h"
#include "inputscan.h"
#include "platform.h"
#include "scancontrol.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A sink that holds a scan's record up to a limit. Past it, the sink forgets what it holds and
// everything that comes, so that memory stays bounded, and cancels the scan through `control`,
// whose next read then fails: the record is left to the writer.
class HeldRecord final : public AddressSink
{
public:
    HeldRecord(std::ptrdiff_t limit, ScanControl &control)
        : m_limit(limit)
        , m_control(control)
    {
    }

    std::int64_t count() const { return m_count; }
    bool overflowed() const { return m_overflowed; }
    // The addresses of the lines that ended; a scan that ran out of memory inside a line may
    // have appended part of that line's behind them.
    std::string addresses() const { return std::string(held().substr(0, m_endedBytes)); }

protected:
    void lineEnded(std::int64_t count) override
    {
        m_count += count;
        if (m_overflowed || std::ptrdiff_t(held().size()) > m_limit) {
            m_overflowed = true;
            m_control.cancel();
            forgetHeld();
        }
        m_endedBytes = held().size();
    }

private:
    const std::ptrdiff_t m_limit;
    ScanControl &m_control;
    std::int64_t m_count = 0;
    std::size_t m_endedBytes = 0;
    bool m_overflowed = false;
};

// Scans the open regular file `file`, of `size` bytes, into the sink that `options.report` asks
// for.
PooledScan scanInto(const ScannerOptions &options, const platform::FileDescriptor &file,
    std::int64_t size, InputScanner &scanner)
{
    PooledScan result;
    InputScan &scan = result.scan;
    switch (options.report) {
    case Report::Records:
    case Report::AddressLines: {
        ScanControl control;
        HeldRecord record(ScanPool::HeldLimit, control);
        scan = scanner.scanRegularFile(file, size, record, &control);
        if (record.overflowed())
            return {};
        result.addresses = record.addresses();
        scan.count = record.count();
        break;
    }
    case Report::Counts:
    case Report::NamesWithAddresses:
    case Report::NamesWithoutAddresses:
    case Report::Nothing:
        scan = scanForCount(options.report, [&](AddressSink &sink, ScanControl *control) {
            return scanner.scanRegularFile(file, size, sink, control);
        });
        break;
    }
    result.done = true;
    return result;
}

PooledScan scanPooled(const ScanInput &input, const ScannerOptions &options, InputScanner &scanner)
{
    PooledScan result;
    if (input.kind != ScanInput::Kind::File && input.kind != ScanInput::Kind::WalkedFile)
        return result;
    // Without blocking: what was a regular file may have become a FIFO since the walk.
    const platform::FileDescriptor file(
        ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.isOpen()) {
        result.done = true;
        result.scan.error = platform::errorText(errno);
        return result;
    }
    struct stat status = {};
    // Anything else is left to the writer, which looks again and says what is wrong with it.
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_size < ChunkedScanFrom)
        result = scanInto(options, file, status.st_size, scanner);
    return result;
}

} // namespace

ScanPool::ScanPool(const ScannerOptions &options, int threads)
    : m_options(options)
    , m_threadCount(std::max(threads, 1))
{
    for (int thread = 0; thread < m_threadCount; ++thread)
        m_threads.emplace_back([this] { work(); });
}

ScanPool::~ScanPool()
{
    stop();
    for (std::thread &thread : m_threads)
        thread.join();
}

void ScanPool::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_workersWake.notify_all();
}

bool ScanPool::append(ScanInput input)
{
    bool wakeWorkers = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_slots.push_back({ std::move(input), {}, false });
        wakeWorkers = m_workersWaiting > 0 && found() - m_nextClaim >= FullBatch;
    }
    if (wakeWorkers)
        m_workersWake.notify_all();
    return true;
}

void ScanPool::endInputs()
{
    {
        const std::lock_guard lock(m_mutex);
        m_inputsEnded = true;
    }
    m_workersWake.notify_all();
    m_writerWakes.notify_one();
}

std::optional<PooledInput> ScanPool::takeNext(InputScanner &scanner)
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (nextIsReady()) {
                Slot &front = m_slots.front();
                PooledInput next { std::move(front.input), std::move(front.scan) };
                m_slots.pop_front();
                ++m_base;
                m_heldBytes -= next.scan.addresses.size();
                const bool wakeWorkers = m_workersWaiting > 0;
                lock.unlock();
                if (wakeWorkers)
                    m_workersWake.notify_all();
                return next;
            }
            if (m_inputsEnded && m_slots.empty())
                return std::nullopt;
        }
        // A thread put to sleep and woken for every batch costs more than the batch itself on
        // a small tree, where the writer would wait most: it works instead while it can.
        if (const std::optional<Claim> claim = claimBatch(Waiting::DoNotWait)) {
            scanClaim(*claim, scanner);
            continue;
        }
        std::unique_lock lock(m_mutex);
        if (nextIsReady() || (m_inputsEnded && m_slots.empty()))
            continue;
        m_writerWaits = true;
        m_writerWakes.wait(lock);
        m_writerWaits = false;
    }
}

std::optional<ScanPool::Claim> ScanPool::claimBatch(Waiting waiting)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping || (m_inputsEnded && m_nextClaim == found()))
            return std::nullopt;
        const std::ptrdiff_t unclaimed = found() - m_nextClaim;
        // Once the list is whole, what is left is cut finer, so that every thread (the writer
        // too) has a share of the last files and none waits on another's large batch.
        const std::ptrdiff_t size = m_inputsEnded
            ? std::clamp<std::ptrdiff_t>(unclaimed / ((m_threadCount + 1) * 4), 1, FullBatch)
            : FullBatch;
        if (unclaimed >= size && m_nextClaim - m_base < MaximumAhead && m_heldBytes < HeldLimit) {
            Claim claim;
            claim.first = m_nextClaim;
            const auto from = m_slots.cbegin() + (m_nextClaim - m_base);
            for (auto slot = from; slot != from + size; ++slot)
                claim.inputs.push_back(slot->input);
            m_nextClaim += size;
            return claim;
        }
        if (waiting == Waiting::DoNotWait)
            return std::nullopt;
        ++m_workersWaiting;
        m_workersWake.wait(lock);
        --m_workersWaiting;
    }
}

void ScanPool::work()
{
    InputScanner scanner(m_options);
    while (const std::optional<Claim> claim = claimBatch(Waiting::Wait))
        scanClaim(*claim, scanner);
}

void ScanPool::scanClaim(const Claim &claim, InputScanner &scanner)
{
    // The inputs were copied under the lock, and the results are handed over under it: the
    // lists themselves change as the finder appends and the writer takes.
    std::vector<PooledScan> results;
    results.reserve(claim.inputs.size());
    std::ptrdiff_t heldBytes = 0;
    for (const ScanInput &input : claim.inputs) {
        results.push_back(scanPooled(input, m_options, scanner));
        heldBytes += results.back().addresses.size();
    }
    bool wakeWriter = false;
    {
        const std::lock_guard lock(m_mutex);
        // The writer cannot have taken these yet: it takes only inputs that are done.
        const std::ptrdiff_t offset = claim.first - m_base;
        assert(offset >= 0);
        for (size_t index = 0; index < results.size(); ++index) {
            Slot &slot = m_slots[size_t(offset) + index];
            slot.scan = std::move(results[index]);
            slot.ready = true;
        }
        m_heldBytes += heldBytes;
        wakeWriter = m_writerWaits;
    }
    if (wakeWriter)
        m_writerWakes.notify_one();
}
