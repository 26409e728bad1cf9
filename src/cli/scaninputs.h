#pragma once

#include "scanneroptions.h"

#include <functional>
#include <string>
#include <vector>

// One scan to run, or one entry of a folder walk that could not be read, in output order.
struct ScanInput
{
    enum class Kind {
        StandardInput,
        File, // a FILE operand or a file met in a walk
        WalkedFile, // a file that a walk found regular, which is most likely still one
        Unreadable, // a folder entry that could not be listed or looked at: `problem` says why
    };

    Kind kind = Kind::File;
    std::string path; // as the system takes it; empty for standard input
    std::string shownName; // the name written before records and in complaints
    std::string problem; // UTF-8
};

// The scans that the FILE operands of `options` stand for, in order, without the files that
// --include and --exclude leave out. With WalkFolders, an operand that is a folder (or a link
// to one) stands for every regular file beneath it: the entries of each folder are taken in
// byte order of their names, links inside the walk are not followed, folders that
// --exclude-dir names are passed over, and FIFOs, sockets and devices inside it are passed over.
// Without it, a folder stays one input, which fails to be scanned as a folder does.
std::vector<ScanInput> scanInputsOf(const ScannerOptions &options);

// The same inputs, handed to `take` one by one as they are found, so that scanning can start
// before a large walk is over. The walk ends early, without a word, once `take` returns false.
void forEachScanInput(const ScannerOptions &options, const std::function<bool(ScanInput)> &take);

// Whether grep's rule shows names for `inputs`: several operands, or a walked folder.
bool namesShownByCount(const ScannerOptions &options);
