#pragma once

#include "filescan.h"
#include "harvestfiles.h"
#include "scancontrol.h"
#include "scanoutcome.h"
#include "scansettings.h"

#include <string>
#include <string_view>

// The clipboard scan over the grabbed text `text1`: stages the text in the staging file of
// `folder`, scans its lines as the file scan would, and appends what it found to the results
// file. The lines come from the grabbed text itself, so a staging file that cannot be written
// never makes the scan report an earlier text. A `control` follows the scan from another
// thread; once it is cancelled, nothing is saved (the staging file keeps the text).
ScanOutcome doclipboard(std::u16string_view text1, const ScanSettings &settings,
    const std::string &folder = programFolder(), ScanControl *control = nullptr);
