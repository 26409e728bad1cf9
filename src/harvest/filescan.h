#pragma once

#include "foundlist.h"
#include "linereader.h"
#include "resultsstore.h"

#include <QString>
#include <QStringView>

class QFile;
class QIODevice;

struct DeviceScan
{
    FoundList foundlist;
    qint64 foundcount = 0;
    QString readError; // set when the input failed part-way; foundlist is then incomplete

    bool failed() const { return !readError.isEmpty(); }
};

// Runs the extraction rules over every line of `input` with one fresh scan state.
DeviceScan scanDevice(QIODevice &input, QStringView delimiter, QStringView terminator,
    qsizetype bufferSize = LineReader::DefaultBufferSize);

// The same for a file that `input` has open, on two threads when it is a regular file of at
// least `parallelFrom` bytes: the second half is scanned while the first is, and the lines
// that the second half's scan read before its own tokens had set every working value are
// scanned again with the values the first half left. The result is exactly scanDevice's.
DeviceScan scanFile(QFile &input, QStringView delimiter, QStringView terminator,
    qint64 parallelFrom = 32 * 1024 * 1024);

// How a scan ended, for the front end to report.
struct ScanOutcome
{
    enum class Status {
        NoFileChosen, // the file scan was given an empty path
        NothingFound, // no address; nothing was saved
        Saved, // one record was appended to the results file
        InputFailed, // the input could not be opened or read; nothing was saved
        SaveFailed, // the record could not be appended; the results file is as it was
    };

    Status status = Status::NothingFound;
    qint64 foundcount = 0;
    QString path; // the file a failure concerns
    QString errorString; // the reason of a failure

    // The clipboard scan's staging file, when it could not be written, and why. The scan
    // itself goes on regardless.
    QString stagingPath;
    QString stagingError;
};

// The file scan: reads `searchfile` line by line, cutting at `delimiter` and writing
// `separator` after each address, and appends what it found as one record to the results
// file in `folder`.
ScanOutcome loadvariables(const QString &searchfile, QStringView delimiter, QStringView separator,
    const QString &folder = programFolder());

// Appends a finished scan's addresses to the results file in `folder`; shared by both scans.
ScanOutcome saveFound(DeviceScan &scan, const QString &folder);
