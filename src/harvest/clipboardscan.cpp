#include "clipboardscan.h"

#include "textcodec.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

namespace {

// The staging file keeps the last scanned clipboard text for the user to look at. Nothing is
// read back from it, so a staging file that cannot be written costs the scan nothing.
void writeStagingFile(const QString &folder, const QByteArray &staged)
{
    QFile staging(QDir(folder).filePath(QLatin1String(stagingFileName)));
    if (staging.open(QIODevice::WriteOnly | QIODevice::Truncate))
        staging.write(staged);
}

} // namespace

ScanOutcome doclipboard(const QString &text1, QStringView delimiter, QStringView separator,
                        Terminator terminator, const QString &folder)
{
    QByteArray staged = encodeText(text1);
    staged.append("\r\n", 2);
    writeStagingFile(folder, staged);

    // Reading the staged bytes through the file scan's reader cuts the text into exactly the
    // lines that reading the staging file back would give.
    QBuffer stagedText(&staged);
    stagedText.open(QIODevice::ReadOnly);
    const QStringView straightDown = u"\r\n";
    DeviceScan scan = scanDevice(stagedText, delimiter,
                                 terminator == Terminator::StraightDown ? straightDown : separator);
    return saveFound(scan, folder);
}
