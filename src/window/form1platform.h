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

    friend bool operator==(const MessageBoxText &a, const MessageBoxText &b)
    {
        return a.icon == b.icon && a.title == b.title && a.text == b.text;
    }
    friend bool operator!=(const MessageBoxText &a, const MessageBoxText &b) { return !(a == b); }
};

QDebug operator<<(QDebug debug, const MessageBoxText &message);

// The desktop services the window asks the user or the system through, and the running of its
// scans. Each dialog returns only when the user has answered, so a command that uses them still
// runs to its end before the window takes the next input.
class Form1Platform
{
public:
    virtual ~Form1Platform() = default;

    // Shows a modal message box with one OK button over `parent`.
    virtual void showMessage(QWidget *parent, const MessageBoxText &message) = 0;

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

// The services as Qt provides them: QMessageBox, QFileDialog and QClipboard.
class QtForm1Platform : public Form1Platform
{
public:
    void showMessage(QWidget *parent, const MessageBoxText &message) override;
    std::optional<QString> chooseOpenFile(QWidget *parent, const QString &currentName) override;
    std::optional<QString> clipboardText() override;
    // Runs the scan, and nothing else.
    ScanOutcome runScan(const ScanJob &job, ScanControl &control) override;
};
