#include "api/internals.h"
#include "api/partscan.h"
#include "platform/platform.h"

#include "addresscounter.h"
#include "descriptordevice.h"
#include "filescan.h"
#include "reader/followeddevice.h"
#include "recordwriter.h"
#include "scan/chunkedscan.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"
#include "textconversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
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
    void lineEnded(std::int64_t count) override
    {
        m_count += count;
        const std::string_view bytes = held();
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

// Hands the addresses of each line to the caller's function as the line ends: they go from the
// bytes the scan holds, still in the cache, to the caller's memory, and no copy of the whole
// record is left to make at its end. A function that cannot take them fails as the library's own
// memory does when it runs out.
class AppendingCollector final : public AddressSink
{
public:
    explicit AppendingCollector(RecordSink::Append append)
        : m_append(std::move(append))
    {
    }
    std::int64_t count() const { return m_count; }
    bool append(std::string_view bytes) { return m_append(bytes); }

protected:
    void lineEnded(std::int64_t count) override
    {
        if (!m_append(held()))
            throw std::bad_alloc();
        m_count += count;
        forgetHeld();
    }

private:
    RecordSink::Append m_append;
    std::int64_t m_count = 0;
};

// A record sink: the core's writer for a descriptor, or a collector that hands each line's
// bytes to a function (a string's append among them).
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
    RecordAdapter(RecordSink::Append append, RecordSink::Layout layout)
        : m_collector(std::make_unique<AppendingCollector>(std::move(append)))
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
            std::string error = m_writer->finish();
            if (!error.empty())
                return { ErrorCode::WriteFailed, {}, std::move(error) };
            return {};
        }
        if (!m_ended && m_collector->count() > 0 && m_layout == RecordSink::Layout::Record) {
            bool appended = false;
            try {
                appended = m_collector->append("\r\n");
            } catch (const std::bad_alloc &) {
            }
            if (!appended)
                return { ErrorCode::WriteFailed, {}, platform::errorText(ENOMEM), ENOMEM };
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
    std::unique_ptr<AppendingCollector> m_collector;
    const RecordSink::Layout m_layout;
    bool m_ended = false; // the collected record has its CR LF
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
    : RecordSink(
        [&out](std::string_view bytes) {
            out.append(bytes);
            return true;
        },
        layout)
{
    out.clear();
}

RecordSink::RecordSink(Append append, Layout layout)
    : Sink(std::make_unique<RecordAdapter>(std::move(append), layout))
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

Error scanFailure(
    const std::string &path, const std::string &reason, int errorNumber, Control *control)
{
    if (control && control->isCancelled())
        return { ErrorCode::Cancelled, path, platform::errorText(ECANCELED), ECANCELED };
    if (reason.empty())
        return {};
    return { ErrorCode::ReadFailed, path, reason, errorNumber };
}

namespace {

Error scanFailure(const std::string &path, const ScanTally &tally, Control *control)
{
    return scanFailure(path, tally.readError, tally.errorNumber, control);
}

// A file's first bytes EF BB BF are its byte-order mark (Drop), while a window toolkit's text
// keeps a U+FEFF at its start as a character (Keep).
Error scanMemory(std::string_view bytes, const Settings &settings, Sink &sink, Control *control,
    LineReader::ByteOrderMark byteOrderMark)
{
    MemoryDevice buffer(bytes);
    ScanControl *scanControl = controlOf(control);
    if (scanControl)
        scanControl->setTotalBytes(bytes.size());
    FollowedInput input(buffer, scanControl);
    const ScanTally tally = scanDevice(
        input.device(), settingsFor(settings, sink), sink.internal().addressSink(), byteOrderMark);
    return scanFailure({}, tally, control);
}

// One part of bytes that a thread of its own scans ahead, from values not known, while the parts
// before it are scanned and handed over.
struct PartAhead
{
    std::int64_t from = 0;
    std::int64_t to = 0;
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
        return scanMemory(bytes, settings, sink, control, LineReader::ByteOrderMark::Drop);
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
    // The last scan into the sink: once one fails, nothing more goes there.
    PartOutcome last
        = scanPart(source, 0, source.size() / threads, prepared, state, target, scanControl);
    for (const std::unique_ptr<PartAhead> &part : ahead) {
        if (part->worker)
            part->worker->join();
        else if (!last.tally.failed())
            part->outcome = scanPart(
                source, part->from, part->to, prepared, part->state, part->found, scanControl);
        if (last.tally.failed())
            continue; // the threads ahead are still joined
        const PartOutcome &outcome = part->outcome;
        if (outcome.tally.failed()) {
            last = outcome;
            continue;
        }
        if (outcome.handedFrom > outcome.begin) {
            last = scanPart(source, outcome.begin, outcome.handedFrom, prepared, state, target,
                scanControl, PartReading::Again);
            if (last.tally.failed())
                continue;
        }
        if (part->found.count() > 0) {
            try {
                target.take(part->found.bytes(), part->found.count());
            } catch (const std::bad_alloc &) {
                last.tally.readError = outOfMemoryReason();
                last.errorNumber = ENOMEM;
            }
        }
        if (part->state.isKnown())
            state = std::move(part->state);
        part->found.clear();
    }
    return scanFailure({}, last.tally.readError, last.errorNumber, control);
}

} // namespace

Error scanBytes(std::string_view bytes, const Settings &settings, Sink &sink, Control *control)
{
    const int threads = platform::processorsAllowed();
    if (std::int64_t(bytes.size()) >= ChunkedScanFrom && threads >= 2)
        return scanBytesInParts(bytes, settings, sink, control, threads);
    return scanMemory(bytes, settings, sink, control, LineReader::ByteOrderMark::Drop);
}

Error scanText(std::u16string_view text, const Settings &settings, Sink &sink, Control *control)
{
    return scanMemory(encodeText(text), settings, sink, control, LineReader::ByteOrderMark::Keep);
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
    // Opened without blocking, which keeps a FIFO from holding the caller and changes nothing
    // for a regular file.
    platform::FileDescriptor file;
    platform::FileStatus status;
    if (platform::openForReading(path, file) != 0 || platform::statusOf(file.get(), status) != 0
        || !status.regular || status.size == 0 || status.size >= ChunkedScanFrom)
        return std::nullopt;
    ScanControl *scanControl = controlOf(control);
    if (scanControl)
        scanControl->setTotalBytes(status.size);
    DescriptorDevice slice(file.get(), 0, status.size);
    FollowedInput followed(slice, scanControl);
    const std::ptrdiff_t bufferSize = std::clamp<std::ptrdiff_t>(
        std::ptrdiff_t(status.size) + 1, 16 * 1024, LineReader::DefaultBufferSize);
    return scanFailure(path,
        scanDevice(followed.device(), settingsFor(settings, sink), sink.internal().addressSink(),
            LineReader::ByteOrderMark::Drop, bufferSize),
        control);
}

} // namespace

Error scanFile(const std::string &path, const Settings &settings, Sink &sink, Control *control)
{
    if (std::optional<Error> scanned = scanSmallFile(path, settings, sink, control))
        return *scanned;
    const OpenedFile input = openRegularFile(path);
    if (input.failed())
        return { ErrorCode::OpenFailed, path, input.error, input.errorNumber };
    ScanControl *scanControl = controlOf(control);
    if (scanControl)
        scanControl->setTotalBytes(input.size);
    return scanFailure(path,
        ::scanFile(input.descriptor, settingsFor(settings, sink), sink.internal().addressSink(),
            scanControl, ParallelScan()),
        control);
}

Error scanDescriptor(int fileDescriptor, const Settings &settings, Sink &sink, Control *control)
{
    DescriptorDevice device(fileDescriptor);
    FollowedInput followed(device, controlOf(control));
    return scanFailure({},
        scanDevice(followed.device(), settingsFor(settings, sink), sink.internal().addressSink(),
            LineReader::ByteOrderMark::Drop),
        control);
}

} // namespace skerrow
