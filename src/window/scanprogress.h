#pragma once

#include <scancontrol.h>
#include <scanoutcome.h>

#include <QString>

#include <functional>

class QWidget;

// One scan of the window's, ready to run on a thread of its own: it counts into `control` as it
// goes and ends as cancelled once `control` is cancelled.
using ScanJob = std::function<ScanOutcome(ScanControl &control)>;

// Runs `job` on a thread of its own and returns its outcome once it has ended. Meanwhile the
// window's thread goes on answering the window system, so `window` repaints, but the window
// takes no input and cannot be closed: no control changes and no other command starts. A scan
// on the window's own thread would leave the window neither repainting nor answering for as
// long as it ran, and a desktop that pings its windows would offer to kill it; refusing input
// keeps what one thread would guarantee (one command at a time, no setting changing mid-scan,
// no close under a scan). A scan
// still running after about a second gets a modal progress dialog titled "Skerrow" that names
// `inputName` (a file's name, or "the clipboard text"), shows how much is read and how many
// addresses are found, and offers Cancel; the dialog is gone when this returns. A shorter scan
// shows nothing besides the caller's busy cursor.
ScanOutcome runScanWithProgress(QWidget *window, const QString &inputName, const ScanJob &job);
