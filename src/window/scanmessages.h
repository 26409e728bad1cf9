#pragma once

#include "form1platform.h"

#include <scanoutcome.h>

#include <optional>

enum class ScanKind {
    File,
    Clipboard,
};

// The message that tells the user how a scan ended, or nothing when the scan ends silently
// (it found no address).
std::optional<MessageBoxText> scanMessage(ScanKind kind, const ScanOutcome &outcome);

// The warning that the clipboard scan's staging file could not be written, or nothing when it
// was.
std::optional<MessageBoxText> stagingMessage(const ScanOutcome &outcome);

// The message for a "Do Clipboard" whose clipboard could not be read.
MessageBoxText clipboardUnreadableMessage();
