#include "scanneroptions.h"

#include "textconversion.h"

#include <algorithm>
#include <cassert>
#include <getopt.h>

namespace {

// The name the help and version texts give the program, whatever path it was started by.
const std::string ProgramName = "skerrow-scan";

// Ends every usage error that the help would have avoided.
const std::string SeeTheHelp = " (--help lists the options)";

// ScanSettings holds its texts as 16-bit units; these two are the only functions here that
// know their type.

// An argument is decoded as it stands: a U+FEFF at its start is a character like any other,
// so that a split text of U+FEFF alone is that character, not empty.
std::u16string settingsTextOf(const std::string &utf8)
{
    return decodeText(utf8);
}

std::string utf8Of(const std::u16string &text)
{
    return encodeText(text);
}

// What the options given come to. They are applied one by one in the order given, so that of
// -H and -h, of -I and -a, or of two --split-by, the last one counts.
struct Choices
{
    ScannerOptions options;
    bool helpAsked = false;
    bool versionAsked = false;
};

using Apply = void (*)(Choices &, const std::string &value);

// The usage error for an option given together with any of the options (by long name) in
// `with`.
struct Conflict
{
    std::vector<std::string> with;
    std::string reason;
};

// One option: what it is called, whether it takes a value, its line of the help, what it sets
// and what it cannot be given with. The getopt_long array, the short options, the help and the
// checks are all read from the table of these rows.
struct OptionRow
{
    char letter; // the short name; 0 for none
    std::vector<std::string> longNames;
    const char *valueName; // what the help calls the option's value; null when it takes none
    std::string help;
    // What the option sets; null for grep's options that select or show lines by a pattern.
    // skerrow-scan has no pattern and no lines to select, so each of them is refused by name,
    // and left out of the help, rather than taken and ignored, which would let a script
    // written for grep run on and do something else.
    Apply apply;
    Conflict conflict; // no option in `with`: none

    bool refused() const { return apply == nullptr; }
};

const char *const NoValue = nullptr;

// As with grep: -q outdoes every other output, then -l and -L (the last of them, as an output
// replaces one of the same precedence given before it), then -c, then -o.
int precedence(Report report)
{
    switch (report) {
    case Report::Records:
        break;
    case Report::AddressLines:
        return 1;
    case Report::Counts:
        return 2;
    case Report::NamesWithAddresses:
    case Report::NamesWithoutAddresses:
        return 3;
    case Report::Nothing:
        return 4;
    }
    return 0;
}

void choose(Report report, ScannerOptions &options)
{
    if (precedence(report) >= precedence(options.report))
        options.report = report;
}

OptionRow grepOption(char letter, std::vector<std::string> longNames = {})
{
    return { letter, std::move(longNames), NoValue, {}, nullptr, {} };
}

const std::vector<OptionRow> &optionTable()
{
    // In the order of the help. -h is grep's --no-filename, so --help has no short name.
    static const std::vector<OptionRow> table {
        { 0, { "help" }, NoValue, "Show this help.",
            [](Choices &choices, const std::string &) { choices.helpAsked = true; }, {} },
        { 'V', { "version" }, NoValue, "Show the version.",
            [](Choices &choices, const std::string &) { choices.versionAsked = true; }, {} },
        { 0, { "split-by" }, "TEXT", "Cut lines into tokens at TEXT (default: one space).",
            [](Choices &choices, const std::string &value) {
                choices.options.settings.splitText = settingsTextOf(value);
            },
            {} },
        { 0, { "separator" }, "TEXT",
            "Write TEXT after each address (default: " + utf8Of(ScanSettings().separator) + ").",
            [](Choices &choices, const std::string &value) {
                choices.options.settings.separator = settingsTextOf(value);
            },
            {} },
        { 0, { "straight-down" }, NoValue,
            "Write each address on a line of its own (CR LF after each), in the record; not "
            "with --separator.",
            [](Choices &choices, const std::string &) {
                choices.options.settings.addressEnd = AddressEnd::LineBreak;
            },
            { { "separator" },
                "--straight-down ends each address with CR LF, and --separator cannot be given "
                "with it" } },
        { 'o', { "only-matching" }, NoValue,
            "Write each address on a line of its own, ended by LF alone, with no separator and "
            "no record end: for pipelines. Not with --separator or --straight-down.",
            [](Choices &choices, const std::string &) {
                choose(Report::AddressLines, choices.options);
            },
            { { "separator", "straight-down" },
                "-o ends each address with LF alone, and neither --separator nor "
                "--straight-down can be given with it" } },
        { 0, { "whole" }, NoValue,
            "Write each address whole, as it stands in the text (the HTML standard's valid "
            "e-mail address, with a dot in the domain), instead of the shortened form; not with "
            "--split-by.",
            [](Choices &choices, const std::string &) {
                choices.options.settings.addressForm = AddressForm::Whole;
            },
            { { "split-by" },
                "--whole finds addresses without cutting lines into tokens, and --split-by "
                "cannot be given with it" } },
        { 'H', { "with-filename" }, NoValue,
            "Start each record, count or address line with the name of its input and a colon; "
            "standard input is called (standard input).",
            [](Choices &choices, const std::string &) {
                choices.options.fileNames = FileNames::Shown;
            },
            {} },
        { 'h', { "no-filename" }, NoValue,
            "Show no names (the last of -H and -h counts). Without either, counts and address "
            "lines show names for several FILEs or a folder walked with -r, and records show "
            "none.",
            [](Choices &choices, const std::string &) {
                choices.options.fileNames = FileNames::Hidden;
            },
            {} },
        { 'c', { "count" }, NoValue,
            "Instead of records, write the number of addresses of each scan on a line of its "
            "own, 0 included.",
            [](Choices &choices, const std::string &) { choose(Report::Counts, choices.options); },
            {} },
        { 'l', { "files-with-matches" }, NoValue,
            "Write only the name of each input that holds an address, each on a line of its "
            "own; an input is read up to its first address.",
            [](Choices &choices, const std::string &) {
                choose(Report::NamesWithAddresses, choices.options);
            },
            {} },
        { 'L', { "files-without-match" }, NoValue,
            "Write only the name of each input that holds no address.",
            [](Choices &choices, const std::string &) {
                choose(Report::NamesWithoutAddresses, choices.options);
            },
            {} },
        { 'q', { "quiet", "silent" }, NoValue,
            "Write nothing, and end with status 0 at the first address found, even after an "
            "error.",
            [](Choices &choices, const std::string &) { choose(Report::Nothing, choices.options); },
            {} },
        { 's', { "no-messages" }, NoValue,
            "Write no message about inputs that are missing or cannot be read; the exit status "
            "still tells.",
            [](Choices &choices, const std::string &) { choices.options.quietAboutFiles = true; },
            {} },
        { 'Z', { "null" }, NoValue,
            "Write a NUL byte after each name, in place of the colon (or of the LF with -l and "
            "-L).",
            [](Choices &choices, const std::string &) { choices.options.nullAfterNames = true; },
            {} },
        { 'r', { "recursive" }, NoValue,
            "Scan every regular file under each FILE that is a folder (the working folder when "
            "there is no FILE), in byte order of the names, not following links met on the way.",
            [](Choices &choices, const std::string &) {
                choices.options.recursion = Recursion::WalkFolders;
            },
            {} },
        { 0, { "include" }, "GLOB",
            "Scan only files whose name matches GLOB (a shell wildcard); with --exclude, the "
            "last that matches decides.",
            [](Choices &choices, const std::string &value) {
                choices.options.nameFilters.push_back({ true, value });
            },
            {} },
        { 0, { "exclude" }, "GLOB", "Pass over files whose name matches GLOB.",
            [](Choices &choices, const std::string &value) {
                choices.options.nameFilters.push_back({ false, value });
            },
            {} },
        { 0, { "exclude-dir" }, "GLOB", "With -r, pass over folders whose name matches GLOB.",
            [](Choices &choices, const std::string &value) {
                choices.options.excludedFolders.push_back(value);
            },
            {} },
        { 'I', {}, NoValue,
            "Take an input whose first block holds a NUL byte for binary, holding no address, "
            "and read no further.",
            [](Choices &choices, const std::string &) {
                choices.options.binaryFiles = BinaryFiles::Skipped;
            },
            {} },
        { 'a', { "text" }, NoValue,
            "Scan every input as text, binary or not (the default; the last of -I and -a "
            "counts).",
            [](Choices &choices, const std::string &) {
                choices.options.binaryFiles = BinaryFiles::ScannedAsText;
            },
            {} },
        { 0, { "line-buffered" }, NoValue,
            "Write out the addresses of each input line as soon as the line is read (done "
            "anyway when standard output is a terminal).",
            [](Choices &choices, const std::string &) {
                choices.options.flush = OutputFlush::EveryLine;
            },
            {} },
        // grep's options that select or show lines by a pattern, each known by its name so
        // that the usage error can name it. They take no value here: "-e PATTERN" is refused
        // at -e, whatever follows.
        grepOption('v', { "invert-match" }),
        grepOption('i', { "ignore-case" }),
        grepOption(0, { "no-ignore-case" }),
        grepOption('y'),
        grepOption('w', { "word-regexp" }),
        grepOption('x', { "line-regexp" }),
        grepOption('e', { "regexp" }),
        grepOption('f', { "file" }),
        grepOption('F', { "fixed-strings" }),
        grepOption('E', { "extended-regexp" }),
        grepOption('G', { "basic-regexp" }),
        grepOption('P', { "perl-regexp" }),
        grepOption('n', { "line-number" }),
        grepOption('b', { "byte-offset" }),
        grepOption('m', { "max-count" }),
        grepOption('A', { "after-context" }),
        grepOption('B', { "before-context" }),
        grepOption('C', { "context" }),
        grepOption('z', { "null-data" }),
        grepOption('R', { "dereference-recursive" }),
        grepOption('U', { "binary" }),
        grepOption('T', { "initial-tab" }),
        grepOption(0, { "color", "colour" }),
        grepOption(0, { "binary-files" }),
        grepOption('d', { "directories" }),
        grepOption('D', { "devices" }),
        grepOption(0, { "label" }),
    };
    return table;
}

// What getopt_long returns for a row: its letter, or for a row without one a number past
// every character.
constexpr int FirstValueWithoutLetter = 256;

int valueOf(const OptionRow &row)
{
    const std::vector<OptionRow> &table = optionTable();
    return row.letter != 0 ? row.letter : FirstValueWithoutLetter + int(&row - table.data());
}

// The row that getopt_long returned `value` for; null for none.
const OptionRow *rowOf(int value)
{
    const std::vector<OptionRow> &table = optionTable();
    if (value >= FirstValueWithoutLetter)
        return value - FirstValueWithoutLetter < int(table.size())
            ? &table[size_t(value - FirstValueWithoutLetter)]
            : nullptr;
    const auto row = std::find_if(table.cbegin(), table.cend(),
        [value](const OptionRow &candidate) { return candidate.letter == value; });
    return value != 0 && row != table.cend() ? &*row : nullptr;
}

const OptionRow &rowNamed(const std::string &longName)
{
    const std::vector<OptionRow> &table = optionTable();
    const auto row = std::find_if(table.cbegin(), table.cend(), [&longName](const OptionRow &row) {
        return std::find(row.longNames.cbegin(), row.longNames.cend(), longName)
            != row.longNames.cend();
    });
    assert(row != table.cend());
    return *row;
}

// The short options as getopt_long takes them. The leading '-' hands each FILE back in its
// place among the options (so that options may follow the FILEs, as with GNU grep, and
// whatever POSIXLY_CORRECT says); the ':' has a missing value reported apart from an unknown
// option.
std::string shortOptions()
{
    std::string options = "-:";
    for (const OptionRow &row : optionTable()) {
        if (row.letter == 0)
            continue;
        options += row.letter;
        if (row.valueName)
            options += ':';
    }
    return options;
}

// The long options as getopt_long takes them, ended by a row of zeros. The names of a row
// share its value, so that the beginning of two names of one row (--col for --color and
// --colour) is no ambiguity.
std::vector<option> longOptions()
{
    std::vector<option> options;
    for (const OptionRow &row : optionTable()) {
        for (const std::string &name : row.longNames)
            options.push_back({ name.c_str(), row.valueName ? required_argument : no_argument,
                nullptr, valueOf(row) });
    }
    options.push_back({ nullptr, 0, nullptr, 0 });
    return options;
}

bool startsWith(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The name of an argument "--NAME" or "--NAME=VALUE".
std::string longNameIn(const std::string &argument)
{
    return argument.substr(2, argument.find('=') - 2);
}

// The long name of `row` that the argument "--NAME[=VALUE]" stands for, as a message writes
// it: NAME may be the beginning of it.
std::string longNameGiven(const OptionRow &row, const std::string &argument)
{
    const std::string given = longNameIn(argument);
    const auto exact = std::find(row.longNames.cbegin(), row.longNames.cend(), given);
    if (exact != row.longNames.cend())
        return "--" + *exact;
    for (const std::string &name : row.longNames) {
        if (startsWith(name, given))
            return "--" + name;
    }
    return "--" + given;
}

// An option as given, and its value.
struct GivenOption
{
    const OptionRow *row;
    std::string spelling; // as a message names it: "-v", "--invert-match"
    std::string value;
};

// The arguments sorted out, before any of them is checked against another.
struct Reading
{
    std::vector<GivenOption> options; // in the order given
    std::vector<std::string> operands; // the FILEs, in the order given
    // The last argument that could not be taken (a value missing or where none is taken, or a
    // name that begins several), and why.
    std::string argumentError;
    std::vector<std::string> unknownNames; // without their dashes: "bogus", "k"
};

// Why a long option that getopt_long did not know was refused: its name begins the names of
// several options, or of none.
void refuseLongOption(const std::string &argument, Reading &reading)
{
    const std::string given = longNameIn(argument);
    std::vector<std::string> candidates;
    const OptionRow *firstRow = nullptr;
    bool severalRows = false;
    for (const OptionRow &row : optionTable()) {
        for (const std::string &name : row.longNames) {
            if (given.empty() || !startsWith(name, given))
                continue;
            candidates.push_back("--" + name);
            severalRows = severalRows || (firstRow && firstRow != &row);
            firstRow = &row;
        }
    }
    if (!severalRows) {
        reading.unknownNames.push_back(given);
        return;
    }
    std::string list;
    for (size_t index = 0; index < candidates.size(); ++index) {
        if (index > 0)
            list += index + 1 == candidates.size() ? " or " : ", ";
        list += candidates[index];
    }
    reading.argumentError = "Ambiguous option '--" + given + "': it could be " + list + ".";
}

Reading readArguments(const std::vector<std::string> &arguments)
{
    static const std::string shortNames = shortOptions();
    static const std::vector<option> longNames = longOptions();
    // getopt_long takes its vector as writable; in the order kept here it moves nothing.
    std::vector<std::string> copies = arguments;
    std::vector<char *> argv;
    for (std::string &argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = int(arguments.size());

    Reading reading;
    // getopt_long keeps its place in globals: 0 starts it afresh. It writes no message of its
    // own: each is written here, in the words of the other usage errors.
    optind = 0;
    opterr = 0;
    for (;;) {
        int longIndex = -1;
        const int found
            = ::getopt_long(argc, argv.data(), shortNames.c_str(), longNames.data(), &longIndex);
        if (found == -1)
            break;
        if (found == 1) { // a FILE
            reading.operands.emplace_back(optarg);
            continue;
        }
        if (found != '?' && found != ':') {
            reading.options.push_back({ rowOf(found),
                longIndex >= 0 ? "--" + std::string(longNames[size_t(longIndex)].name)
                               : std::string { '-', char(found) },
                optarg ? optarg : "" });
            continue;
        }
        // A long option that failed was the whole of the argument before `optind`.
        const std::string lastArgument = argv[size_t(optind - 1)];
        if (found == ':') {
            const OptionRow &row = *rowOf(optopt);
            reading.argumentError = "Missing value after '"
                + (startsWith(lastArgument, "--") ? longNameGiven(row, lastArgument)
                                                  : std::string { '-', row.letter })
                + "'.";
        } else if (optopt == 0) {
            refuseLongOption(lastArgument, reading);
        } else if (const OptionRow *row = rowOf(optopt)) {
            // A known option fails only as a long option with a value that it does not take.
            reading.argumentError
                = "Unexpected value after '" + longNameGiven(*row, lastArgument) + "'.";
        } else {
            reading.unknownNames.push_back(std::string(1, char(optopt)));
        }
    }
    // What follows "--".
    for (int index = optind; index < argc; ++index)
        reading.operands.push_back(arguments[size_t(index)]);
    return reading;
}

// The help's columns: the names of each option, and its help wrapped to fit 79 columns, laid
// out as Qt's own option parser lays out a help, so that the text is the one the manual page
// and its readers know. A line of the help holds what fits of the rest of it up to a space;
// the first line holds one character less than the following ones.
std::string helpRow(const std::string &names, size_t namesWidth, const std::string &help)
{
    const size_t indent = 2;
    const size_t firstWidth = 79 - (indent + namesWidth + 1);
    std::string text;
    std::string_view rest = help;
    bool first = true;
    while (!rest.empty()) {
        const size_t width = first ? firstWidth : firstWidth + 1;
        size_t end = rest.size();
        size_t next = end;
        if (rest.size() > width) {
            const size_t space = rest.rfind(' ', width);
            end = space == std::string_view::npos ? width : space;
            next = space == std::string_view::npos ? width : space + 1;
        }
        std::string column = first ? names : std::string();
        column.resize(namesWidth, ' ');
        text += std::string(indent, ' ') + column + ' ' + std::string(rest.substr(0, end)) + '\n';
        rest.remove_prefix(next);
        first = false;
    }
    return text;
}

// "-c, --count", "--split-by <TEXT>"
std::string namesOf(const OptionRow &row)
{
    std::string names;
    if (row.letter != 0)
        names = std::string { '-', row.letter };
    for (const std::string &name : row.longNames)
        names += (names.empty() ? "--" : ", --") + name;
    if (row.valueName)
        names += " <" + std::string(row.valueName) + '>';
    return names;
}

std::string helpText()
{
    const std::string file = "FILE";
    size_t namesWidth = file.size();
    for (const OptionRow &row : optionTable()) {
        if (!row.refused())
            namesWidth = std::max(namesWidth, namesOf(row).size());
    }
    // At least one space between the columns.
    namesWidth = std::min<size_t>(namesWidth + 1, 50);

    std::string text = "Usage: " + ProgramName
        + " [options] [FILE...]\n"
          "Pulls e-mail addresses out of text. Each FILE (standard input when there is none, or "
          "for -) is one scan; for every scan that finds an address, one record is written to "
          "standard output as the addresses are found: the addresses, each followed by the "
          "separator, then CR LF. With -o, each address is a line of its own instead.\n"
          "Exit status: 0 when an address was found, 1 when none was, 2 on any error (with -q, "
          "0 as soon as an address is found).\n"
          "\n"
          "Options:\n";
    for (const OptionRow &row : optionTable()) {
        if (!row.refused())
            text += helpRow(namesOf(row), namesWidth, row.help);
    }
    text += "\nArguments:\n" + helpRow(file, namesWidth, "Files to scan; - is standard input.");
    return text;
}

ParsedCommandLine usageError(const std::string &reason)
{
    ParsedCommandLine result;
    result.action = ParsedCommandLine::Action::UsageError;
    result.text = reason;
    return result;
}

ParsedCommandLine showText(const std::string &text)
{
    ParsedCommandLine result;
    result.action = ParsedCommandLine::Action::ShowText;
    result.text = text;
    return result;
}

std::string unknownOptionsError(const std::vector<std::string> &names)
{
    if (names.size() == 1)
        return "Unknown option '" + names.front() + "'.";
    std::string error = "Unknown options: ";
    for (size_t index = 0; index < names.size(); ++index)
        error += (index > 0 ? ", " : "") + names[index];
    return error + '.';
}

} // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string> &arguments)
{
    const Reading reading = readArguments(arguments);
    if (!reading.argumentError.empty())
        return usageError(reading.argumentError + SeeTheHelp);
    if (!reading.unknownNames.empty())
        return usageError(unknownOptionsError(reading.unknownNames) + SeeTheHelp);
    for (const GivenOption &given : reading.options) {
        if (given.row->refused())
            return usageError(given.spelling
                + " is a grep option that means nothing here: skerrow-scan has no pattern and "
                  "selects no lines"
                + SeeTheHelp);
    }

    Choices choices;
    for (const GivenOption &given : reading.options)
        given.row->apply(choices, given.value);
    if (choices.helpAsked)
        return showText(helpText());
    if (choices.versionAsked)
        return showText(ProgramName + ' ' + SKERROW_VERSION + '\n');
    const auto isGiven = [&reading](const OptionRow &row) {
        return std::any_of(reading.options.cbegin(), reading.options.cend(),
            [&row](const GivenOption &given) { return given.row == &row; });
    };
    // Of several conflicts, the first row of the table that has one names it.
    for (const OptionRow &row : optionTable()) {
        const std::vector<std::string> &with = row.conflict.with;
        if (isGiven(row) && std::any_of(with.cbegin(), with.cend(), [&](const std::string &name) {
                return isGiven(rowNamed(name));
            }))
            return usageError(row.conflict.reason);
    }

    ParsedCommandLine result;
    result.options = std::move(choices.options);
    if (result.options.report == Report::AddressLines)
        result.options.settings.addressEnd = AddressEnd::LineFeed;
    result.options.files = reading.operands;
    return result;
}
