#include "scanahead.h"

#include "addresscounter.h"
#include "filescan.h"
#include "scancontrol.h"

#include <QFile>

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

ScannedAhead scanAhead(const ScanInput &input, const ScannerOptions &options)
{
    ScannedAhead result;
    QFile file;
    // Anything else is left to the writer, which reports what is wrong with it.
    if (input.kind != ScanInput::Kind::File || !openRegularFile(input.path, file).isEmpty()
        || file.size() >= ScanAheadBelow)
        return result;
    if (options.report == Report::Counts) {
        AddressCounter counter;
        result.readError = scanStream(file, options.settings, counter);
        result.count = counter.count();
    } else {
        ScanControl control;
        HeldRecord record(ScanAhead::HeldLimit, control);
        const QString readError = scanStream(file, options.settings, record, &control);
        if (record.overflowed())
            return result;
        result.readError = readError;
        result.count = record.count();
        result.addresses = record.addresses();
    }
    result.done = true;
    return result;
}

} // namespace

ScanAhead::ScanAhead(const QList<ScanInput> &inputs, const ScannerOptions &options)
    : m_inputs(inputs)
    , m_options(options)
    , m_thread([this] { run(); })
{
}

ScanAhead::~ScanAhead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

ScannedAhead ScanAhead::takeNext()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_ready.empty(); });
    ScannedAhead next = std::move(m_ready.front());
    m_ready.pop_front();
    m_readyBytes -= next.addresses.size();
    lock.unlock();
    m_changed.notify_all();
    return next;
}

void ScanAhead::run()
{
    for (const ScanInput &input : m_inputs) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] {
                return m_stopping
                    || (qsizetype(m_ready.size()) < MaximumAhead && m_readyBytes < HeldLimit);
            });
            if (m_stopping)
                return;
        }
        ScannedAhead result = scanAhead(input, m_options);
        {
            const std::lock_guard lock(m_mutex);
            m_readyBytes += result.addresses.size();
            m_ready.push_back(std::move(result));
        }
        m_changed.notify_all();
    }
}
