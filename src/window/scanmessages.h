#pragma once

#include "filedrop.h"
#include "form1platform.h"

#include <scanoutcome.h>
#include <storagefolder.h>

#include <optional>

enum class ScanKind {
    File,
    Clipboard,
};

// The message that tells the user how a scan ended, or nothing when the scan ends silently
// (it found no address, or the user cancelled it). A scan that saved names `resultsFile`, the
// full path of the results file it appended to, and offers to open it.
std::optional<MessageBoxText> scanMessage(
    ScanKind kind, const ScanOutcome &outcome, const QString &resultsFile);

// The warning that the clipboard scan's staging file could not be written, or nothing when it
// was.
std::optional<MessageBoxText> stagingMessage(const ScanOutcome &outcome);

// The warning that the folder for the results and staging files could not be created or used,
// so no scan ran.
MessageBoxText storageFolderMessage(const StorageFolder &folder);

// The message for a "Do Clipboard" whose clipboard could not be read.
MessageBoxText clipboardUnreadableMessage();

// The message for a drop the window refused, `drop`: why, and what can be dropped.
MessageBoxText dropRefusedMessage(const FileDrop &drop);

// The warning that no application could be started to open the results file at `path`.
MessageBoxText openResultsFailedMessage(const QString &path);
