#include "filescan.h"

#include "scanrules.h"
#include "textcodec.h"

#include <QFile>

DeviceScan scanDevice(QIODevice &input, QStringView delimiter, QStringView terminator,
                      qsizetype bufferSize)
{
    DeviceScan scan;
    scanstate state;
    LineReader reader(input, bufferSize);
    LineDecoder decoder;
    // A line without an "@" holds no candidate and leaves the scan state alone, so only the
    // lines around an "@" byte are cut into tokens. An ASCII line is scanned as it stands; any
    // other line is decoded first.
    while (const std::optional<QByteArrayView> bytes = reader.nextLineContaining('@')) {
        if (isAscii(*bytes)) {
            scan.foundcount += scanAsciiLine(*bytes, delimiter, terminator, state,
                                             scan.foundlist);
        } else {
            scan.foundcount += scanline(decoder.decode(*bytes), delimiter, terminator, state,
                                        scan.foundlist);
        }
    }
    if (reader.hasError())
        scan.readError = reader.errorString();
    return scan;
}

ScanOutcome saveFound(DeviceScan &scan, const QString &folder)
{
    ScanOutcome outcome;
    outcome.foundcount = scan.foundcount;
    if (scan.foundlist.isEmpty()) {
        outcome.status = ScanOutcome::Status::NothingFound;
        return outcome;
    }
    const SaveResult saved = savevariables(scan.foundlist.bytes(), folder);
    outcome.status = saved.saved ? ScanOutcome::Status::Saved : ScanOutcome::Status::SaveFailed;
    outcome.path = saved.path;
    outcome.errorString = saved.errorString;
    return outcome;
}

ScanOutcome loadvariables(const QString &searchfile, QStringView delimiter, QStringView separator,
                          const QString &folder)
{
    ScanOutcome outcome;
    if (searchfile.isEmpty()) {
        outcome.status = ScanOutcome::Status::NoFileChosen;
        return outcome;
    }

    DeviceScan scan;
    {
        QFile input(searchfile);
        if (!input.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            outcome.status = ScanOutcome::Status::InputFailed;
            outcome.path = searchfile;
            outcome.errorString = input.errorString();
            return outcome;
        }
        scan = scanDevice(input, delimiter, separator);
        // The input is closed here, before the store opens the results file, which may be
        // the very file that was scanned.
    }
    if (scan.failed()) {
        outcome.status = ScanOutcome::Status::InputFailed;
        outcome.path = searchfile;
        outcome.errorString = scan.readError;
        return outcome;
    }
    return saveFound(scan, folder);
}
