#include "scanrun.h"

#include "descriptorwrite.h"
#include "inputscan.h"
#include "platform.h"
#include "recordwriter.h"
#include "scaninputs.h"
#include "scanpool.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// How one input went, whoever scanned it.
struct ScanEnd
{
    InputScan scan;
    std::string outputError; // standard output could not be written
};

// What grep says of an input that is the file its matches are written to.
const char ReadsOwnOutput[] = "input file is also the output";

// An input that the writer opened for its own scan.
struct OpenedInput
{
    platform::FileDescriptor file; // none for standard input
    struct stat status = {}; // all zero where it could not be had
};

// Opens `input` for the writer's own scan. A FIFO named as FILE is opened the usual, blocking
// way, and read once a writer comes, as any filter reads one; a file found by a walk is opened
// only while it is still the regular file the walk found. Nothing, or why the input is not
// scanned.
std::optional<InputScan> openHere(
    const ScanInput &input, const InputScanner &scanner, OpenedInput &opened)
{
    InputScan refused;
    switch (input.kind) {
    case ScanInput::Kind::StandardInput:
        // Where standard input cannot even be looked at, reading it says what is wrong.
        if (::fstat(STDIN_FILENO, &opened.status) != 0)
            opened.status = {};
        break;
    case ScanInput::Kind::WalkedFile:
        refused.error = openWalkedFile(input, opened.file, opened.status);
        break;
    case ScanInput::Kind::File:
        opened.file.reset(::open(input.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!opened.file.isOpen() || ::fstat(opened.file.get(), &opened.status) != 0) {
            refused.error = platform::errorText(errno);
        } else if (S_ISDIR(opened.status.st_mode)) {
            // As grep reads it: an input that fails at its first read, having given nothing,
            // so that -c counts 0 for it and -L lists it.
            refused.opened = true;
            refused.error = platform::errorText(EISDIR);
        }
        break;
    case ScanInput::Kind::Unreadable:
        refused.error = input.problem;
        break;
    }
    if (refused.error.empty() && scanner.readsOwnOutput(opened.status))
        refused.error = ReadsOwnOutput;
    if (refused.error.empty())
        return std::nullopt;
    return refused;
}

// Scans what openHere() opened, on this thread or, for a large regular file, on every
// processor.
InputScan scanOpened(const OpenedInput &opened, InputScanner &scanner, AddressSink &sink,
    ScanControl *control = nullptr)
{
    if (!opened.file.isOpen())
        return scanner.scanStreaming(STDIN_FILENO, sink, control);
    if (S_ISREG(opened.status.st_mode))
        return scanner.scanRegularFile(opened.file, opened.status.st_size, sink, control);
    return scanner.scanStreaming(opened.file.get(), sink, control);
}

// The writer's own scan of `input`, writing its record or address lines as they are found.
ScanEnd scanHere(const ScanInput &input, const ScannerOptions &options, InputScanner &scanner,
    const std::string &leader)
{
    ScanEnd end;
    OpenedInput opened;
    if (std::optional<InputScan> refused = openHere(input, scanner, opened)) {
        end.scan = std::move(*refused);
        return end;
    }
    switch (options.report) {
    case Report::Records:
    case Report::AddressLines: {
        RecordWriter writer(STDOUT_FILENO,
            options.flush == OutputFlush::EveryLine ? RecordWriter::Mode::LineByLine
                                                    : RecordWriter::Mode::Streaming);
        writer.setLeader(leader);
        if (options.report == Report::AddressLines)
            writer.setLayout(RecordWriter::Layout::AddressLines);
        end.scan = scanOpened(opened, scanner, writer);
        end.scan.count = writer.count();
        // Also after a failure part-way: what was written stays, and the CR LF ends it.
        end.outputError = writer.finish();
        break;
    }
    case Report::Counts:
    case Report::NamesWithAddresses:
    case Report::NamesWithoutAddresses:
    case Report::Nothing:
        end.scan = scanForCount(options.report, [&](AddressSink &sink, ScanControl *control) {
            return scanOpened(opened, scanner, sink, control);
        });
        break;
    }
    return end;
}

// Writes out the record or address lines that the pool held for an input.
std::string writeHeldAddresses(
    const PooledScan &scanned, const ScannerOptions &options, const std::string &leader)
{
    if (scanned.scan.count == 0)
        return {};
    // Through the writer the writer's own scans use, so that the bytes are the same.
    RecordWriter writer(STDOUT_FILENO, RecordWriter::Mode::Streaming);
    writer.setLeader(leader);
    if (options.report == Report::AddressLines)
        writer.setLayout(RecordWriter::Layout::AddressLines);
    writer.take(scanned.addresses, scanned.scan.count);
    return writer.finish();
}

// The lines of the outputs that give one line per input (-c, -l, -L), gathered into writes of
// up to a pipe's size rather than one write per input, or written at once, line by line.
class InputLines
{
public:
    explicit InputLines(OutputFlush flush)
        : m_flush(flush)
    {
    }

    std::string append(const std::string &line)
    {
        m_pending.append(line);
        if (m_flush == OutputFlush::EveryLine || m_pending.size() >= 64 * 1024)
            return flush();
        return {};
    }
    std::string flush()
    {
        const std::string error = writeAll(STDOUT_FILENO, { m_pending });
        m_pending.clear();
        return error;
    }

private:
    const OutputFlush m_flush;
    std::string m_pending;
};

// What the outputs that are one line per input (-c, -l, -L) say of a scan, if anything.
std::string inputLineOf(const ScanEnd &end, const ScannerOptions &options, const ScanInput &input,
    const std::string &leader)
{
    std::string line;
    const char nameEnd = options.nullAfterNames ? '\0' : '\n';
    switch (options.report) {
    case Report::Counts:
        // As with grep -c: an input that could not be opened has no count, one that failed
        // part-way has the count of what was read.
        if (end.scan.opened)
            line = leader + std::to_string(end.scan.count) + '\n';
        break;
    case Report::NamesWithAddresses:
        if (end.scan.count > 0)
            line = input.shownName + nameEnd;
        break;
    case Report::NamesWithoutAddresses:
        // Also one that failed part-way, or a folder named as FILE, as grep lists them: no
        // address was found in it.
        if (end.scan.opened && end.scan.count == 0)
            line = input.shownName + nameEnd;
        break;
    case Report::Records:
    case Report::AddressLines:
    case Report::Nothing:
        break;
    }
    return line;
}

// A pipe holds 64 KiB unless its owner asks for more, and a scan writes its record far faster
// than most readers take it in: with so small a pipe the scan waits on its reader after nearly
// every write of 64 KiB, and the reader on the scan, each woken by the other in turn. A pipe
// of 1 MiB lets either run on while the other catches up; on address-dense text scanned on
// one thread, the waiting in a small pipe is a large share of the time. The pipe is only ever
// made larger, and where it cannot be (standard output is no pipe, or the user may not have
// more pipe memory) it stays as it was.
void widenOutputPipe()
{
    constexpr int wantedSize = 1 << 20;
    const int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (size > 0 && size < wantedSize)
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, wantedSize);
}

// Whether the output lines of `options` start with the name of their input.
bool namesShown(const ScannerOptions &options)
{
    switch (options.fileNames) {
    case FileNames::Shown:
        return true;
    case FileNames::Hidden:
        return false;
    case FileNames::ByCount:
        break;
    }
    // A record is the window's record, whole: it carries no name unless asked for.
    return options.report != Report::Records && namesShownByCount(options);
}

} // namespace

void complain(std::string_view what, std::string_view reason)
{
    std::string line = "skerrow-scan: ";
    line.append(what.data(), std::size_t(what.size()));
    line += ": ";
    line += reason;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// Writes what each input comes to, in order, and keeps the run's exit status.
class OutputOfInputs
{
public:
    explicit OutputOfInputs(const ScannerOptions &options)
        : m_options(options)
        , m_withNames(namesShown(options))
        , m_nameEnd(options.nullAfterNames ? '\0' : ':')
        , m_scanner(options)
        , m_inputLines(options.flush)
    {
    }

    // Writes what `input` comes to, scanning it here unless the pool did; the status to end the
    // run with at once, if any.
    std::optional<ExitStatus> write(const ScanInput &input, const PooledScan &pooled)
    {
        if (input.kind == ScanInput::Kind::Unreadable)
            return complainAbout(input, input.problem);
        const std::string leader = m_withNames ? input.shownName + m_nameEnd : std::string();
        ScanEnd end;
        if (pooled.done) {
            end.scan = pooled.scan;
            if (m_options.report == Report::Records || m_options.report == Report::AddressLines)
                end.outputError = writeHeldAddresses(pooled, m_options, leader);
        } else {
            end = scanHere(input, m_options, m_scanner, leader);
        }
        // -I: a binary input holds no address, whatever its first block gave.
        if (end.scan.binary)
            end.scan.count = 0;
        // The complaint comes where grep writes it: after what was written of this input, and
        // before the line that -c or -L writes for it.
        if (!end.scan.error.empty()) {
            if (const std::optional<ExitStatus> status = complainAbout(input, end.scan.error))
                return status;
        }
        if (end.outputError.empty())
            end.outputError = m_inputLines.append(inputLineOf(end, m_options, input, leader));
        m_anyFound = m_anyFound || end.scan.count > 0;
        if (!end.outputError.empty()) {
            complain("standard output", end.outputError);
            return Trouble;
        }
        // As grep -q: the first address ends the run, whatever went wrong before it.
        if (m_options.report == Report::Nothing && m_anyFound)
            return Found;
        return std::nullopt;
    }

    // The status once every input is written.
    ExitStatus finish()
    {
        const std::string outputError = m_inputLines.flush();
        if (!outputError.empty()) {
            complain("standard output", outputError);
            return Trouble;
        }
        if (m_anyTrouble)
            return Trouble;
        return m_anyFound ? Found : NoneFound;
    }

private:
    // Says what is wrong with `input`, unless -s keeps it quiet, once the lines held for the
    // inputs before it are written: with both streams going to one place (2>&1), its line
    // comes after theirs, as it does from grep. The status to end the run with at once, if
    // those lines cannot be written.
    std::optional<ExitStatus> complainAbout(const ScanInput &input, const std::string &problem)
    {
        m_anyTrouble = true;
        if (m_options.quietAboutFiles)
            return std::nullopt;
        const std::string outputError = m_inputLines.flush();
        if (!outputError.empty()) {
            complain("standard output", outputError);
            return Trouble;
        }
        complain(input.shownName, problem);
        return std::nullopt;
    }

    const ScannerOptions &m_options;
    const bool m_withNames;
    const char m_nameEnd;
    InputScanner m_scanner;
    InputLines m_inputLines;
    bool m_anyFound = false;
    bool m_anyTrouble = false;
};

// Scans the inputs as they are found, on every processor, and writes them in order.
ExitStatus runPooled(const ScannerOptions &options, int processors)
{
    OutputOfInputs output(options);
    // The writer scans too while it has nothing to write, so one thread fewer.
    ScanPool pool(options, std::max(processors - 1, 1));
    InputScanner writerScanner(options);
    std::thread finder([&options, &pool] {
        forEachScanInput(
            options, [&pool](ScanInput input) { return pool.append(std::move(input)); });
        pool.endInputs();
    });
    std::optional<ExitStatus> status;
    while (!status) {
        const std::optional<PooledInput> next = pool.takeNext(writerScanner);
        if (!next)
            break;
        status = output.write(next->input, next->scan);
    }
    pool.stop();
    finder.join();
    return status ? *status : output.finish();
}

} // namespace

ExitStatus runScans(const ScannerOptions &options)
{
    // A reader at a terminal sees each line's addresses as soon as they are found.
    ScannerOptions effective = options;
    if (::isatty(STDOUT_FILENO))
        effective.flush = OutputFlush::EveryLine;
    if (effective.report != Report::Nothing)
        widenOutputPipe();
    // One input has nothing to scan ahead of the writer, and one processor no core to spare.
    const int processors = platform::processorsAllowed();
    const bool severalInputs
        = effective.files.size() > 1 || effective.recursion == Recursion::WalkFolders;
    if (severalInputs && processors > 1)
        return runPooled(effective, processors);
    // Each input is scanned as it is found: a walk's folders stay open only while their files
    // wait.
    OutputOfInputs output(effective);
    std::optional<ExitStatus> status;
    forEachScanInput(effective, [&output, &status](const ScanInput &input) {
        status = output.write(input, PooledScan());
        return !status;
    });
    return status ? *status : output.finish();
}
