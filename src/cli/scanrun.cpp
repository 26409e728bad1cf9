#include "scanrun.h"

#include "addresscounter.h"
#include "descriptordevice.h"
#include "filescan.h"
#include "recordwriter.h"
#include "scanahead.h"
#include "scaninputs.h"

#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How one scan went.
struct ScanEnd
{
    qint64 count = 0;
    QString inputError; // the input could not be opened, or failed part-way
    QString outputError; // standard output could not be written
};

// How reading an input went.
struct InputRead
{
    bool opened = false;
    QString error; // why it could not be opened, or why it failed part-way
};

InputRead cannotOpen(const QString &reason)
{
    return { false, reason };
}

// Scans `input` into `sink` on this thread, or on every processor for a large regular file. A FIFO
// is opened the usual, blocking way, and read once a writer comes, as any filter reads one.
InputRead scanInput(const ScanInput &input, const ScanSettings &settings, AddressSink &sink)
{
    if (input.kind == ScanInput::Kind::StandardInput) {
        DescriptorDevice device(STDIN_FILENO);
        return { true, scanStream(device, settings, sink) };
    }
    // Opened here rather than by QFile, which warns on its own about an empty name.
    const int descriptor = ::open(input.path.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return cannotOpen(qt_error_string(errno));
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(descriptor);
        return cannotOpen(qt_error_string(error));
    }
    if (!S_ISREG(status.st_mode)) {
        DescriptorDevice device(descriptor);
        const InputRead read { true, scanStream(device, settings, sink) };
        ::close(descriptor);
        return read;
    }
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered,
            QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return cannotOpen(file.errorString());
    }
    return { true, scanFile(file, settings, sink) };
}

QString writeCount(const QByteArray &leader, qint64 count)
{
    QFile output;
    const QByteArray line = leader + QByteArray::number(count) + '\n';
    if (!output.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered)
        || output.write(line) != line.size())
        return output.errorString();
    return {};
}

// Scans `input` here, writing its record as the addresses are found.
ScanEnd scanHere(const ScanInput &input, const ScannerOptions &options, const QByteArray &leader)
{
    ScanEnd end;
    if (options.report == Report::Counts) {
        AddressCounter counter;
        const InputRead read = scanInput(input, options.settings, counter);
        end.inputError = read.error;
        end.count = counter.count();
        // As with grep -c: an input that could not be opened has no count, one that failed
        // part-way has the count of what was read.
        if (read.opened)
            end.outputError = writeCount(leader, end.count);
        return end;
    }
    RecordWriter writer(STDOUT_FILENO,
        options.flush == OutputFlush::EveryLine ? RecordWriter::Mode::LineByLine
                                                : RecordWriter::Mode::Streaming);
    writer.setLeader(leader);
    end.inputError = scanInput(input, options.settings, writer).error;
    end.count = writer.count();
    // Also after a failure part-way: what was written stays, and the CR LF ends it.
    end.outputError = writer.finish();
    return end;
}

// Writes out what the scan ahead found for an input.
ScanEnd writeScannedAhead(
    const ScannedAhead &scanned, const ScannerOptions &options, const QByteArray &leader)
{
    ScanEnd end;
    end.count = scanned.count;
    end.inputError = scanned.readError;
    if (options.report == Report::Counts)
        end.outputError = writeCount(leader, end.count);
    else if (end.count > 0) {
        // Through the writer the other scans use, so that the bytes are the same.
        RecordWriter writer(STDOUT_FILENO, RecordWriter::Mode::Streaming);
        writer.setLeader(leader);
        writer.take(scanned.addresses, end.count);
        end.outputError = writer.finish();
    }
    return end;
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

} // namespace

void complain(QByteArrayView what, const QString &reason)
{
    const QByteArray line = "skerrow-scan: " + what.toByteArray() + ": " + reason.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

ExitStatus runScans(const ScannerOptions &options)
{
    const QList<ScanInput> inputs = scanInputsOf(options.files, options.recursion);
    // A reader at a terminal sees each line's addresses as soon as they are found.
    ScannerOptions effective = options;
    if (::isatty(STDOUT_FILENO))
        effective.flush = OutputFlush::EveryLine;
    widenOutputPipe();
    // One input has nothing to scan ahead of the writer, and one processor no core to spare.
    std::optional<ScanAhead> ahead;
    if (inputs.size() > 1 && QThread::idealThreadCount() > 1)
        ahead.emplace(inputs, effective);

    bool anyFound = false;
    bool anyTrouble = false;
    for (const ScanInput &input : inputs) {
        const ScannedAhead scanned = ahead ? ahead->takeNext() : ScannedAhead();
        if (input.kind == ScanInput::Kind::Unreadable) {
            complain(input.shownName, input.problem);
            anyTrouble = true;
            continue;
        }
        const QByteArray leader
            = effective.fileNames == FileNames::Shown ? input.shownName + ':' : QByteArray();
        const ScanEnd end = scanned.done ? writeScannedAhead(scanned, effective, leader)
                                         : scanHere(input, effective, leader);
        anyFound = anyFound || end.count > 0;
        if (!end.inputError.isEmpty()) {
            complain(input.shownName, end.inputError);
            anyTrouble = true;
        }
        if (!end.outputError.isEmpty()) {
            complain("standard output", end.outputError);
            return Trouble;
        }
    }
    if (anyTrouble)
        return Trouble;
    return anyFound ? Found : NoneFound;
}
