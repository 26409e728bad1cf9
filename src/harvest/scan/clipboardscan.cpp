#include "clipboardscan.h"

#include "reader/followeddevice.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"
#include "store/privatefile.h"
#include "store/resultsstore.h"
#include "text/textcodec.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

ScanOutcome doclipboard(
    const QString &text1, const ScanSettings &settings, const QString &folder, ScanControl *control)
{
    QByteArray staged = encodeText(text1);
    staged.append("\r\n", 2);
    const QString stagingPath = QDir(folder).filePath(QLatin1String(stagingFileName));
    // scan edge: the store takes paths as bytes and gives its reasons in UTF-8.
    const std::string folderPath = QFile::encodeName(folder).toStdString();
    // The staging file keeps the last scanned clipboard text for the user to look at, for the
    // user's eyes only: the clipboard may have held a password. Nothing is read back from it,
    // so a staging file that cannot be written costs the scan nothing; the reason is kept for
    // the user to be told.
    const std::string stagingError = replacePrivateFile(
        folderPath, stagingFileName, std::string_view(staged.constData(), size_t(staged.size())));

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
        : tally.failed() ? inputFailed(std::string(), tally.readError.toStdString())
                         : saveFound(found, folderPath, control);
    if (!stagingError.empty()) {
        outcome.stagingPath = QFile::encodeName(stagingPath).toStdString();
        outcome.stagingError = stagingError;
    }
    return outcome;
}
