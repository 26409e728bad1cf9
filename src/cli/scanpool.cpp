#include "scanpool.h"

#include "filescan.h"
#include "inputscan.h"
#include "platform.h"
#include "scancontrol.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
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
    platform::FileDescriptor file;
    struct stat status = {};
    if (input.kind == ScanInput::Kind::WalkedFile) {
        result.scan.error = openWalkedFile(input, file, status);
        if (!result.scan.error.empty()) {
            result.done = true;
            return result;
        }
    } else if (input.kind == ScanInput::Kind::File) {
        // Without blocking: a FILE operand may be a FIFO, which the writer reads itself.
        file.reset(::open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!file.isOpen()) {
            result.done = true;
            result.scan.error = platform::errorText(errno);
            return result;
        }
        if (::fstat(file.get(), &status) != 0)
            return result;
    } else {
        return result;
    }
    // Anything else is left to the writer, which looks again and says what is wrong with it.
    if (S_ISREG(status.st_mode) && status.st_size < ChunkedScanFrom
        && !scanner.readsOwnOutput(status))
        result = scanInto(options, file, status.st_size, scanner);
    return result;
}

// How many inputs the pool holds at most: half as many as the files the process may have open,
// which leaves the other half to the folders of the walk above the one it lists, the files the
// threads scan and the scanner's own.
std::ptrdiff_t inputsHeldAtMost()
{
    constexpr std::ptrdiff_t atMost = 2 * ScanPool::MaximumAhead;
    rlimit openFiles = {};
    if (::getrlimit(RLIMIT_NOFILE, &openFiles) != 0 || openFiles.rlim_cur == RLIM_INFINITY)
        return atMost;
    return std::clamp<std::ptrdiff_t>(
        std::ptrdiff_t(std::min<rlim_t>(openFiles.rlim_cur / 2, rlim_t(atMost))),
        ScanPool::FullBatch, atMost);
}

} // namespace

ScanPool::ScanPool(const ScannerOptions &options, int threads)
    : m_options(options)
    , m_threadCount(std::max(threads, 1))
    , m_inputsHeld(inputsHeldAtMost())
    , m_work(
          Work::Supply::Appended, { MaximumAhead, HeldLimit },
          // Once the list is whole, what is left is cut finer, so that every thread (the writer
          // too) has a share of the last files and none waits on another's large batch.
          [threadCount = m_threadCount](std::ptrdiff_t unclaimed, bool ended) {
              return ended
                  ? std::clamp<std::ptrdiff_t>(unclaimed / ((threadCount + 1) * 4), 1, FullBatch)
                  : FullBatch;
          },
          [](const PooledScan &scan) { return std::ptrdiff_t(scan.addresses.size()); })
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
        const std::lock_guard lock(m_countMutex);
        m_stopped = true;
    }
    m_roomMade.notify_all();
    m_work.stop();
}

bool ScanPool::append(ScanInput input)
{
    {
        std::unique_lock lock(m_countMutex);
        m_finderWaits = true;
        m_roomMade.wait(lock, [this] { return m_stopped || m_appended - m_taken < m_inputsHeld; });
        m_finderWaits = false;
        if (m_stopped)
            return false;
        ++m_appended;
    }
    return m_work.append(std::move(input));
}

void ScanPool::endInputs()
{
    m_work.endItems();
}

std::optional<PooledInput> ScanPool::takeNext(InputScanner &scanner)
{
    // A thread put to sleep and woken for every batch costs more than the batch itself on a
    // small tree, where the writer would wait most: it works instead while it can.
    std::optional<Work::Taken> next = m_work.takeNext([&] {
        std::optional<Work::Claim> claim = m_work.claim(Work::Waiting::DoNotWait);
        if (!claim)
            return false;
        scanClaim(std::move(*claim), scanner);
        return true;
    });
    if (!next)
        return std::nullopt;
    bool wakeFinder = false;
    {
        const std::lock_guard lock(m_countMutex);
        ++m_taken;
        wakeFinder = m_finderWaits;
    }
    if (wakeFinder)
        m_roomMade.notify_one();
    return PooledInput { std::move(next->item), std::move(next->result) };
}

void ScanPool::work()
{
    InputScanner scanner(m_options);
    while (std::optional<Work::Claim> claim = m_work.claim(Work::Waiting::Wait))
        scanClaim(std::move(*claim), scanner);
}

void ScanPool::scanClaim(Work::Claim claim, InputScanner &scanner)
{
    // The inputs are copies: the list itself changes as the finder appends and the writer takes.
    std::vector<PooledScan> results;
    results.reserve(claim.items.size());
    for (const ScanInput &input : claim.items)
        results.push_back(scanPooled(input, m_options, scanner));
    // The copies go before the results are handed over: once the writer has taken an input,
    // the count that the finder waits on no longer counts its folder's handle.
    claim.items = {};
    m_work.complete(claim.first, std::move(results));
}
