#pragma once

#include <cstdint>
#include <string>

// How a scan of the window ended, for the window to report.
struct ScanOutcome
{
    enum class Status {
        NoFileChosen, // the file scan was given an empty path
        NothingFound, // no address; nothing was saved
        Saved, // one record was appended to the results file
        InputFailed, // the input could not be opened or read; nothing was saved
        SaveFailed, // the record could not be appended; the results file is as it was
        Cancelled, // the scan was cancelled; nothing was saved
    };

    Status status = Status::NothingFound;
    std::int64_t foundcount = 0;
    std::string path; // the file a failure concerns, as the system names it
    std::string errorString; // the reason of a failure (UTF-8)
    // Part of a record that an earlier save, ended before it was done, had left in the results
    // file, and which this save cut away first: what and where (UTF-8). Empty when none.
    std::string undone;

    // The clipboard scan's staging file, when it could not be written, and why (UTF-8). The
    // scan itself goes on regardless.
    std::string stagingPath;
    std::string stagingError;
};
