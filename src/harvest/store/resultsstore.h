#pragma once

#include "harvestfiles.h"
#include "scanoutcome.h"
#include "storagefolder.h"

#include <chrono>
#include <string>
#include <string_view>

class FoundList;
class ScanControl;

struct SaveResult
{
    bool saved = false;
    bool cancelled = false; // the scan was cancelled before the write began; nothing written
    std::string path; // the results file that was, or could not be, written
    std::string errorString; // why not, when not saved or cancelled (UTF-8)
    // What was cut away first, when an earlier save that did not end had left part of a
    // record (see rollbackmark.h); empty otherwise (UTF-8).
    std::string undone;
};

// Appends one record to the results file in `folder`: `varString2` followed by CR LF, in one
// write, and makes it durable (fsync) before it reports success, so that a scan reported saved
// has its record on the disk. The file only ever grows by whole records: when the write fails
// part-way, the file is cut back to its old length, since a record cut short would later pass
// for a whole one. Copies of the program that append to one file at once (two windows, two
// users of a shared copy) take turns through an exclusive lock (flock) on it, held from before
// the old length is taken until the record is durable or cut back, so that no copy cuts back
// over a record another appended meanwhile. The lock is advisory: other programs writing the
// file do not take it.
// The lock is never waited for blindly: while another program holds it, the wait goes on in
// short steps that a cancel ends, and it gives up, with nothing written, once the lock has been
// held for resultsLockPatience without the file changing length. A signal that would end the
// process waits until the record is whole (platform::SignalHold), and a rollback mark beside
// the file lets the next save cut away what a process ended otherwise (SIGKILL, a power cut)
// left of its record (rollbackmark.h).
// With a `control`, the write begins only when control->beginSaving() allows it, once the lock
// is held: a scan cancelled until then writes nothing, and one saving can no longer be
// cancelled. The control says meanwhile that the scan waits for the results file.
SaveResult savevariables(std::string_view varString2, const StoreLocation &folder = programFolder(),
    ScanControl *control = nullptr);

// How long the lock on the results file is waited for while the program that holds it makes no
// progress (the file keeps its length). Another copy appends a record in far less than a second,
// however large; one that holds the lock this long is a program that took it and does not let
// go (`flock file sleep ...`, or a copy stopped in a debugger), for which the user should not
// be left waiting with a scan done. Long enough for a copy saving on a slow network disk.
inline constexpr std::chrono::seconds resultsLockPatience(30);

// savevariables() with a `patience` of its own, for tests that need not wait resultsLockPatience.
SaveResult appendRecordWithPatience(std::string_view varString2, const StoreLocation &folder,
    ScanControl *control, std::chrono::milliseconds patience);

// The reason given when the lock was held by another program for `patience` without progress.
std::string lockNotLetGoReason(std::chrono::milliseconds patience);

// Appends what a finished scan found to the results file in `folder`, when it found anything,
// and tells how that went; shared by both scans. A scan that `control` cancels before the
// write begins ends as cancelled.
ScanOutcome saveFound(const FoundList &found, const StoreLocation &folder, ScanControl *control);

// The outcome of a scan whose input could not be opened or read: nothing was saved. `path` is
// the input's, or empty when the input was text in memory.
ScanOutcome inputFailed(const std::string &path, const std::string &reason);

// The outcome of a scan that was cancelled: nothing was saved.
ScanOutcome cancelled();
