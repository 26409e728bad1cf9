#pragma once

#include "platform.h"
#include "scanneroptions.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

// A folder of a walk, held open. Its entries are opened in it rather than by their paths, so
// that a path longer than the system takes is no obstacle, and so that renaming a folder on
// the way, or putting a link in its place, cannot send the scan elsewhere.
using FolderHandle = std::shared_ptr<const platform::FileDescriptor>;

// One scan to run, or one entry of a folder walk that could not be read, in output order.
struct ScanInput
{
    enum class Kind {
        StandardInput,
        File, // a FILE operand, opened as grep opens one: links followed
        WalkedFile, // a file that a walk found regular, opened only while it still is one
        Unreadable, // a folder entry that could not be listed or looked at: `problem` says why
    };

    Kind kind = Kind::File;
    // The name the system opens: in `folder`, or from the working folder when there is none;
    // empty for standard input.
    std::string path;
    std::string shownName; // the name written before records and in complaints
    std::string problem; // UTF-8
    FolderHandle folder; // WalkedFile: the folder the walk listed it in
};

// Opens the file that a walk found (a WalkedFile) in the folder it was listed in, and only as
// what it was found to be. Another user of that folder may have put something else under the
// name since: a symbolic link is not followed, a FIFO or a device does not block the open, and
// anything but a regular file is closed unread. Returns an empty text, with the file open in
// `file` and its status in `status`, or why it is not scanned (UTF-8).
std::string openWalkedFile(
    const ScanInput &input, platform::FileDescriptor &file, struct stat &status);

// The scans that the FILE operands of `options` stand for, in order, without the files that
// --include and --exclude leave out. With WalkFolders, an operand that is a folder (or a link
// to one) stands for every regular file beneath it: the entries of each folder are taken in
// byte order of their names, links inside the walk are not followed, folders that
// --exclude-dir names are passed over, and FIFOs, sockets and devices inside it are passed over.
// Each folder is opened in its parent's handle and held while its files wait to be scanned, so
// the walk goes as deep as the tree does, whatever the length of the paths.
// Without it, a folder stays one input, which fails to be scanned as a folder does.
std::vector<ScanInput> scanInputsOf(const ScannerOptions &options);

// The same inputs, handed to `take` one by one as they are found, so that scanning can start
// before a large walk is over. The walk ends early, without a word, once `take` returns false.
void forEachScanInput(const ScannerOptions &options, const std::function<bool(ScanInput)> &take);

// Whether grep's rule shows names for `inputs`: several operands, or a walked folder.
bool namesShownByCount(const ScannerOptions &options);
