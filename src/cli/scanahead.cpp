#include "scanahead.h"

#include "addresscounter.h"
#include "filescan.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A sink that holds a scan's record up to a limit. Past it, the sink forgets what it holds and
// everything that comes, so that memory stays bounded, and the record is left to the writer.
class HeldRecord final : public AddressSink
{
public:
    explicit HeldRecord(qsizetype limit)
        : m_limit(limit)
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
            forgetHeld();
        }
        m_endedBytes = held().size();
    }

private:
    const qsizetype m_limit;
    qint64 m_count = 0;
    qsizetype m_endedBytes = 0;
    bool m_overflowed = false;
};

// Reads through to `source` until `record` has overflowed, and then fails, so that the scan of
// a file whose record is too large to hold stops at its next read instead of running on for
// nothing.
class ReadWhileHeld final : public QIODevice
{
public:
    ReadWhileHeld(QIODevice &source, const HeldRecord &record)
        : m_source(source)
        , m_record(record)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_record.overflowed())
            return -1;
        const qint64 count = m_source.read(data, maxSize);
        if (count < 0)
            setErrorString(m_source.errorString());
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &m_source;
    const HeldRecord &m_record;
};

// Opens `path` when it is a regular file small enough to scan ahead. Opening without blocking
// keeps a FIFO that took the place of a file from holding the thread up.
bool openSmallRegularFile(const QByteArray &path, QFile &file)
{
    const int descriptor = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status = {};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)
        && status.st_size < TwoThreadsFrom
        && file.open(
            descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return true;
    ::close(descriptor);
    return false;
}

ScannedAhead scanAhead(const ScanInput &input, const ScannerOptions &options)
{
    ScannedAhead result;
    QFile file;
    if (input.kind != ScanInput::Kind::File || !openSmallRegularFile(input.path, file))
        return result;
    if (options.report == Report::Counts) {
        AddressCounter counter;
        result.readError = scanStream(file, options.settings, counter).readError;
        result.count = counter.count();
    } else {
        HeldRecord record(ScanAhead::HeldLimit);
        ReadWhileHeld device(file, record);
        const ScanTally tally = scanStream(device, options.settings, record);
        if (record.overflowed())
            return result;
        result.readError = tally.readError;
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
