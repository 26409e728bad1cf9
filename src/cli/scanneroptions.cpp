#include "scanneroptions.h"

#include <QCommandLineParser>
#include <QFile>

#include <optional>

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

// grep's options that select or show lines by a pattern. skerrow-scan has no pattern and no
// lines to select, so each of them is refused by name rather than taken and ignored, which
// would let a script written for grep run on and do something else.
QCommandLineOption grepOnlyOption()
{
    QCommandLineOption option({ QStringLiteral("v"), QStringLiteral("invert-match"),
        QStringLiteral("i"), QStringLiteral("ignore-case"), QStringLiteral("no-ignore-case"),
        QStringLiteral("y"), QStringLiteral("w"), QStringLiteral("word-regexp"),
        QStringLiteral("x"), QStringLiteral("line-regexp"), QStringLiteral("e"),
        QStringLiteral("regexp"), QStringLiteral("f"), QStringLiteral("file"), QStringLiteral("F"),
        QStringLiteral("fixed-strings"), QStringLiteral("E"), QStringLiteral("extended-regexp"),
        QStringLiteral("G"), QStringLiteral("basic-regexp"), QStringLiteral("P"),
        QStringLiteral("perl-regexp"), QStringLiteral("n"), QStringLiteral("line-number"),
        QStringLiteral("b"), QStringLiteral("byte-offset"), QStringLiteral("m"),
        QStringLiteral("max-count"), QStringLiteral("A"), QStringLiteral("after-context"),
        QStringLiteral("B"), QStringLiteral("before-context"), QStringLiteral("C"),
        QStringLiteral("context"), QStringLiteral("z"), QStringLiteral("null-data"),
        QStringLiteral("R"), QStringLiteral("dereference-recursive"), QStringLiteral("U"),
        QStringLiteral("binary"), QStringLiteral("T"), QStringLiteral("initial-tab"),
        QStringLiteral("color"), QStringLiteral("colour"), QStringLiteral("binary-files"),
        QStringLiteral("d"), QStringLiteral("directories"), QStringLiteral("D"),
        QStringLiteral("devices"), QStringLiteral("label") });
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

// How a name given on the command line is written back in a message: "-v" or "--invert-match".
QString asGiven(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Pulls e-mail addresses out of text. Each FILE (standard input when there is none, or "
        "for -) is one scan; for every scan that finds an address, one record is written to "
        "standard output as the addresses are found: the addresses, each followed by the "
        "separator, then CR LF. With -o, each address is a line of its own instead.\n"
        "Exit status: 0 when an address was found, 1 when none was, 2 on any error (with -q, "
        "0 as soon as an address is found)."));
    // Built here rather than by addHelpOption(), which would also offer Qt's own options; -h is
    // grep's --no-filename.
    const QCommandLineOption help(QStringLiteral("help"), QStringLiteral("Show this help."));
    const QCommandLineOption version(
        { QStringLiteral("V"), QStringLiteral("version") }, QStringLiteral("Show the version."));
    const QCommandLineOption splitBy(QStringLiteral("split-by"),
        QStringLiteral("Cut lines into tokens at TEXT (default: one space)."),
        QStringLiteral("TEXT"));
    const QCommandLineOption separator(QStringLiteral("separator"),
        QStringLiteral("Write TEXT after each address (default: %1).")
            .arg(QString::fromStdU16String(ScanSettings().separator)),
        QStringLiteral("TEXT"));
    const QCommandLineOption straightDown(QStringLiteral("straight-down"),
        QStringLiteral("Write each address on a line of its own (CR LF after each), in the "
                       "record; not with --separator."));
    const QCommandLineOption onlyMatching({ QStringLiteral("o"), QStringLiteral("only-matching") },
        QStringLiteral("Write each address on a line of its own, ended by LF alone, with no "
                       "separator and no record end: for pipelines. Not with --separator or "
                       "--straight-down."));
    const QCommandLineOption withFileName({ QStringLiteral("H"), QStringLiteral("with-filename") },
        QStringLiteral("Start each record, count or address line with the name of its input and "
                       "a colon; standard input is called (standard input)."));
    const QCommandLineOption noFileName({ QStringLiteral("h"), QStringLiteral("no-filename") },
        QStringLiteral("Show no names (the last of -H and -h counts). Without either, counts "
                       "and address lines show names for several FILEs or a folder walked "
                       "with -r, and records show none."));
    const QCommandLineOption count({ QStringLiteral("c"), QStringLiteral("count") },
        QStringLiteral("Instead of records, write the number of addresses of each scan on a "
                       "line of its own, 0 included."));
    const QCommandLineOption filesWith(
        { QStringLiteral("l"), QStringLiteral("files-with-matches") },
        QStringLiteral("Write only the name of each input that holds an address, each on a "
                       "line of its own; an input is read up to its first address."));
    const QCommandLineOption filesWithout(
        { QStringLiteral("L"), QStringLiteral("files-without-match") },
        QStringLiteral("Write only the name of each input that holds no address."));
    const QCommandLineOption quiet(
        { QStringLiteral("q"), QStringLiteral("quiet"), QStringLiteral("silent") },
        QStringLiteral("Write nothing, and end with status 0 at the first address found, even "
                       "after an error."));
    const QCommandLineOption noMessages({ QStringLiteral("s"), QStringLiteral("no-messages") },
        QStringLiteral("Write no message about inputs that are missing or cannot be read; the "
                       "exit status still tells."));
    const QCommandLineOption null({ QStringLiteral("Z"), QStringLiteral("null") },
        QStringLiteral("Write a NUL byte after each name, in place of the colon (or of the LF "
                       "with -l and -L)."));
    const QCommandLineOption recursive({ QStringLiteral("r"), QStringLiteral("recursive") },
        QStringLiteral("Scan every regular file under each FILE that is a folder (the working "
                       "folder when there is no FILE), in byte order of the names, not "
                       "following links met on the way."));
    const QCommandLineOption include(QStringLiteral("include"),
        QStringLiteral("Scan only files whose name matches GLOB (a shell wildcard); with "
                       "--exclude, the last that matches decides."),
        QStringLiteral("GLOB"));
    const QCommandLineOption exclude(QStringLiteral("exclude"),
        QStringLiteral("Pass over files whose name matches GLOB."), QStringLiteral("GLOB"));
    const QCommandLineOption excludeDir(QStringLiteral("exclude-dir"),
        QStringLiteral("With -r, pass over folders whose name matches GLOB."),
        QStringLiteral("GLOB"));
    const QCommandLineOption skipBinary(QStringLiteral("I"),
        QStringLiteral("Take an input whose first block holds a NUL byte for binary, holding no "
                       "address, and read no further."));
    const QCommandLineOption text({ QStringLiteral("a"), QStringLiteral("text") },
        QStringLiteral("Scan every input as text, binary or not (the default; the last of -I "
                       "and -a counts)."));
    const QCommandLineOption lineBuffered(QStringLiteral("line-buffered"),
        QStringLiteral("Write out the addresses of each input line as soon as the line is read "
                       "(done anyway when standard output is a terminal)."));
    const QCommandLineOption whole(QStringLiteral("whole"),
        QStringLiteral("Write each address whole, as it stands in the text (the HTML standard's "
                       "valid e-mail address, with a dot in the domain), instead of the "
                       "shortened form; not with --split-by."));
    const QCommandLineOption grepOnly = grepOnlyOption();
    parser.addOptions({ help, version, splitBy, separator, straightDown, onlyMatching, whole,
        withFileName, noFileName, count, filesWith, filesWithout, quiet, noMessages, null,
        recursive, include, exclude, excludeDir, skipBinary, text, lineBuffered, grepOnly });
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("Files to scan; - is standard input."), QStringLiteral("[FILE...]"));

    if (!parser.parse(arguments))
        return usageError(parser.errorText() + QLatin1String(" (--help lists the options)"));
    const QStringList given = parser.optionNames();
    for (const QString &name : given) {
        if (grepOnly.names().contains(name))
            return usageError(QStringLiteral("%1 is a grep option that means nothing here: "
                                             "skerrow-scan has no pattern and selects no lines "
                                             "(--help lists the options)")
                                  .arg(asGiven(name)));
    }
    if (parser.isSet(help))
        return showText(helpTextOf(parser));
    if (parser.isSet(version))
        return showText(programName() + u' ' + QStringLiteral(SKERROW_VERSION) + u'\n');
    if (parser.isSet(straightDown) && parser.isSet(separator))
        return usageError(QStringLiteral(
            "--straight-down ends each address with CR LF, and --separator cannot be given "
            "with it"));
    if (parser.isSet(onlyMatching) && (parser.isSet(straightDown) || parser.isSet(separator)))
        return usageError(QStringLiteral(
            "-o ends each address with LF alone, and neither --separator nor --straight-down "
            "can be given with it"));
    if (parser.isSet(whole) && parser.isSet(splitBy))
        return usageError(QStringLiteral(
            "--whole finds addresses without cutting lines into tokens, and --split-by cannot "
            "be given with it"));

    ParsedCommandLine result;
    ScannerOptions &options = result.options;
    if (parser.isSet(whole))
        options.settings.addressForm = AddressForm::Whole;
    if (parser.isSet(splitBy))
        options.settings.splitText = parser.value(splitBy).toStdU16String();
    if (parser.isSet(separator))
        options.settings.separator = parser.value(separator).toStdU16String();
    if (parser.isSet(straightDown))
        options.settings.addressEnd = AddressEnd::LineBreak;
    if (parser.isSet(lineBuffered))
        options.flush = OutputFlush::EveryLine;
    if (parser.isSet(recursive))
        options.recursion = Recursion::WalkFolders;
    options.nullAfterNames = parser.isSet(null);
    options.quietAboutFiles = parser.isSet(noMessages);

    // As with grep: -q outdoes every other output, then -l and -L (the last of them), then -c,
    // then -o. Of -H and -h, and of -I and -a, the last given decides.
    std::optional<Report> listing;
    int includes = 0;
    int excludes = 0;
    for (const QString &name : given) {
        if (withFileName.names().contains(name))
            options.fileNames = FileNames::Shown;
        else if (noFileName.names().contains(name))
            options.fileNames = FileNames::Hidden;
        else if (skipBinary.names().contains(name))
            options.binaryFiles = BinaryFiles::Skipped;
        else if (text.names().contains(name))
            options.binaryFiles = BinaryFiles::ScannedAsText;
        else if (filesWith.names().contains(name))
            listing = Report::NamesWithAddresses;
        else if (filesWithout.names().contains(name))
            listing = Report::NamesWithoutAddresses;
        else if (include.names().contains(name))
            options.nameFilters.append(
                { true, QFile::encodeName(parser.values(include)[includes++]) });
        else if (exclude.names().contains(name))
            options.nameFilters.append(
                { false, QFile::encodeName(parser.values(exclude)[excludes++]) });
    }
    for (const QString &pattern : parser.values(excludeDir))
        options.excludedFolders.append(QFile::encodeName(pattern));
    if (parser.isSet(quiet))
        options.report = Report::Nothing;
    else if (listing)
        options.report = *listing;
    else if (parser.isSet(count))
        options.report = Report::Counts;
    else if (parser.isSet(onlyMatching)) {
        options.report = Report::AddressLines;
        options.settings.addressEnd = AddressEnd::LineFeed;
    }
    options.files = parser.positionalArguments();
    return result;
}
