#pragma once

#include "scansettings.h"

#include <QString>
#include <QStringList>

// What the scanner writes for each scan.
enum class Report {
    Records, // the record of each scan that found an address
    Counts, // the number of addresses of every scan, on a line of its own
};

// Whether each record or count is preceded by the name of its input and a colon.
enum class FileNames { Hidden, Shown };

// When the scanner's output is written.
enum class OutputFlush {
    WhenFull, // through a buffer, written when it is full and at the end of each scan
    EveryLine, // also at the end of every input line that gave an address
};

// How FILE operands that are folders are taken.
enum class Recursion { None, WalkFolders };

// Everything the command line asks for, taken before any work is done.
struct ScannerOptions
{
    ScanSettings settings;
    QStringList files; // never empty: "-" stands for standard input
    Report report = Report::Records;
    FileNames fileNames = FileNames::Hidden;
    OutputFlush flush = OutputFlush::WhenFull;
    Recursion recursion = Recursion::None;
};

// What the command line comes to: the options to scan with, or a text to print and the exit
// status to end with at once (help, version or a usage error).
struct ParsedCommandLine
{
    enum class Action {
        Scan,
        ShowText, // print `text` on standard output and exit 0
        UsageError, // print `text` as the one line on standard error and exit 2
    };

    Action action = Action::Scan;
    ScannerOptions options;
    QString text;
};

// Reads `arguments` (the program's name first). Writes nothing and never exits: the caller
// does what the result says.
ParsedCommandLine parseCommandLine(const QStringList &arguments);
