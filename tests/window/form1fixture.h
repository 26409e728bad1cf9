#pragma once

// What the window's test programs share: the window under test with its fake platform, the
// messages it shows, and the means to act while one of its scans runs.

#include "fakeplatform.h"
#include "testfiles.h"

#include <form1.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

class QDialog;

using Messages = QList<MessageBoxText>;

Q_DECLARE_METATYPE(MessageBoxText)
Q_DECLARE_METATYPE(MessageAnswer)
Q_DECLARE_METATYPE(std::optional<QString>)

// How QCOMPARE shows a message that differs.
char *toString(const MessageBoxText &message);

inline const QString resultsFile = QStringLiteral("EmailsFoundFile.txt");
inline const QString stagingFile = QStringLiteral("Clipboardtemp.txt");

inline const QString noFileChosen
    = QStringLiteral("You need to find a file\n to search through first");

MessageBoxText warning(const QString &text);

// The message of a scan that saved, with the results file at `resultsPath`: the scan's own
// text, the file's full path after an empty line, and the offer to open the file.
MessageBoxText fileScanDone(const QString &resultsPath);
MessageBoxText clipboardScanDone(int count, const QString &resultsPath);

// What every test of the window runs in. The user's data folder, where a program folder that
// cannot be written sends the files, is a temporary one, never the real one, and is emptied
// after each test; the application's font is the platform's again after each test; sizes are
// written the American English way. A test class calls these from its slots of the same name.
class WindowTestEnvironment
{
public:
    void initTestCase();
    void cleanup();

    QTemporaryDir dataHome;
};

// Form1 with a fake platform and a temporary program folder, shown as the user would see it.
class Window
{
public:
    // A window whose program folder is `programFolder`, or a temporary folder of its own.
    explicit Window(const QString &programFolder = QString());

    // The tooltip the control shows when the pointer rests on it.
    QString toolTipShown(const char *name) const;

    template<typename Control> Control *control(const char *name) const
    {
        return form1->findChild<Control *>(QLatin1String(name));
    }

    void click(const char *button) const;

    // Replaces a text box's text the way a user does: select all, delete, type.
    void type(const char *box, const QString &text) const;

    void tickStraightDown() const;

    // A file in a temporary folder of its own, away from the program folder.
    QString inputFile(const QString &name, const QByteArray &bytes);

    QString programFile(const QString &name) const { return folder.filePath(name); }
    QByteArray results() const { return readFile(programFile(resultsFile)); }
    QByteArray staging() const { return readFile(programFile(stagingFile)); }

    // The messages of scans that saved to the results file in the program folder.
    MessageBoxText fileScanDone() const { return ::fileScanDone(programFile(resultsFile)); }
    MessageBoxText clipboardScanDone(int count) const
    {
        return ::clipboardScanDone(count, programFile(resultsFile));
    }

    QTemporaryDir folder;
    QTemporaryDir inputs;
    FakePlatform *fake = nullptr;
    std::unique_ptr<Form1> form1;
};

// The progress dialog of a running scan while it is shown, or null.
QDialog *shownProgressDialog();

// How a test ends a scan that the fake platform holds.
enum class ScanEnd {
    Release, // the scan goes on to its end
    CancelButton,
    EscapeKey,
    CloseBox, // the progress dialog's own
};

Q_DECLARE_METATYPE(ScanEnd)

void endHeldScan(Window &window, ScanEnd end);

// Prepares for a command whose scan runs on its own, unheld: once `ready` says so, polled from the
// window's event loop while the command waits for its scan, `act` runs. A scan never found
// ready is let go by `unblock` after half a minute, so that the test fails instead of hanging.
void whileRunning(const std::function<bool()> &ready, const std::function<void()> &act,
    const std::function<void()> &unblock);

// Prepares for a command whose scan the fake platform holds: once `ready` says so, polled from
// the window's event loop while the command waits for its scan, `look` runs, and then the scan
// is ended by `end`, whatever `look` found. A scan never found ready is released after half a
// minute, so that the test fails instead of hanging.
void whileHeld(Window &window, const std::function<bool()> &ready,
    const std::function<void()> &look, ScanEnd end);
