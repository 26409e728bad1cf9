#include "api/internals.h"
#include "api/partscan.h"
#include "platform/platform.h"

#include "addresscounter.h"
#include "descriptordevice.h"
#include "filescan.h"
#include "reader/followeddevice.h"
#include "recordwriter.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"

#include <QBuffer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace skerrow {

// --- Control ---------------------------------------------------------------------------------

Control::Control()
    : m_state(std::make_unique<State>())
{
}

Control::~Control() = default;

bool Control::cancel()
{
    return m_state->control.cancel();
}

bool Control::isCancelled() const
{
    return m_state->control.isCancelled();
}

std::int64_t Control::bytesRead() const
{
    return m_state->control.bytesRead();
}

std::int64_t Control::totalBytes() const
{
    return m_state->control.totalBytes();
}

std::int64_t Control::addressesFound() const
{
    return m_state->control.addressesFound();
}

ScanControl *controlOf(Control *control)
{
    return control ? &control->state().control : nullptr;
}

// --- Sinks -----------------------------------------------------------------------------------

Sink::Sink(std::unique_ptr<Internal> internal)
    : m_internal(std::move(internal))
{
}

Sink::~Sink() = default;

std::int64_t Sink::count() const
{
    return m_internal->count();
}

namespace {

// Hands each address of a line to the callback: the scan ends each with an LF, which no
// address holds, since lines are cut at every CR and LF.
class CallbackAdapter final : public AddressSink, public Sink::Internal
{
public:
    explicit CallbackAdapter(AddressCallbackSink::Callback callback)
        : m_callback(std::move(callback))
    {
    }
    AddressSink &addressSink() override { return *this; }
    std::int64_t count() const override { return m_count; }
    bool takesAddressLines() const override { return true; }

protected:
    void lineEnded(qint64 count) override
    {
        m_count += count;
        const QByteArrayView lines = held();
        const std::string_view bytes(lines.data(), std::size_t(lines.size()));
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = bytes.find('\n', start);
            m_callback(bytes.substr(start, end - start));
            start = end + 1;
        }
        forgetHeld();
    }

private:
    AddressCallbackSink::Callback m_callback;
    std::int64_t m_count = 0;
};

class CountAdapter final : public Sink::Internal
{
public:
    AddressSink &addressSink() override { return m_counter; }
    std::int64_t count() const override { return m_counter.count(); }

private:
    AddressCounter m_counter;
};

// Appends the addresses of each line to a string as the line ends: they go from the bytes the
// scan holds, still in the cache, to the string, and no copy of the whole record is left to make
// at its end.
class StringCollector final : public AddressSink
{
public:
    explicit StringCollector(std::string &out)
        : m_out(out)
    {
        m_out.clear();
    }
    std::int64_t count() const { return m_count; }
    std::string &out() { return m_out; }

protected:
    void lineEnded(qint64 count) override
    {
        const QByteArrayView bytes = held();
        m_out.append(bytes.data(), std::size_t(bytes.size()));
        m_count += count;
        forgetHeld();
    }

private:
    std::string &m_out;
    std::int64_t m_count = 0;
};

// A record sink: the core's writer for a descriptor, or a collector for a string.
class RecordAdapter final : public Sink::Internal
{
public:
    RecordAdapter(int fileDescriptor, RecordSink::Flush flush, RecordSink::Layout layout)
        : m_writer(std::make_unique<RecordWriter>(fileDescriptor, modeOf(flush)))
        , m_layout(layout)
    {
        // The core's writer ends no address lines with CR LF, whatever their separator.
        m_writer->setLayout(layout == RecordSink::Layout::Record
                ? RecordWriter::Layout::Record
                : RecordWriter::Layout::AddressLines);
    }
    RecordAdapter(std::string &out, RecordSink::Layout layout)
        : m_collector(std::make_unique<StringCollector>(out))
        , m_layout(layout)
    {
    }

    AddressSink &addressSink() override
    {
        return m_writer ? static_cast<AddressSink &>(*m_writer) : *m_collector;
    }
    std::int64_t count() const override
    {
        return m_writer ? m_writer->count() : m_collector->count();
    }
    bool takesAddressLines() const override { return m_layout == RecordSink::Layout::AddressLines; }

    Error finish()
    {
        if (m_writer) {
            const QString error = m_writer->finish();
            if (!error.isEmpty())
                return failure(ErrorCode::WriteFailed, {}, error);
            return {};
        }
        if (!m_ended && m_collector->count() > 0 && m_layout == RecordSink::Layout::Record) {
            try {
                m_collector->out().append("\r\n");
            } catch (const std::bad_alloc &) {
                return { ErrorCode::WriteFailed, {}, std::strerror(ENOMEM), ENOMEM };
            }
        }
        m_ended = true;
        return {};
    }

private:
    static RecordWriter::Mode modeOf(RecordSink::Flush flush)
    {
        switch (flush) {
        case RecordSink::Flush::AtFinish:
            return RecordWriter::Mode::WholeRecord;
        case RecordSink::Flush::EveryLine:
            return RecordWriter::Mode::LineByLine;
        case RecordSink::Flush::WhenFull:
            break;
        }
        return RecordWriter::Mode::Streaming;
    }

    std::unique_ptr<RecordWriter> m_writer;
    std::unique_ptr<StringCollector> m_collector;
    const RecordSink::Layout m_layout;
    bool m_ended = false; // the string's record has its CR LF
};

} // namespace

AddressCallbackSink::AddressCallbackSink(Callback callback)
    : Sink(std::make_unique<CallbackAdapter>(std::move(callback)))
{
}

CountSink::CountSink()
    : Sink(std::make_unique<CountAdapter>())
{
}

RecordSink::RecordSink(int fileDescriptor, Flush flush, Layout layout)
    : Sink(std::make_unique<RecordAdapter>(fileDescriptor, flush, layout))
{
}

RecordSink::RecordSink(std::string &out, Layout layout)
    : Sink(std::make_unique<RecordAdapter>(out, layout))
{
}

Error RecordSink::finish()
{
    return static_cast<RecordAdapter &>(internal()).finish();
}

// --- Scans -----------------------------------------------------------------------------------

ScanSettings settingsFor(const Settings &settings, Sink &sink)
{
    ScanSettings forSink = settings.prepared().settings;
    if (sink.internal().takesAddressLines())
        forSink.addressEnd = ::AddressEnd::LineFeed;
    return forSink;
}

namespace {

// Whether a U+FEFF at the very start is text: a file's first bytes EF BB BF are its byte-order
// mark, while a window toolkit's text keeps the character as a character.
enum class ByteOrderMark { Drop, Keep };

Error scanMemory(QByteArray bytes, const Settings &settings, Sink &sink, Control *control,
    ByteOrderMark byteOrderMark)
{
    QBuffer buffer(&bytes);
    // Unbuffered: the line reader's buffer is the one copy.
    buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    ScanControl *scanControl = controlOf(control);
    if (scanControl)
        scanControl->setTotalBytes(bytes.size());
    FollowedInput input(buffer, scanControl);
    const ScanTally tally
        = scanDevice(input.device(), settingsFor(settings, sink), sink.internal().addressSink(),
            byteOrderMark == ByteOrderMark::Drop ? LineReader::ByteOrderMark::Drop
                                                 : LineReader::ByteOrderMark::Keep);
    return scanFailure({}, tally.readError, control);
}

// One part of bytes that a thread of its own scans ahead, from values not known, while the parts
// before it are scanned and handed over.
struct PartAhead
{
    qint64 from = 0;
    qint64 to = 0;
    scanstate state = scanstate::startingPartWay();
    FoundList found; // the addresses of its lines from outcome.handedFrom on
    PartOutcome outcome;
    std::optional<std::thread> worker; // none when the system gave no thread: scanned in turn
};

// scanBytes() on every processor: the bytes are cut into as many parts as there are threads
// (include/skerrow/parts.h); the calling thread scans the first straight into the sink while
// the others scan the rest from values not known, and then hands those parts to the sink in
// order, each one's first lines scanned again from the values the part before it ended with,
// as a file's parts are joined. The bytes are read where they lie; what the parts ahead found
// is held until its turn, at most the record of the bytes.
Error scanBytesInParts(
    std::string_view bytes, const Settings &settings, Sink &sink, Control *control, int threads)
{
    const MemorySource source(bytes);
    const PreparedSettings prepared(settingsFor(settings, sink));
    ScanControl *scanControl = controlOf(control);
    if (scanControl)
        scanControl->setTotalBytes(source.size());
    // The parts are all made before any thread starts: none is left running when memory runs
    // out, and the bytes are then scanned on this thread alone.
    std::vector<std::unique_ptr<PartAhead>> ahead;
    try {
        for (int index = 1; index < threads; ++index) {
            ahead.push_back(std::make_unique<PartAhead>());
            ahead.back()->from = source.size() * index / threads;
            ahead.back()->to = source.size() * (index + 1) / threads;
        }
    } catch (const std::bad_alloc &) {
        return scanMemory(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())), settings,
            sink, control, ByteOrderMark::Drop);
    }
    for (const std::unique_ptr<PartAhead> &part : ahead) {
        PartAhead &scanned = *part;
        try {
            part->worker.emplace([&scanned, &source, &prepared, scanControl] {
                scanned.outcome = scanPart(source, scanned.from, scanned.to, prepared,
                    scanned.state, scanned.found, scanControl);
            });
        } catch (const std::system_error &) {
        } catch (const std::bad_alloc &) {
        }
    }

    AddressSink &target = sink.internal().addressSink();
    scanstate state;
    QString error
        = scanPart(source, 0, source.size() / threads, prepared, state, target, scanControl)
              .tally.readError;
    for (const std::unique_ptr<PartAhead> &part : ahead) {
        if (part->worker)
            part->worker->join();
        else if (error.isEmpty())
            part->outcome = scanPart(
                source, part->from, part->to, prepared, part->state, part->found, scanControl);
        if (!error.isEmpty())
            continue; // the threads ahead are still joined
        const PartOutcome &outcome = part->outcome;
        error = outcome.tally.readError;
        if (error.isEmpty() && outcome.handedFrom > outcome.begin) {
            error = scanPart(source, outcome.begin, outcome.handedFrom, prepared, state, target,
                scanControl, PartReading::Again)
                        .tally.readError;
        }
        if (error.isEmpty() && part->found.count() > 0) {
            try {
                target.take(part->found.bytes(), part->found.count());
            } catch (const std::bad_alloc &) {
                error = outOfMemoryReason();
            }
        }
        if (part->state.isKnown())
            state = std::move(part->state);
        part->found.clear();
    }
    return scanFailure({}, error, control);
}

} // namespace

Error scanBytes(std::string_view bytes, const Settings &settings, Sink &sink, Control *control)
{
    const int threads = QThread::idealThreadCount();
    if (qint64(bytes.size()) >= ChunkedScanFrom && threads >= 2)
        return scanBytesInParts(bytes, settings, sink, control, threads);
    return scanMemory(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())), settings,
        sink, control, ByteOrderMark::Drop);
}

Error scanText(std::u16string_view text, const Settings &settings, Sink &sink, Control *control)
{
    const QString qtext(reinterpret_cast<const QChar *>(text.data()), qsizetype(text.size()));
    return scanMemory(qtext.toUtf8(), settings, sink, control, ByteOrderMark::Keep);
}

namespace {

// A small regular file read as a slice of the size it had when opened, on the calling thread, as
// skerrow-scan reads one: opened, looked at, read and closed, four system calls in all, with a
// buffer no larger than the file. Among the many small files of a folder, those calls are most of
// each file's cost. None when the file is no small regular file, or cannot be opened: the core's
// own opening (below) then takes it, refuses what it refuses, and says why.
std::optional<Error> scanSmallFile(
    const std::string &path, const Settings &settings, Sink &sink, Control *control)
{
    // O_NONBLOCK keeps a FIFO from holding the caller; it changes nothing for a regular file.
    const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (!file.isOpen() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size == 0 || status.st_size >= ChunkedScanFrom)
        return std::nullopt;
    ScanControl *scanControl = controlOf(control);
    if (scanControl)
        scanControl->setTotalBytes(status.st_size);
    DescriptorDevice slice(file.get(), 0, status.st_size);
    FollowedInput followed(slice, scanControl);
    const qsizetype bufferSize = qBound<qsizetype>(
        16 * 1024, qsizetype(status.st_size) + 1, LineReader::DefaultBufferSize);
    return scanFailure(path,
        scanDevice(followed.device(), settingsFor(settings, sink), sink.internal().addressSink(),
            LineReader::ByteOrderMark::Drop, bufferSize)
            .readError,
        control);
}

} // namespace

Error scanFile(const std::string &path, const Settings &settings, Sink &sink, Control *control)
{
    if (std::optional<Error> scanned = scanSmallFile(path, settings, sink, control))
        return *scanned;
    QFile input;
    const QString reason = openRegularFile(QByteArray(path.data(), qsizetype(path.size())), input);
    if (!reason.isEmpty())
        return failure(ErrorCode::OpenFailed, path, reason);
    ScanControl *scanControl = controlOf(control);
    if (scanControl)
        scanControl->setTotalBytes(input.size());
    return scanFailure(path,
        ::scanFile(input, settingsFor(settings, sink), sink.internal().addressSink(), scanControl),
        control);
}

Error scanDescriptor(int fileDescriptor, const Settings &settings, Sink &sink, Control *control)
{
    DescriptorDevice device(fileDescriptor);
    device.open(QIODevice::ReadOnly);
    return scanFailure({},
        scanStream(
            device, settingsFor(settings, sink), sink.internal().addressSink(), controlOf(control)),
        control);
}

} // namespace skerrow
