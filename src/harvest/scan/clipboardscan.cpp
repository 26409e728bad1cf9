#include "clipboardscan.h"

#include "reader/followeddevice.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"
#include "store/paths.h"
#include "store/privatefile.h"
#include "store/resultsstore.h"
#include "text/textcodec.h"

ScanOutcome doclipboard(std::u16string_view text1, const ScanSettings &settings,
    const std::string &folder, ScanControl *control)
{
    std::string staged = encodeText(text1);
    staged.append("\r\n", 2);
    const std::string stagingPath = filePathIn(folder, stagingFileName);
    // The staging file keeps the last scanned clipboard text for the user to look at, for the
    // user's eyes only: the clipboard may have held a password. Nothing is read back from it,
    // so a staging file that cannot be written costs the scan nothing; the reason is kept for
    // the user to be told.
    const std::string stagingError = replacePrivateFile(folder, stagingFileName, staged);

    // Reading the staged bytes through the file scan's reader cuts the text into exactly the
    // lines that reading the staging file back would give. Clipboard text has no byte-order
    // mark: a U+FEFF at its start is a character like any other.
    MemoryDevice stagedText(staged);
    FoundList found(control);
    if (control)
        control->setTotalBytes(std::int64_t(staged.size()));
    FollowedInput input(stagedText, control);
    const ScanTally tally
        = scanDevice(input.device(), settings, found, LineReader::ByteOrderMark::Keep);
    // Only memory running out or a cancel stops a scan of text in memory; nothing is saved then.
    ScanOutcome outcome = control && control->isCancelled() ? cancelled()
        : tally.failed() ? inputFailed(std::string(), tally.readError)
                         : saveFound(found, folder, control);
    if (!stagingError.empty()) {
        outcome.stagingPath = stagingPath;
        outcome.stagingError = stagingError;
    }
    return outcome;
}
