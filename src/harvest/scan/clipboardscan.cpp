#include "clipboardscan.h"

#include "reader/followeddevice.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"
#include "store/privatefile.h"
#include "store/resultsstore.h"
#include "text/textcodec.h"

#include <QBuffer>
#include <QDir>

ScanOutcome doclipboard(
    const QString &text1, const ScanSettings &settings, const QString &folder, ScanControl *control)
{
    QByteArray staged = encodeText(text1);
    staged.append("\r\n", 2);
    const QString stagingPath = QDir(folder).filePath(QLatin1String(stagingFileName));
    // The staging file keeps the last scanned clipboard text for the user to look at, for the
    // user's eyes only: the clipboard may have held a password. Nothing is read back from it,
    // so a staging file that cannot be written costs the scan nothing; the reason is kept for
    // the user to be told.
    const QString stagingError = replacePrivateFile(folder, QLatin1String(stagingFileName), staged);

    // Reading the staged bytes through the file scan's reader cuts the text into exactly the
    // lines that reading the staging file back would give. Clipboard text has no byte-order
    // mark: a U+FEFF at its start is a character like any other.
    QBuffer stagedText(&staged);
    stagedText.open(QIODevice::ReadOnly);
    FoundList found(control);
    if (control)
        control->setTotalBytes(staged.size());
    FollowedInput input(stagedText, control);
    const ScanTally tally
        = scanDevice(input.device(), settings, found, LineReader::ByteOrderMark::Keep);
    // Only memory running out or a cancel stops a scan of text in memory; nothing is saved then.
    ScanOutcome outcome = control && control->isCancelled() ? cancelled()
        : tally.failed() ? inputFailed(QString(), tally.readError)
                         : saveFound(found, folder, control);
    if (!stagingError.isEmpty()) {
        outcome.stagingPath = stagingPath;
        outcome.stagingError = stagingError;
    }
    return outcome;
}
