#pragma once

#include "filescan.h"

#include <QString>
#include <QStringView>

inline constexpr char stagingFileName[] = "Clipboardtemp.txt";

enum class Terminator {
    Separator, // the separator text follows each address
    StraightDown, // each address stands on a line of its own
};

// The clipboard scan over the grabbed text `text1`: stages the text in the staging file of
// `folder`, scans its lines as the file scan would, and appends what it found to the results
// file. The lines come from the grabbed text itself, so a staging file that cannot be written
// never makes the scan report an earlier text.
ScanOutcome doclipboard(const QString &text1, QStringView delimiter, QStringView separator,
    Terminator terminator, const QString &folder = programFolder());
