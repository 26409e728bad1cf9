// filescan-record: runs the window's file scan over one FILE, with a results folder of its own,
// and prints the results file that the scan appended to. The benchmark compares this, byte for
// byte, with what skerrow-scan prints for the same file: one core, two front ends.

#include "filescan.h"
#include "harvestfiles.h"
#include "scansettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

// Turns one file scan into a byte stream and an exit status. The command line is parsed into
// ScanSettings, loadvariables scans FILE into a temporary folder, and only a Saved outcome leads
// on to copying the results file to standard output. The other outcomes return early with one of
// these values, and errors pass through complain on the way.
enum ExitStatus { Found = 0, NoneFound = 1, Trouble = 2 };

// Returns Trouble so that a caller can report and leave main in one statement.
int complain(const QString &what, const QString &reason)
{
    std::fprintf(stderr, "filescan-record: %s: %s\n", qUtf8Printable(what), qUtf8Printable(reason));
    return Trouble;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("filescan-record"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the window's file scan over FILE with a fresh results folder and prints the "
        "results file it wrote. Exit status as skerrow-scan's: 0 when an address was found, "
        "1 when none was, 2 on any error."));
    parser.addHelpOption();
    // Default-constructed settings supply the option defaults, so leaving an option out scans with
    // the core's own values.
    const ScanSettings defaults;
    const QString defaultSeparator = QString::fromStdU16String(defaults.separator);
    const QCommandLineOption splitBy(QStringLiteral("split-by"),
        QStringLiteral("The split text (default: one space)."), QStringLiteral("TEXT"),
        QString::fromStdU16String(defaults.splitText));
    const QCommandLineOption separator(QStringLiteral("separator"),
        QStringLiteral("The separator (default: %1).").arg(defaultSeparator),
        QStringLiteral("TEXT"), defaultSeparator);
    parser.addOptions({ splitBy, separator });
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The file to scan."));
    parser.process(app);
    // showHelp ends the process, so constFirst below has exactly one argument to take.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(Trouble);
    const QString searchfile = parser.positionalArguments().constFirst();

    // Starting empty, the folder makes the appended file hold this scan's record alone. The
    // destructor deletes it on every return from main, so the record must be read before then.
    const QTemporaryDir folder;
    if (!folder.isValid())
        return complain(QStringLiteral("temporary folder"), folder.errorString());

    ScanSettings settings;
    settings.splitText = parser.value(splitBy).toStdU16String();
    settings.separator = parser.value(separator).toStdU16String();
    // encodeName gives the path bytes the file system expects; decodeName reverses that for
    // messages.
    const ScanOutcome outcome = loadvariables(QFile::encodeName(searchfile).toStdString(), settings,
        QFile::encodeName(folder.path()).toStdString());
    switch (outcome.status) {
    case ScanOutcome::Status::NoFileChosen:
        return complain(QStringLiteral("FILE"), QStringLiteral("empty path"));
    case ScanOutcome::Status::NothingFound:
        return NoneFound;
    case ScanOutcome::Status::InputFailed:
    case ScanOutcome::Status::SaveFailed:
        return complain(QDir::toNativeSeparators(QFile::decodeName(outcome.path.c_str())),
            QString::fromStdString(outcome.errorString));
    case ScanOutcome::Status::Cancelled: // nothing here cancels
        return complain(QDir::toNativeSeparators(searchfile), QStringLiteral("cancelled"));
    case ScanOutcome::Status::Saved:
        break;
    }

    QFile results(QDir(folder.path()).filePath(QLatin1String(resultsFileName)));
    if (!results.open(QIODevice::ReadOnly))
        return complain(QDir::toNativeSeparators(results.fileName()), results.errorString());
    QFile out;
    // Unbuffered, so a failed write shows in write's return value below instead of at a later
    // flush.
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return complain(QStringLiteral("standard output"), out.errorString());
    const QByteArray record = results.readAll();
    // readAll cannot signal failure in its result, so the error is checked before anything is
    // printed; a partly read record never reaches the output.
    if (results.error() != QFileDevice::NoError)
        return complain(QDir::toNativeSeparators(results.fileName()), results.errorString());
    // For a 120-byte record, a return of 100 or -1 both end in Trouble.
    if (out.write(record) != record.size())
        return complain(QStringLiteral("standard output"), out.errorString());
    return Found;
}
