#include "scanneroptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// The name the help and version texts give the program, whatever path it was started by.
QString programName()
{
    return QStringLiteral("skerrow-scan");
}

ParsedCommandLine usageError(const QString &reason)
{
    ParsedCommandLine result;
    result.action = ParsedCommandLine::Action::UsageError;
    result.text = reason;
    return result;
}

ParsedCommandLine showText(const QString &text)
{
    ParsedCommandLine result;
    result.action = ParsedCommandLine::Action::ShowText;
    result.text = text;
    return result;
}

// QCommandLineParser starts its usage line with the path the program was started by.
QString helpTextOf(const QCommandLineParser &parser)
{
    QString text = parser.helpText();
    const qsizetype usageEnd = text.indexOf(QLatin1String(" ["));
    const QString usage = QStringLiteral("Usage: ");
    if (text.startsWith(usage) && usageEnd > 0)
        text.replace(0, usageEnd, usage + programName());
    return text;
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Pulls e-mail addresses out of text. Each FILE (standard input when there is none, or "
        "for -) is one scan; for every scan that finds an address, one record is written to "
        "standard output as the addresses are found: the addresses, each followed by the "
        "separator, then CR LF.\n"
        "Exit status: 0 when an address was found, 1 when none was, 2 on any error."));
    // Built here rather than by addHelpOption(), which would also offer Qt's own options.
    const QCommandLineOption help(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help."));
    const QCommandLineOption version(
        { QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("Show the version."));
    const QCommandLineOption splitBy(QStringLiteral("split-by"),
        QStringLiteral("Cut lines into tokens at TEXT (default: one space)."),
        QStringLiteral("TEXT"));
    const QCommandLineOption separator(QStringLiteral("separator"),
        QStringLiteral("Write TEXT after each address (default: %1).")
            .arg(ScanSettings().separator),
        QStringLiteral("TEXT"));
    const QCommandLineOption straightDown(QStringLiteral("straight-down"),
        QStringLiteral("Write each address on a line of its own (CR LF after each); not with "
                       "--separator."));
    const QCommandLineOption withFileName({ QStringLiteral("H"), QStringLiteral("with-filename") },
        QStringLiteral("Start each record (or count) with the name of its input and a colon; "
                       "standard input is called (standard input)."));
    const QCommandLineOption noFileName(QStringLiteral("no-filename"),
        QStringLiteral("Show no names, also with -r (the last of -H and --no-filename counts)."));
    const QCommandLineOption count({ QStringLiteral("c"), QStringLiteral("count") },
        QStringLiteral("Instead of records, write the number of addresses of each scan on a "
                       "line of its own, 0 included."));
    const QCommandLineOption recursive({ QStringLiteral("r"), QStringLiteral("recursive") },
        QStringLiteral("Scan every regular file under each FILE that is a folder, in byte order "
                       "of the names, not following links met on the way; shows names."));
    const QCommandLineOption lineBuffered(QStringLiteral("line-buffered"),
        QStringLiteral("Write out the addresses of each input line as soon as the line is read "
                       "(done anyway when standard output is a terminal)."));
    parser.addOptions({ help, version, splitBy, separator, straightDown, withFileName, noFileName,
        count, recursive, lineBuffered });
    // --whole: each address as it stands in the text, in place of the shortened form.
    const QCommandLineOption whole(QStringLiteral("whole"),
        QStringLiteral("Write each address whole, as it stands in the text (the HTML standard's "
                       "valid e-mail address, with a dot in the domain), instead of the "
                       "shortened form; not with --split-by."));
    parser.addOption(whole);
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("Files to scan; - is standard input."), QStringLiteral("[FILE...]"));

    if (!parser.parse(arguments))
        return usageError(parser.errorText() + QLatin1String(" (--help lists the options)"));
    if (parser.isSet(help))
        return showText(helpTextOf(parser));
    if (parser.isSet(version))
        return showText(programName() + u' ' + QCoreApplication::applicationVersion() + u'\n');
    if (parser.isSet(straightDown) && parser.isSet(separator))
        return usageError(QStringLiteral(
            "--straight-down ends each address with CR LF, and --separator cannot be given "
            "with it"));

    if (parser.isSet(whole) && parser.isSet(splitBy))
        return usageError(QStringLiteral(
            "--whole finds addresses without cutting lines into tokens, and --split-by cannot "
            "be given with it"));

    ParsedCommandLine result;
    ScannerOptions &options = result.options;
    if (parser.isSet(whole))
        options.settings.addressForm = AddressForm::Whole;
    if (parser.isSet(splitBy))
        options.settings.splitText = parser.value(splitBy);
    if (parser.isSet(separator))
        options.settings.separator = parser.value(separator);
    if (parser.isSet(straightDown))
        options.settings.addressEnd = AddressEnd::LineBreak;
    if (parser.isSet(count))
        options.report = Report::Counts;
    if (parser.isSet(lineBuffered))
        options.flush = OutputFlush::EveryLine;
    if (parser.isSet(recursive)) {
        options.recursion = Recursion::WalkFolders;
        options.fileNames = FileNames::Shown;
    }
    // As with grep, the last of -H and --no-filename decides.
    const QStringList given = parser.optionNames();
    for (const QString &name : given) {
        if (withFileName.names().contains(name))
            options.fileNames = FileNames::Shown;
        else if (noFileName.names().contains(name))
            options.fileNames = FileNames::Hidden;
    }
    options.files = parser.positionalArguments();
    if (options.files.isEmpty())
        options.files.append(QStringLiteral("-"));
    return result;
}
