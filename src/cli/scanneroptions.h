#pragma once

#include "scansettings.h"

#include <string>
#include <vector>

// What the scanner writes for each scan.
enum class Report {
    Records, // the record of each scan that found an address
    AddressLines, // -o: each address on a line of its own, ended by LF
    Counts, // -c: the number of addresses of every scan, on a line of its own
    NamesWithAddresses, // -l: the name of each input that holds an address
    NamesWithoutAddresses, // -L: the name of each input that holds none
    Nothing, // -q: no output; the first address ends the run
};

// Whether output lines start with the name of their input. Unless told, grep's rule decides:
// names are shown for several inputs, or for a folder walked with -r, in the outputs that are
// lines (-o and -c); a record shows its name only when told.
enum class FileNames { ByCount, Shown, Hidden };

// When the scanner's output is written.
enum class OutputFlush {
    WhenFull, // through a buffer, written when it is full and at the end of each scan
    EveryLine, // also at the end of every input line that gave an address
};

// How FILE operands that are folders are taken.
enum class Recursion { None, WalkFolders };

// What is done with an input whose first block holds a NUL byte.
enum class BinaryFiles {
    ScannedAsText, // as with any other input
    Skipped, // -I: taken as holding no address, unread past its first block
};

// One --include or --exclude, in the order given: the last one whose pattern matches a file's
// name decides.
struct NameFilter
{
    bool include = false;
    std::string pattern; // a shell wildcard pattern, as fnmatch() takes it
};

// Everything the command line asks for, taken before any work is done.
struct ScannerOptions
{
    ScanSettings settings;
    // The FILE operands, "-" for standard input, as the bytes given: a name need not be UTF-8.
    // None stands for standard input, or with -r for the working folder, whose files are then
    // named without a leading "./".
    std::vector<std::string> files;
    Report report = Report::Records;
    FileNames fileNames = FileNames::ByCount;
    bool nullAfterNames = false; // -Z: a NUL byte follows each name, in place of ':' or LF
    bool quietAboutFiles = false; // -s: no messages about missing or unreadable inputs
    BinaryFiles binaryFiles = BinaryFiles::ScannedAsText;
    OutputFlush flush = OutputFlush::WhenFull;
    Recursion recursion = Recursion::None;
    std::vector<NameFilter> nameFilters;
    std::vector<std::string> excludedFolders; // --exclude-dir patterns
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
    std::string text; // UTF-8, but for the bytes of an argument that it quotes
};

// Reads `arguments`, the program's argument vector as bytes (the program's name first), the
// way grep reads its own: short options together (-cH), options after the FILEs, a long option
// shortened to any beginning of its name that names no other, its value after "=" or as the
// next argument, and "--" ending the options. Writes nothing and never exits: the caller does
// what the result says.
ParsedCommandLine parseCommandLine(const std::vector<std::string> &arguments);
