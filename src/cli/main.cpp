// skerrow-scan: the harvesting rules as a filter, for scripts and large batches. Every FILE is
// scanned with fresh state, exactly as the window's file scan would scan it, and each record
// (the collected addresses, then CR LF) goes to standard output instead of the results file.

#include "filescan.h"
#include "recordwriter.h"
#include "scansettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum ExitStatus { Found = 0, NoneFound = 1, Trouble = 2 };

struct Options
{
    ScanSettings settings;
    QStringList files;
};

// The arguments as text. QCoreApplication decodes each one as if it were a document of its
// own and drops a U+FEFF at its start, which here is a character like any other: a split text
// of U+FEFF alone would come out empty.
QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QStringDecoder(QStringConverter::System,
            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom)
                             .decode(QByteArrayView(argv[index])));
    return arguments;
}

Options parseOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Pulls e-mail addresses out of text. Each FILE (standard input when there is none, or "
        "for -) is one scan; for every scan that finds an address, one record is written to "
        "standard output: the addresses, each followed by the separator, then CR LF.\n"
        "Exit status: 0 when an address was found, 1 when none was, 2 on any error."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption splitBy(QStringLiteral("split-by"),
        QStringLiteral("Cut lines into tokens at TEXT (default: one space)."),
        QStringLiteral("TEXT"));
    const QCommandLineOption separator(QStringLiteral("separator"),
        QStringLiteral("Write TEXT after each address (default: %1).")
            .arg(ScanSettings().separator),
        QStringLiteral("TEXT"));
    const QCommandLineOption straightDown(QStringLiteral("straight-down"),
        QStringLiteral("Write each address on a line of its own."));
    parser.addOptions({ splitBy, separator, straightDown });
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("Files to scan; - is standard input."), QStringLiteral("[FILE...]"));
    parser.process(arguments);

    Options options;
    if (parser.isSet(splitBy))
        options.settings.splitText = parser.value(splitBy);
    if (parser.isSet(separator))
        options.settings.separator = parser.value(separator);
    if (parser.isSet(straightDown))
        options.settings.addressEnd = AddressEnd::LineBreak;
    options.files = parser.positionalArguments();
    if (options.files.isEmpty())
        options.files.append(QStringLiteral("-"));
    return options;
}

// A standard stream that the caller closed leaves its descriptor free, and the next file this
// program opens would take it: a record meant for standard output could then land in an
// input file or an internal descriptor. Holding each free one with /dev/null, opened the
// wrong way round, keeps it taken, and using the stream then fails with EBADF as it would
// have had it stayed closed.
void holdClosedStandardStreams()
{
    for (const int descriptor : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO }) {
        if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free descriptor, which is this one.
            ::open("/dev/null", descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        }
    }
}

// A reader that stops reading (`skerrow-scan big.txt | head`) ends the scanner by SIGPIPE,
// quietly, as it ends any filter. A parent may have left the signal ignored or blocked; then
// the write would fail with EPIPE and the scanner would complain about a pipe that was closed
// on purpose.
void dieQuietlyOnClosedPipe()
{
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
}

void complain(const QString &what, const QString &reason)
{
    std::fprintf(stderr, "skerrow-scan: %s: %s\n", qUtf8Printable(what), qUtf8Printable(reason));
}

} // namespace

int main(int argc, char *argv[])
{
    holdClosedStandardStreams();
    dieQuietlyOnClosedPipe();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("skerrow-scan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SKERROW_VERSION));
    const Options options = parseOptions(argumentsOf(argc, argv));

    bool anyFound = false;
    bool anyTrouble = false;
    for (const QString &name : options.files) {
        QFile input;
        const bool fromStandardInput = name == QLatin1String("-");
        const bool opened = fromStandardInput
            ? input.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered)
            : (input.setFileName(name), input.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        const QString shownName = fromStandardInput ? QStringLiteral("(standard input)") : name;
        if (!opened) {
            complain(shownName, input.errorString());
            anyTrouble = true;
            continue;
        }
        // The whole record is held until the scan has read all of its input.
        RecordWriter record(STDOUT_FILENO, RecordWriter::Mode::WholeRecord);
        const ScanTally tally = fromStandardInput ? scanStream(input, options.settings, record)
                                                  : scanFile(input, options.settings, record);
        input.close();
        if (tally.failed()) {
            // A scan that could not read all of its input has no record: a partial one would
            // look like a whole one downstream.
            record.discard();
            complain(shownName, tally.readError);
            anyTrouble = true;
            continue;
        }
        if (record.count() == 0)
            continue;
        anyFound = true;
        const QString error = record.finish();
        if (!error.isEmpty()) {
            complain(QStringLiteral("standard output"), error);
            return Trouble;
        }
    }
    if (anyTrouble)
        return Trouble;
    return anyFound ? Found : NoneFound;
}
