#include "api/internals.h"

#include "addresscounter.h"
#include "descriptordevice.h"
#include "filescan.h"
#include "reader/followeddevice.h"
#include "recordwriter.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"
#include "textconversion.h"

#include <cerrno>
#include <cstring>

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

// A record sink: the core's writer for a descriptor, or a list of what was found for a string.
class RecordAdapter final : public Sink::Internal
{
public:
    RecordAdapter(int fileDescriptor, RecordSink::Flush flush, RecordSink::Layout layout)
        : m_writer(std::make_unique<RecordWriter>(fileDescriptor, modeOf(flush)))
        , m_layout(layout)
    {
        m_writer->setLayout(layout == RecordSink::Layout::AddressLines
                ? RecordWriter::Layout::AddressLines
                : RecordWriter::Layout::Record);
    }
    RecordAdapter(std::string &out, RecordSink::Layout layout)
        : m_found(std::make_unique<FoundList>())
        , m_out(&out)
        , m_layout(layout)
    {
    }

    AddressSink &addressSink() override
    {
        return m_writer ? static_cast<AddressSink &>(*m_writer) : *m_found;
    }
    std::int64_t count() const override { return m_writer ? m_writer->count() : m_found->count(); }
    bool takesAddressLines() const override { return m_layout == RecordSink::Layout::AddressLines; }

    Error finish()
    {
        if (m_writer) {
            std::string error = m_writer->finish();
            if (!error.empty())
                return { ErrorCode::WriteFailed, {}, std::move(error) };
            return {};
        }
        m_out->assign(m_found->bytes());
        if (m_found->count() > 0 && m_layout == RecordSink::Layout::Record)
            m_out->append("\r\n");
        m_found->clear();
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
    std::unique_ptr<FoundList> m_found;
    std::string *m_out = nullptr;
    const RecordSink::Layout m_layout;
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

// The Error of a scan that ended with `reason` (empty when it read its input whole).
Error scanError(const std::string &path, const std::string &reason, Control *control)
{
    if (control && control->isCancelled())
        return { ErrorCode::Cancelled, path, platform::errorText(ECANCELED) };
    if (reason.empty())
        return {};
    return { ErrorCode::ReadFailed, path, reason };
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
    return scanError({}, tally.readError, control);
}

} // namespace

Error scanBytes(std::string_view bytes, const Settings &settings, Sink &sink, Control *control)
{
    return scanMemory(bytes, settings, sink, control, LineReader::ByteOrderMark::Drop);
}

Error scanText(std::u16string_view text, const Settings &settings, Sink &sink, Control *control)
{
    return scanMemory(encodeText(text), settings, sink, control, LineReader::ByteOrderMark::Keep);
}

Error scanFile(const std::string &path, const Settings &settings, Sink &sink, Control *control)
{
    const OpenedFile input = openRegularFile(path);
    if (input.failed())
        return { ErrorCode::OpenFailed, path, input.error };
    ScanControl *scanControl = controlOf(control);
    if (scanControl)
        scanControl->setTotalBytes(input.size);
    return scanError(path,
        ::scanFile(input.descriptor, settingsFor(settings, sink), sink.internal().addressSink(),
            scanControl),
        control);
}

Error scanDescriptor(int fileDescriptor, const Settings &settings, Sink &sink, Control *control)
{
    DescriptorDevice device(fileDescriptor);
    return scanError({},
        scanStream(
            device, settingsFor(settings, sink), sink.internal().addressSink(), controlOf(control)),
        control);
}

} // namespace skerrow
