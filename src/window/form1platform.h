#pragma once

#include "scanprogress.h"

#include <QDebug>
#include <QMessageBox>
#include <QString>

#include <optional>

class QWidget;

// What one message box shows.
struct MessageBoxText
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    // The results file that an "Open Results" button beside OK offers to open, as a full path;
    // empty for a box with OK alone.
    QString resultsFile;

    friend bool operator==(const MessageBoxText &a, const MessageBoxText &b)
    {
        return a.icon == b.icon && a.title == b.title && a.text == b.text
            && a.resultsFile == b.resultsFile;
    }
    friend bool operator!=(const MessageBoxText &a, const MessageBoxText &b) { return !(a == b); }
};

QDebug operator<<(QDebug debug, const MessageBoxText &message);

// The button by which the user closed a message box.
enum class MessageAnswer {
    Ok, // OK, Return, Escape or the close box
    OpenResults,
};

// The desktop services the window asks the user or the system through, and the running of its
// scans. Each dialog returns only when the user has answered, so a command that uses them still
// runs to its end before the window takes the next input.
class Form1Platform
{
public:
    virtual ~Form1Platform() = default;

    // Shows a modal message box over `parent` with an OK button, and an "Open Results" button
    // when the message names a results file. OK is the default button and the one Escape
    // presses. Tells which button closed the box.
    virtual MessageAnswer showMessage(QWidget *parent, const MessageBoxText &message) = 0;

    // Opens the file at `path` in the desktop's default application for its type, and returns
    // at once. False when no application could be started; what the application then does with
    // the file is its own affair.
    virtual bool openFile(const QString &path) = 0;

    // Shows the standard open-file dialog over `parent` with `currentName` filled in. Gives the
    // full path of the file the user confirmed, or nothing when the user cancelled.
    virtual std::optional<QString> chooseOpenFile(QWidget *parent, const QString &currentName) = 0;

    // The clipboard's plain text, the empty text when it holds none, or nothing when the
    // clipboard cannot be read.
    virtual std::optional<QString> clipboardText() = 0;

    // Runs `job` with `control` and gives its outcome. Unlike the calls above it is made on the
    // scan's own thread, never the window's. Tests hold a scan here to keep it running.
    virtual ScanOutcome runScan(const ScanJob &job, ScanControl &control) = 0;
};

// The services as Qt provides them: QMessageBox, QDesktopServices, QFileDialog and QClipboard.
class QtForm1Platform : public Form1Platform
{
public:
    MessageAnswer showMessage(QWidget *parent, const MessageBoxText &message) override;
    bool openFile(const QString &path) override;
    std::optional<QString> chooseOpenFile(QWidget *parent, const QString &currentName) override;
    std::optional<QString> clipboardText() override;
    // Runs the scan, and nothing else.
    ScanOutcome runScan(const ScanJob &job, ScanControl &control) override;
};
