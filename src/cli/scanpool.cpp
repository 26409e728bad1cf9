#include "scanpool.h"

#include "addresscounter.h"
#include "filescan.h"
#include "inputscan.h"
#include "scancontrol.h"

#include <algorithm>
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
    HeldRecord(qsizetype limit, ScanControl &control)
        : m_limit(limit)
        , m_control(control)
    {
    }

    qint64 count() const { return m_count; }
    bool overflowed() const { return m_overflowed; }
    // The addresses of the lines that ended; a scan that ran out of memory inside a line may
    // have appended part of that line's behind them.
    QByteArray addresses() const { return held().first(m_endedBytes).toByteArray(); }

protected:
    void lineEnded(qint64 count) override
    {
        m_count += count;
        if (m_overflowed || held().size() > m_limit) {
            m_overflowed = true;
            m_control.cancel();
            forgetHeld();
        }
        m_endedBytes = held().size();
    }

private:
    const qsizetype m_limit;
    ScanControl &m_control;
    qint64 m_count = 0;
    qsizetype m_endedBytes = 0;
    bool m_overflowed = false;
};

// Enough batches for every thread to claim many, so that a few large files in one batch do not
// leave the other threads idle at the end, and no more than 32 inputs to a claim.
qsizetype batchSizeFor(qsizetype inputs, int threads)
{
    return std::clamp<qsizetype>(inputs / (qMax(threads, 1) * 8), 1, 32);
}

// Scans the open regular file `descriptor`, of `size` bytes, into the sink that `options.report`
// asks for.
PooledScan scanInto(
    const ScannerOptions &options, int descriptor, qint64 size, InputScanner &scanner)
{
    PooledScan result;
    InputScan scan;
    switch (options.report) {
    case Report::Records:
    case Report::AddressLines: {
        ScanControl control;
        HeldRecord record(ScanPool::HeldLimit, control);
        scan = scanner.scanRegularFile(descriptor, size, record, &control);
        if (record.overflowed())
            return result;
        result.addresses = record.addresses();
        result.count = record.count();
        break;
    }
    case Report::Counts: {
        AddressCounter counter;
        scan = scanner.scanRegularFile(descriptor, size, counter);
        result.count = counter.count();
        break;
    }
    case Report::NamesWithAddresses:
    case Report::NamesWithoutAddresses:
    case Report::Nothing: {
        ScanControl control;
        FirstAddressWatch watch(control);
        scan = scanner.scanRegularFile(descriptor, size, watch, &control);
        forgiveWatchedEnd(scan, control);
        result.count = watch.count();
        break;
    }
    }
    result.done = true;
    result.opened = true;
    result.binary = scan.binary;
    result.error = scan.error;
    return result;
}

PooledScan scanPooled(const ScanInput &input, const ScannerOptions &options, InputScanner &scanner)
{
    PooledScan result;
    if (input.kind != ScanInput::Kind::File && input.kind != ScanInput::Kind::WalkedFile)
        return result;
    // Without blocking: what was a regular file may have become a FIFO since the walk.
    const int descriptor
        = ::open(input.path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        result.done = true;
        result.error = qt_error_string(errno);
        return result;
    }
    struct stat status = {};
    // Anything else is left to the writer, which looks again and says what is wrong with it.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)
        && status.st_size < ChunkedScanFrom)
        result = scanInto(options, descriptor, status.st_size, scanner);
    ::close(descriptor);
    return result;
}

} // namespace

ScanPool::ScanPool(const QList<ScanInput> &inputs, const ScannerOptions &options, int threads)
    : m_inputs(inputs)
    , m_options(options)
    , m_batchSize(batchSizeFor(inputs.size(), threads))
    , m_results(size_t(inputs.size()))
    , m_batchDone(size_t((inputs.size() + m_batchSize - 1) / m_batchSize), 0)
{
    for (int thread = 0; thread < threads; ++thread)
        m_threads.emplace_back([this] { work(); });
}

ScanPool::~ScanPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_workersWake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

PooledScan ScanPool::takeNext()
{
    std::unique_lock lock(m_mutex);
    Q_ASSERT(m_taken < m_inputs.size());
    const size_t batch = size_t(m_taken / m_batchSize);
    while (!m_batchDone[batch]) {
        m_writerWaits = true;
        m_writerWakes.wait(lock);
    }
    m_writerWaits = false;
    PooledScan next = std::move(m_results[size_t(m_taken)]);
    m_results[size_t(m_taken)] = {};
    m_heldBytes -= next.addresses.size();
    ++m_taken;
    const bool wakeWorkers = m_workersWaiting > 0;
    lock.unlock();
    if (wakeWorkers)
        m_workersWake.notify_all();
    return next;
}

qsizetype ScanPool::claimBatch()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping || m_nextClaim >= m_inputs.size())
            return -1;
        if (m_nextClaim - m_taken < MaximumAhead && m_heldBytes < HeldLimit) {
            const qsizetype first = m_nextClaim;
            m_nextClaim += m_batchSize;
            return first;
        }
        ++m_workersWaiting;
        m_workersWake.wait(lock);
        --m_workersWaiting;
    }
}

void ScanPool::work()
{
    InputScanner scanner(m_options);
    for (qsizetype first = claimBatch(); first >= 0; first = claimBatch()) {
        // The results of a claimed batch are this thread's alone until it is marked done.
        const qsizetype end = qMin(first + m_batchSize, m_inputs.size());
        qsizetype heldBytes = 0;
        for (qsizetype index = first; index < end; ++index) {
            PooledScan &result = m_results[size_t(index)];
            result = scanPooled(m_inputs[index], m_options, scanner);
            heldBytes += result.addresses.size();
        }
        bool wakeWriter = false;
        {
            const std::lock_guard lock(m_mutex);
            m_batchDone[size_t(first / m_batchSize)] = 1;
            m_heldBytes += heldBytes;
            wakeWriter = m_writerWaits;
        }
        if (wakeWriter)
            m_writerWakes.notify_one();
    }
}
