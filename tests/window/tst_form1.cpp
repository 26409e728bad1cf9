/*
 * Drives a Form1 window with simulated mouse and key events and checks its controls, messages,
 * files and scans. Window puts the form on a FakePlatform, which supplies the file choices and
 * clipboard text and records what the form asked for, and on a temporary program folder. A test
 * sets the answers first, clicks a command, then reads the recorded messages and the two output
 * files. Since a click returns after its scan has ended, whatever must happen during a scan is
 * queued beforehand with whileRunning or whileHeld, whose timer fires while the command waits.
 */
#include "fakeplatform.h"
#include "qtconversions.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <applicationidentity.h>
#include <form1.h>
#include <storagefolder.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using Messages = QList<MessageBoxText>;

// QTest::addColumn and QFETCH need a registered metatype for a column's type. Registering
// MessageBoxText also makes the list type Messages usable as a column, and std::optional<QString>
// serves the columns where "not typed" differs from "typed as empty".
Q_DECLARE_METATYPE(MessageBoxText)
Q_DECLARE_METATYPE(std::optional<QString>)

char *toString(const MessageBoxText &message)
{
    // QCOMPARE finds this overload by its argument type and prints the result when two messages
    // differ, so a failure shows the message itself.
    QString text;
    // The QDebug is a temporary, destroyed at the end of this statement, so its output is complete
    // in the string before the next line reads it.
    QDebug(&text) << message;
    // QTest frees the returned text with delete[], so it has to be an array from qstrdup and not a
    // pointer into the local byte array.
    return qstrdup(text.toUtf8().constData());
}

namespace {

// Both names are relative to whichever folder a scan writes to, mostly Window's own program
// folder, reached through Window::programFile().
const QString resultsFile = QStringLiteral("EmailsFoundFile.txt");
const QString stagingFile = QStringLiteral("Clipboardtemp.txt");

const QString noFileChosen = QStringLiteral("You need to find a file\n to search through first");
const QString fileScanDone
    = QStringLiteral("All Done.\nEmails Will be added to the EmailsFoundFile.txt File.");

// The count is put in without a singular form: clipboardScanDone(1) ends in "1 Emails Found." The
// space before the second line break is part of the expected text too, because messages are
// compared whole.
QString clipboardScanDone(int count)
{
    return QStringLiteral("All Done.\nEmails Will be added to the EmailsFoundFile.txt File. \n"
                          "%1 Emails Found.")
        .arg(count);
}

// Holds the icon and title together with the text, so that comparing with it also fails on a right
// text under the wrong icon.
MessageBoxText warning(const QString &text)
{
    return { QMessageBox::Warning, QStringLiteral("Skerrow"), text };
}

MessageBoxText information(const QString &text)
{
    return { QMessageBox::Information, QStringLiteral("Skerrow"), text };
}

// Form1 with a fake platform and a temporary program folder, shown as the user would see it.
class Window
{
public:
    // A window whose program folder is `programFolder`, or a temporary folder of its own.
    explicit Window(const QString &programFolder = QString())
    {
        // The raw pointer is taken before ownership moves into Form1. From then on the form owns
        // the fake, and `fake` may be used for as long as `form1` lives.
        auto platform = std::make_unique<FakePlatform>();
        fake = platform.get();
        // With a program folder given, `folder` still exists but the form does not use it.
        // programFile(), results() and staging() keep pointing into `folder`, so a test that
        // passes its own program folder must build its paths itself.
        form1 = std::make_unique<Form1>(
            std::move(platform), programFolder.isEmpty() ? folder.path() : programFolder);
        form1->show();
    }

    // The tooltip the control shows when the pointer rests on it.
    QString toolTipShown(const char *name) const
    {
        // The event goes to the control before its tooltip is read, so a text that is made up at
        // the moment of showing is up to date. Reading toolTip() alone could return what held at
        // an earlier time.
        QWidget *target = control<QWidget>(name);
        if (!target)
            return QStringLiteral("no control %1").arg(QLatin1String(name));
        // QHelpEvent wants the same point twice, in the control's own coordinates and in the
        // screen's.
        const QPoint centre = target->rect().center();
        QHelpEvent rest(QEvent::ToolTip, centre, target->mapToGlobal(centre));
        // sendEvent delivers at once, without an event loop, so the handler has finished when the
        // next line reads the text.
        QCoreApplication::sendEvent(target, &rest);
        return target->toolTip();
    }

    // Searches the form's children at any depth by object name and type. The result is null when
    // the name is unknown or belongs to another type, so asking for "chkstraight" as a QPushButton
    // finds nothing.
    template<typename Control> Control *control(const char *name) const
    {
        return form1->findChild<Control *>(QLatin1String(name));
    }

    // Clicks the middle of a push button and returns when the command has finished, scan included,
    // so results can be checked on the next line. A QVERIFY2 that fails here leaves just this
    // helper: the test is marked as failed but its following lines still run.
    void click(const char *button) const
    {
        QPushButton *target = control<QPushButton>(button);
        QVERIFY2(target, button);
        QTest::mouseClick(target, Qt::LeftButton);
    }

    // Replaces a text box's text the way a user does: select all, delete, type.
    void type(const char *box, const QString &text) const
    {
        // The keys are sent straight to the box, so it needs no focus. The old text is deleted by
        // a key of its own because keyClicks sends nothing for an empty string: without the
        // Delete, typing "" would leave the initial text in place.
        QLineEdit *edit = control<QLineEdit>(box);
        QVERIFY2(edit, box);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QCOMPARE(edit->text(), text);
    }

    // A click toggles the box, so this works from the unticked state. Called twice on one window
    // it would untick the box, and the check on its last line would fail.
    void tickStraightDown() const
    {
        QCheckBox *box = control<QCheckBox>("chkstraight");
        QVERIFY(box);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
    }

    // A file in a temporary folder of its own, away from the program folder.
    QString inputFile(const QString &name, const QByteArray &bytes)
    {
        // Lies in `inputs`, not in `folder`, so an input never shows up among the files that a
        // scan writes beside the program.
        const QString path = inputs.filePath(name);
        // A write that fails gives a null path and no failure at this point; the test then shows
        // it by its later comparisons.
        if (!writeFile(path, bytes))
            return QString();
        return path;
    }

    QString programFile(const QString &name) const { return folder.filePath(name); }
    // The tests rely on a null array when there is no file and on a non-null one when there is,
    // even if it is empty. That is how "no results file" is told from "a results file with nothing
    // in it".
    QByteArray results() const { return readFile(programFile(resultsFile)); }
    QByteArray staging() const { return readFile(programFile(stagingFile)); }

    // Members are destroyed in reverse order: the form goes first, and with it the fake it owns,
    // and the two temporary folders are removed after that. Keep `form1` declared last, so that no
    // window outlives the folders it works in.
    QTemporaryDir folder;
    QTemporaryDir inputs;
    FakePlatform *fake = nullptr;
    std::unique_ptr<Form1> form1;
};

struct DesignedControl
{
    // The object name of the control in the form, by which Window::control() finds it. It also
    // serves as the message of a failed check.
    const char *name;
    QRect pixels; // at 96 dots per inch, in the design's own font
};

// The visible controls and their places at 15 twips to the pixel.
const DesignedControl visibleControls[] = {
    { "Label1", QRect(8, 0, 40, 13) },
    { "txtdel", QRect(56, 0, 25, 19) },
    { "Label2", QRect(104, 0, 35, 13) },
    { "txtbefore", QRect(160, 0, 41, 19) },
    { "Command3", QRect(0, 24, 65, 25) },
    { "Command1", QRect(72, 24, 73, 25) },
    { "Command4", QRect(152, 24, 89, 25) },
    { "chkstraight", QRect(8, 56, 169, 17) },
    { "Command2", QRect(184, 56, 57, 25) },
};

// Slightly larger than what it holds: the rightmost edge in the table is 241 (152 + 89 for
// Command4, 184 + 57 for Command2) and the lowest is 81 (56 + 25), which leaves 3 pixels at the
// right and 4 below.
const QSize clientPixels(244, 85);

// The progress dialog of a running scan while it is shown, or null.
QDialog *shownProgressDialog()
{
    // Looks among the top-level widgets for the object name and asks for visibility as well, so a
    // dialog that exists but is not yet shown, or has been hidden, counts as absent. Callers use
    // this both to find the dialog and to check that it has gone.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == u"scanProgress")
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

// How a test ends a scan that the fake platform holds.
enum class ScanEnd {
    Release, // the scan goes on to its end
    CancelButton,
    EscapeKey,
    CloseBox, // the progress dialog's own
};

// Runs from a timer inside the event loop of the waiting command. The three ways other than
// Release act on the dialog as a user would, and they also serve scans that run unheld.
void endHeldScan(Window &window, ScanEnd end)
{
    // Without a dialog there is nothing to press, so the scan is released whatever end was asked
    // for. Otherwise the held scan would never finish and the click that started it would never
    // return.
    QDialog *dialog = shownProgressDialog();
    if (end == ScanEnd::Release || !dialog) {
        window.fake->releaseScans = true;
        return;
    }
    if (end == ScanEnd::CancelButton) {
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelScan"));
        // QFAIL returns from this function, so the release has to come before it. The other way
        // round, the test would hang and the failure would not be seen.
        if (!cancel) {
            window.fake->releaseScans = true;
            QFAIL("no Cancel button");
        }
        QTest::mouseClick(cancel, Qt::LeftButton);
    } else if (end == ScanEnd::EscapeKey) {
        QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
        // Sent to the dialog's native window handle rather than to the widget, so it takes the
        // path of a close request that comes from the window system.
        QCloseEvent request;
        QCoreApplication::sendEvent(dialog->windowHandle(), &request);
    }
}

// Prepares for a command whose scan runs on its own, unheld: once `ready` says so, polled from the
// window's event loop while the command waits for its scan, `act` runs. A scan never found
// ready is let go by `unblock` after half a minute, so that the test fails instead of hanging.
void whileRunning(const std::function<bool()> &ready, const std::function<void()> &act,
    const std::function<void()> &unblock)
{
    // The timer belongs to the application, because this function returns before the timer first
    // fires. What the three functions refer to stays with the caller, so the caller must run the
    // command while those variables still exist.
    auto *poll = new QTimer(qApp);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    // The lambda copies the three functions, whose originals are gone by the time it runs. The
    // timer is also the context of the connection, so the connection ends with it.
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        // The time limit is looked at before `ready`: after 30 seconds the wait is given up, even
        // if the scan should become ready in that same round.
        const bool givenUp = waited->hasExpired(30000);
        if (!givenUp && !ready())
            return;
        // Stopped before anything else is done, since `act` may run the event loop again, as
        // QTRY_COMPARE does, and a running timer would then call it a second time. deleteLater is
        // used because the timer is still in the middle of sending its signal.
        poll->stop();
        poll->deleteLater();
        // The scan is unblocked first, because QFAIL leaves the lambda, and the command can return
        // only when its scan ends.
        if (givenUp) {
            unblock();
            QFAIL("the scan never got to where the test acts on it");
        }
        act();
    });
    // Starts to count once an event loop runs, so the first look comes about 10 milliseconds into
    // the command's wait and not during the setup.
    poll->start(10);
}

// Prepares for a command whose scan the fake platform holds: once `ready` says so, polled from
// the window's event loop while the command waits for its scan, `look` runs, and then the scan
// is ended by `end`, whatever `look` found. A scan never found ready is released after half a
// minute, so that the test fails instead of hanging.
void whileHeld(Window &window, const std::function<bool()> &ready,
    const std::function<void()> &look, ScanEnd end)
{
    // Set before the command is clicked, so that the scan finds it when it starts. It stays set
    // afterwards: a test that goes on with an unheld scan has to clear it.
    window.fake->holdScans = true;
    whileRunning(
        ready,
        [&window, look, end] {
            // A failed check inside `look` returns from `look` alone, so the next line still ends
            // the scan and the command comes back.
            look();
            endHeldScan(window, end);
        },
        [&window] { window.fake->releaseScans = true; });
}

// Whether the progress dialog is up and its bar full: the scan has read the whole input.
bool readingHasEnded()
{
    QDialog *dialog = shownProgressDialog();
    if (!dialog)
        return false;
    // A bar without a known size has the range 0 to 0, where a value of 0 would equal the maximum.
    // Asking for a maximum above 0 keeps that state from passing as full.
    const auto *bar = dialog->findChild<QProgressBar *>(QStringLiteral("scanBar"));
    return bar && bar->maximum() > 0 && bar->value() == bar->maximum();
}

// A file of `count` lines, one address each, and the record the file scan makes of it.
std::pair<QByteArray, QByteArray> manyAddresses(int count)
{
    QByteArray lines;
    QByteArray record;
    for (int number = 0; number < count; ++number) {
        const QByteArray address = "user" + QByteArray::number(number) + "@example.com";
        lines += address + "\r\n";
        record += address + "::";
    }
    return { lines, record + "\r\n" };
}

// Records the windows other than `main` that are shown while it lives.
class OtherWindowsShown : public QObject
{
public:
    // Takes the main window to leave out, since showing that one is no news.
    explicit OtherWindowsShown(const QWidget *main)
        : m_main(main)
    {
        // A filter on the application object sees the events of every object in the window's
        // thread, so it catches a window whose pointer the test does not know. QObject's
        // destructor removes the filter.
        qApp->installEventFilter(this);
    }

    // Object names in the order of showing. A window without a name adds an empty string, so the
    // list is still not empty and a comparison with an empty list fails.
    QStringList names;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Child widgets get Show events too, and so do the native window objects behind widgets.
        // isWidgetType() makes the cast below valid, and isWindow() keeps the top-level widgets
        // alone.
        if (event->type() == QEvent::Show && watched->isWidgetType() && watched != m_main
            && static_cast<QWidget *>(watched)->isWindow()) {
            names.append(watched->objectName());
        }
        // False passes the event on. Returning true would swallow it, and the windows would no
        // longer behave as they do for a user.
        return false;
    }

private:
    const QWidget *const m_main;
};

} // namespace

// The macro specialises a Qt template and so has to stand at global scope, outside the unnamed
// namespace that declares ScanEnd.
Q_DECLARE_METATYPE(ScanEnd)

class TestForm1 : public QObject
{
    Q_OBJECT

    QTemporaryDir dataHome;

private slots:
    // QTest runs the private slots in the order in which they are declared. This one runs once
    // before the tests, cleanup() after every test row, and a slot whose name ends in _data fills
    // the table for the slot of the same name.
    void initTestCase();
    void cleanup();

    // The window as it opens.
    void controlsShowTheirCaptionsAndInitialValues_data();
    void controlsShowTheirCaptionsAndInitialValues();
    void onlyTheNineControlsAreShown();
    void isAFixedSizeToolWindowWithACloseBoxOnly();
    void opensCentredOnTheScreen();
    void showsTheProgramIcon();
    void focusStartsOnGetEmailsAndTabFollowsTheTabOrder();
    void enterAndEscapeRunNoCommand();
    void textBoxesTakeTextOfAnyLength_data();
    void textBoxesTakeTextOfAnyLength();

    // Sizes in proportion.
    void layoutGrowsWithTheFontAndKeepsItsProportions_data();
    void layoutGrowsWithTheFontAndKeepsItsProportions();

    // Get File and Get Emails.
    void getFileOffersTheLastConfirmedPath();
    void getEmailsScansTheFileChosenLast_data();
    void getEmailsScansTheFileChosenLast();
    void getEmailsReportsHowTheScanEnded_data();
    void getEmailsReportsHowTheScanEnded();
    void getEmailsReportsFailures_data();
    void getEmailsReportsFailures();
    void fileScanUsesTheWindowsSettings_data();
    void fileScanUsesTheWindowsSettings();

    // Do Clipboard.
    void doClipboardScansTheClipboardText_data();
    void doClipboardScansTheClipboardText();
    void doClipboardScansTheCurrentTextWhenTheStagingFileCannotBeWritten();
    void doClipboardReportsAFailedSave();
    void plantedLinksAreNamedWithTheReason_data();
    void plantedLinksAreNamedWithTheReason();
    void doClipboardStopsWhenTheClipboardCannotBeRead();
    void settingsAreReadAtEveryCommand();

    // Scans on a thread of their own, and the progress dialog of a long one.
    void aShortScanShowsNoDialog_data();
    void aShortScanShowsNoDialog();
    void aLongScanShowsItsProgress_data();
    void aLongScanShowsItsProgress();
    void cancelLeavesTheResultsFileAsItWas_data();
    void cancelLeavesTheResultsFileAsItWas();
    void theWindowTakesNoInputWhileAScanRuns_data();
    void theWindowTakesNoInputWhileAScanRuns();
    void aCancelAsReadingEndsIsKept_data();
    void aCancelAsReadingEndsIsKept();
    void aPressDuringTheWriteIsRefused_data();
    void aPressDuringTheWriteIsRefused();

    // Where the files go, and what the window tells about its controls.
    void toolTipsTellWhatEachControlDoes_data();
    void toolTipsTellWhatEachControlDoes();
    void scansAndToolTipsFollowTheFolderDecision();
    void aDataFolderThatCannotBeCreatedIsReported_data();
    void aDataFolderThatCannotBeCreatedIsReported();
    void labelsNameTheirBoxes_data();
    void labelsNameTheirBoxes();
    void noCaptionHasAnAccessKey();

    // How the desktop knows the window.
    void theWindowCarriesTheNamesOfItsMenuEntry();

    // Close and the close box.
    void closingTheWindowEndsTheProgram_data();
    void closingTheWindowEndsTheProgram();
};

// Sets what holds for the whole process: the place of the user's data folder and the locale. A
// failure here makes QTest skip the tests that follow.
void TestForm1::initTestCase()
{
    // A program folder that cannot be written sends the files to the user's data folder: a
    // temporary one, never the real one.
    QVERIFY(dataHome.isValid());
    // Has to be set before a window looks for the data folder. The folder tests then expect it as
    // "skerrow" below this directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    // The progress dialog writes sizes the locale's way.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Runs after failed rows as well, so one test's font or leftover data files do not reach the next.
void TestForm1::cleanup()
{
    QApplication::setFont(QFont());
    // removeRecursively also deletes the directory itself, so the next line makes it again.
    // Without this, the plain file that one test puts in the data folder's place would keep later
    // scans from using that folder.
    QVERIFY(QDir(dataHome.path()).removeRecursively());
    QVERIFY(QDir().mkpath(dataHome.path()));
}

void TestForm1::controlsShowTheirCaptionsAndInitialValues_data()
{
    // "kind" is a class name as QObject::inherits() takes it, and "text" is read through the
    // property of that name, which labels, line edits and buttons all have. One test body can
    // therefore check four different classes.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("text");

    QTest::newRow("Label1") << "Label1" << QByteArray("QLabel") << "Delimiter";
    QTest::newRow("txtdel") << "txtdel" << QByteArray("QLineEdit") << "::";
    QTest::newRow("Label2") << "Label2" << QByteArray("QLabel") << "Split By";
    QTest::newRow("txtbefore") << "txtbefore" << QByteArray("QLineEdit") << " ";
    QTest::newRow("Command3") << "Command3" << QByteArray("QPushButton") << "Get File";
    QTest::newRow("Command1") << "Command1" << QByteArray("QPushButton") << "Get Emails";
    QTest::newRow("Command4") << "Command4" << QByteArray("QPushButton") << "Do Clipboard";
    QTest::newRow("chkstraight") << "chkstraight" << QByteArray("QCheckBox")
                                 << "No Delimiter Just Straight Down";
    QTest::newRow("Command2") << "Command2" << QByteArray("QPushButton") << "Close";
}

void TestForm1::controlsShowTheirCaptionsAndInitialValues()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, kind);
    QFETCH(QString, text);

    Window window;
    QCOMPARE(window.form1->windowTitle(), QStringLiteral("Skerrow"));
    const auto *control = window.form1->findChild<QWidget *>(name);
    QVERIFY(control);
    QVERIFY(control->inherits(kind));
    QCOMPARE(control->property("text").toString(), text);
    QVERIFY(control->isVisible());
    if (const auto *box = qobject_cast<const QCheckBox *>(control))
        QCOMPARE(box->checkState(), Qt::Unchecked);
    // A default or auto-default button may be pressed by Enter from another control. Both flags
    // must be off for Enter to run no command, which enterAndEscapeRunNoCommand checks with real
    // keys.
    if (const auto *button = qobject_cast<const QPushButton *>(control)) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
}

void TestForm1::onlyTheNineControlsAreShown()
{
    Window window;
    // findChildren goes down to any depth, so the parent is compared too: widgets inside a control
    // do not count. Both lists are sorted because the table's order is not the order in which the
    // children are found.
    QStringList shown;
    for (const QWidget *child : window.form1->findChildren<QWidget *>())
        if (child->isVisible() && child->parentWidget() == window.form1.get())
            shown.append(child->objectName());
    shown.sort();
    QStringList expected;
    for (const DesignedControl &designed : visibleControls)
        expected.append(QLatin1String(designed.name));
    expected.sort();
    QCOMPARE(shown, expected);

    // Nothing else may take up room in the window: every visible control lies inside it.
    const QRect client = window.form1->rect();
    // A child's geometry is given in the coordinates of its parent, and rect() starts at 0,0, so
    // the two can be compared directly.
    for (const DesignedControl &designed : visibleControls) {
        const QWidget *control = window.control<QWidget>(designed.name);
        QVERIFY2(client.contains(control->geometry()), designed.name);
    }
}

void TestForm1::isAFixedSizeToolWindowWithACloseBoxOnly()
{
    Window window;
    const Qt::WindowFlags flags = window.form1->windowFlags();
    QCOMPARE(window.form1->windowType(), Qt::Tool); // a tool window has no taskbar entry
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // A minimum and a maximum both equal to the present size leave the user nothing to resize.
    QCOMPARE(window.form1->minimumSize(), window.form1->size());
    QCOMPARE(window.form1->maximumSize(), window.form1->size());
}

void TestForm1::opensCentredOnTheScreen()
{
    Window window;
    const QRect screen = window.form1->screen()->availableGeometry();
    // QRect::center() rounds to whole pixels, so a window that is centred as well as it can be may
    // still be one pixel off. More than one pixel in either direction fails.
    const QPoint offset = window.form1->geometry().center() - screen.center();
    QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
        qPrintable(QStringLiteral("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
}

void TestForm1::showsTheProgramIcon()
{
    Window window;
    const QIcon icon = window.form1->windowIcon();
    // The sizes the icon really holds. pixmap() may scale an image down, so a picture that looks
    // right at 16 by 16 would not prove that an image of that size is there.
    const QList<QSize> sizes = icon.availableSizes();
    QVERIFY2(sizes.contains(QSize(16, 16)), "no 16 x 16 image");
    QVERIFY2(sizes.contains(QSize(32, 32)), "no 32 x 32 image");

    // Every pixel is transparent or one of the 16 colours of the standard palette, and both
    // images show something on a transparent background.
    const QList<QRgb> palette = {
        0x000000,
        0x800000,
        0x008000,
        0x808000,
        0x000080,
        0x800080,
        0x008080,
        0xC0C0C0,
        0x808080,
        0xFF0000,
        0x00FF00,
        0xFFFF00,
        0x0000FF,
        0xFF00FF,
        0x00FFFF,
        0xFFFFFF,
    };
    for (const int side : { 16, 32 }) {
        // Converted to 32-bit ARGB without premultiplied alpha, so that the channel values
        // compared below are the colours as drawn.
        const QImage image
            = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(side, side));
        int transparent = 0;
        QSet<QRgb> colours;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QRgb pixel = image.pixel(x, y);
                // A fully transparent pixel has no visible colour, so it is counted and not
                // compared with the palette. Any other pixel must be fully opaque: a
                // half-transparent edge fails at the next check.
                if (qAlpha(pixel) == 0) {
                    ++transparent;
                    continue;
                }
                QCOMPARE(qAlpha(pixel), 255);
                // The palette holds colours without alpha, so the alpha byte is masked off first:
                // an opaque red 0xFFFF0000 is looked up as 0xFF0000.
                QVERIFY2(palette.contains(pixel & 0xFFFFFF),
                    qPrintable(QStringLiteral("pixel %1,%2 of the %3 image is #%4")
                                   .arg(x)
                                   .arg(y)
                                   .arg(side)
                                   .arg(pixel & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
                colours.insert(pixel & 0xFFFFFF);
            }
        }
        QVERIFY(transparent > 0);
        // White sheet and envelope, black lines, grey shadows, the blue stamp.
        for (const QRgb colour : { 0xFFFFFFu, 0x000000u, 0x808080u, 0x0000FFu })
            QVERIFY2(colours.contains(colour), qPrintable(QString::number(colour, 16)));
    }
}

void TestForm1::focusStartsOnGetEmailsAndTabFollowsTheTabOrder()
{
    Window window;
    // Without an active window there is no focus widget, and the lines below would send keys to a
    // null pointer.
    QVERIFY(QTest::qWaitForWindowActive(window.form1.get()));
    QCOMPARE(QApplication::focusWidget(), window.control<QWidget>("Command1"));

    // The list begins after Command1, where the focus starts, and ends with it, so the seven steps
    // go once round the whole ring. The two labels take no focus and do not appear.
    const QStringList forward
        = { "Command2", "Command3", "txtdel", "txtbefore", "Command4", "chkstraight", "Command1" };
    QStringList visited;
    for (int step = 0; step < forward.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(visited, forward);

    // Begins again from Command1, where the forward round ended. Going back gives the same ring
    // reversed, with Command1 last once more.
    QStringList backward;
    for (int step = 0; step < forward.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        backward.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(backward,
        QStringList({ "chkstraight", "Command4", "txtbefore", "txtdel", "Command3", "Command2",
            "Command1" }));
}

void TestForm1::enterAndEscapeRunNoCommand()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(window.form1.get()));
    // The controls that are not push buttons. Both Return and the keypad's Enter are tried,
    // because Qt reports them as different keys.
    for (const char *name : { "txtdel", "txtbefore", "chkstraight" }) {
        QWidget *control = window.control<QWidget>(name);
        control->setFocus();
        QTest::keyClick(control, Qt::Key_Return);
        QTest::keyClick(control, Qt::Key_Enter);
        QTest::keyClick(control, Qt::Key_Escape);
    }
    // "Get Emails" would have asked for a file, "Do Clipboard" would have read the clipboard.
    QCOMPARE(window.fake->messages(), Messages());
    QCOMPARE(window.fake->clipboardReads, 0);
    QCOMPARE(window.fake->offeredNames, QStringList());
    QVERIFY(window.form1->isVisible());
}

void TestForm1::textBoxesTakeTextOfAnyLength_data()
{
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QByteArray>("record");

    // 100000 characters is well above 32767, the length at which a QLineEdit cuts its text unless
    // told otherwise. The test body builds the same text again, so the two must be changed
    // together.
    const QString longText(100000, QLatin1Char('-'));
    QTest::newRow("separator") << QByteArray("txtdel") << "a@example.com"
                               << "a@example.com" + longText.toLatin1() + "\r\n";
    // The long text stands between two addresses as the delimiter. Cut short in the box, it would
    // no longer match the clipboard text as intended, and the record would differ.
    QTest::newRow("delimiter") << QByteArray("txtbefore")
                               << "a@example.com" + longText + "b@example.org"
                               << QByteArray("a@example.com::b@example.org::\r\n");
}

void TestForm1::textBoxesTakeTextOfAnyLength()
{
    QFETCH(QByteArray, box);
    QFETCH(QString, clipboard);
    QFETCH(QByteArray, record);

    Window window;
    const QString longText(100000, QLatin1Char('-'));
    QLineEdit *edit = window.control<QLineEdit>(box.constData());
    QVERIFY(edit);
    // Pasted by the user over the initial text.
    QGuiApplication::clipboard()->setText(longText);
    // The paste takes the system clipboard, filled just above, while the scan further down reads
    // the fake's clipboard. The two are separate, so the long text in one does not disturb the
    // input in the other.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text().size(), longText.size());

    window.fake->clipboard = clipboard;
    window.click("Command4");
    QCOMPARE(window.results(), record);
}

void TestForm1::layoutGrowsWithTheFontAndKeepsItsProportions_data()
{
    QTest::addColumn<QFont>("font");

    // The three fonts cover the platform's own size, one that makes the window grow, and one so
    // small that the design's own size is enough.
    QTest::newRow("platform font") << QApplication::font();
    QFont large = QApplication::font();
    large.setPixelSize(26);
    QTest::newRow("large font") << large;
    QFont small = QApplication::font();
    small.setPixelSize(7);
    QTest::newRow("small font") << small;
}

void TestForm1::layoutGrowsWithTheFontAndKeepsItsProportions()
{
    QFETCH(QFont, font);
    // Set before the window is made, so the form is built with this font. cleanup() puts the
    // default back.
    QApplication::setFont(font);
    Window window;

    // One factor for everything, read off the window's width.
    const qreal scale = window.form1->width() / qreal(clientPixels.width());
    // The window may grow with the font but not become smaller than the design, however small the
    // font is.
    QVERIFY(scale >= 1.0);
    QVERIFY(qAbs(window.form1->height() - clientPixels.height() * scale) <= 1.0);

    for (const DesignedControl &designed : visibleControls) {
        const QWidget *control = window.control<QWidget>(designed.name);
        QVERIFY2(control, designed.name);
        const QRect actual = control->geometry();
        const QRectF expected(designed.pixels.x() * scale, designed.pixels.y() * scale,
            designed.pixels.width() * scale, designed.pixels.height() * scale);
        // One pixel of tolerance takes up the rounding to whole pixels. Right and lower edges are
        // worked out as position plus size, since QRect::right() is one less than that while
        // QRectF::right() is not.
        const auto near = [](int a, qreal b) { return qAbs(a - b) <= 1.0; };
        QVERIFY2(near(actual.left(), expected.left()) && near(actual.top(), expected.top())
                && near(actual.x() + actual.width(), expected.right())
                && near(actual.y() + actual.height(), expected.bottom()),
            qPrintable(QStringLiteral("%1 at %2,%3 %4x%5, scale %6")
                           .arg(QLatin1String(designed.name))
                           .arg(actual.x())
                           .arg(actual.y())
                           .arg(actual.width())
                           .arg(actual.height())
                           .arg(scale)));

        // Every caption fits its control.
        const QFontMetrics metrics = control->fontMetrics();
        if (const auto *button = qobject_cast<const QPushButton *>(control)) {
            QStyleOptionButton option;
            option.initFrom(button);
            // The room that the style leaves for the text inside the button's frame. Comparing
            // with the button's full size would pass a caption that runs into the border.
            const QRect contents
                = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            QVERIFY2(contents.width() >= metrics.horizontalAdvance(button->text())
                    && contents.height() >= metrics.height(),
                designed.name);
        } else if (qobject_cast<const QLineEdit *>(control)) {
            // Checked for height alone: a text wider than the box scrolls, but a box that is too
            // low cuts the letters.
            QVERIFY2(control->minimumSizeHint().height() <= actual.height(), designed.name);
        } else {
            const QSize needed = control->minimumSizeHint();
            QVERIFY2(needed.width() <= actual.width() && needed.height() <= actual.height(),
                designed.name);
        }
    }

    // The edges that line up in the design line up on the screen.
    const QRect getFile = window.control<QWidget>("Command3")->geometry();
    const QRect doClipboard = window.control<QWidget>("Command4")->geometry();
    const QRect close = window.control<QWidget>("Command2")->geometry();
    QCOMPARE(getFile.left(), 0);
    // In the design both right edges are at 241 pixels, 152 + 89 and 184 + 57. After scaling they
    // must be equal exactly, without the one-pixel tolerance used above.
    QCOMPARE(doClipboard.right(), close.right());
    QCOMPARE(window.control<QWidget>("Label1")->x(), window.control<QWidget>("chkstraight")->x());
    for (const char *name : { "Label1", "txtdel", "Label2", "txtbefore" })
        QCOMPARE(window.control<QWidget>(name)->y(), 0);

    // A font small enough for the design gives the design's own pixels.
    if (QTest::currentDataTag() == QByteArray("small font")) {
        QCOMPARE(window.form1->size(), clientPixels);
        for (const DesignedControl &designed : visibleControls)
            QCOMPARE(window.control<QWidget>(designed.name)->geometry(), designed.pixels);
    }
}

void TestForm1::getFileOffersTheLastConfirmedPath()
{
    Window window;
    const QString first = window.inputFile(QStringLiteral("first.txt"), "a@example.com\r\n");
    const QString second = window.inputFile(QStringLiteral("second.txt"), "b@example.org\r\n");
    // One answer for each press, where nullopt is a cancelled dialog. The names offered are thus
    // empty, empty (the first press chose nothing), first, first (the third was cancelled) and
    // second. The second cancel at the end leaves the choice alone too.
    window.fake->fileAnswers = { std::nullopt, first, std::nullopt, second, std::nullopt };

    for (int press = 0; press < 5; ++press)
        window.click("Command3");

    QCOMPARE(
        window.fake->offeredNames, QStringList({ QString(), QString(), first, first, second }));
    // Choosing a file shows nothing and writes nothing.
    QCOMPARE(window.fake->messages(), Messages());
    QVERIFY(!QFile::exists(window.programFile(resultsFile)));
}

void TestForm1::getEmailsScansTheFileChosenLast_data()
{
    // The rows name the files by words, because their paths lie in a temporary folder that exists
    // only once the test body runs.
    QTest::addColumn<QStringList>("answers"); // "first", "second" or "cancel" for each Get File
    QTest::addColumn<QByteArray>("record"); // empty: the user is asked for a file

    QTest::newRow("no file chosen") << QStringList() << QByteArray();
    QTest::newRow("first dialog cancelled") << QStringList({ "cancel" }) << QByteArray();
    QTest::newRow("file chosen") << QStringList({ "first" }) << QByteArray("a@example.com::\r\n");
    QTest::newRow("choice kept when cancelled")
        << QStringList({ "first", "cancel" }) << QByteArray("a@example.com::\r\n");
    QTest::newRow("later choice replaces earlier")
        << QStringList({ "first", "second" }) << QByteArray("b@example.org::\r\n");
}

void TestForm1::getEmailsScansTheFileChosenLast()
{
    QFETCH(QStringList, answers);
    QFETCH(QByteArray, record);

    Window window;
    const QString first = window.inputFile(QStringLiteral("first.txt"), "a@example.com\r\n");
    const QString second = window.inputFile(QStringLiteral("second.txt"), "b@example.org\r\n");
    const QHash<QString, std::optional<QString>> answerPaths = {
        { QStringLiteral("first"), first },
        { QStringLiteral("second"), second },
        { QStringLiteral("cancel"), std::nullopt },
    };
    for (const QString &answer : answers) {
        // Catches a misspelt word in a row: value() would return an empty optional for it, which
        // is the same as a cancelled dialog.
        QVERIFY(answerPaths.contains(answer));
        window.fake->fileAnswers.append(answerPaths.value(answer));
        window.click("Command3");
    }
    window.click("Command1");

    // With no file chosen, the scan must not even start: the warning is the one message, and no
    // results file is made.
    if (record.isEmpty()) {
        QCOMPARE(window.fake->messages(), Messages({ warning(noFileChosen) }));
        QVERIFY(!QFile::exists(window.programFile(resultsFile)));
    } else {
        QCOMPARE(window.fake->messages(), Messages({ information(fileScanDone) }));
        QCOMPARE(window.results(), record);
    }
}

void TestForm1::getEmailsReportsHowTheScanEnded_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QByteArray>("results"); // null: no results file
    QTest::addColumn<Messages>("messages");

    QTest::newRow("addresses found")
        << QByteArray("Contact: user@example.com, info@example.org\r\n") << 1
        << QByteArray("user@example.com::info@example.org::\r\n")
        << Messages({ information(fileScanDone) });
    QTest::newRow("pressed twice appends two records")
        << QByteArray("user@example.com\r\n") << 2
        << QByteArray("user@example.com::\r\nuser@example.com::\r\n")
        << Messages({ information(fileScanDone), information(fileScanDone) });
    // A scan that finds nothing is silent: no message and no results file. The null array in the
    // results column stands for the absent file.
    QTest::newRow("no address") << QByteArray("no address here\r\n") << 1 << QByteArray()
                                << Messages();
    QTest::newRow("empty file") << QByteArray("") << 1 << QByteArray() << Messages();
}

void TestForm1::getEmailsReportsHowTheScanEnded()
{
    QFETCH(QByteArray, content);
    QFETCH(int, presses);
    QFETCH(QByteArray, results);
    QFETCH(Messages, messages);

    Window window;
    window.fake->fileAnswers = { window.inputFile(QStringLiteral("input.txt"), content) };
    window.click("Command3");
    for (int press = 0; press < presses; ++press)
        window.click("Command1");

    QCOMPARE(window.fake->messages(), messages);
    QCOMPARE(window.results(), results);
    // An empty and a null QByteArray compare as equal, so the line above cannot tell a missing
    // results file from an empty one. This line can.
    QCOMPARE(window.results().isNull(), results.isNull());
    // The fake noted the state at the moment of each message, so this also sees a busy cursor that
    // was taken away later. The check after the loop covers the scans that show no message.
    for (const FakePlatform::Shown &box : window.fake->shown) {
        QCOMPARE(box.parent, window.form1.get());
        QVERIFY2(!box.busyCursor, "the busy cursor is still up over the message");
    }
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestForm1::getEmailsReportsFailures_data()
{
    QTest::addColumn<QString>("failure");

    QTest::newRow("input file missing") << "missing";
    QTest::newRow("input is a folder") << "folder";
    // Refused before it is read: waiting for a writer would hold the window.
    QTest::newRow("input is a FIFO") << "fifo";
    QTest::newRow("results file cannot be written") << "results";
}

void TestForm1::getEmailsReportsFailures()
{
    QFETCH(QString, failure);

    Window window;
    // The input is a good file to begin with, and each branch spoils one thing. `concerned` is the
    // path that the warning has to name: the input, or the results file when that is what cannot
    // be written.
    QString input = window.inputFile(QStringLiteral("input.txt"), "user@example.com\r\n");
    QString concerned = input;
    if (failure == QLatin1String("missing")) {
        input = window.inputs.filePath(QStringLiteral("no such file.txt"));
        concerned = input;
    } else if (failure == QLatin1String("folder")) {
        input = window.inputs.path();
        concerned = input;
    } else if (failure == QLatin1String("fifo")) {
        input = window.inputs.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(input).constData(), 0600), 0);
        concerned = input;
    } else {
        concerned = window.programFile(resultsFile);
        // A folder with the results file's name makes opening it for append fail for any user,
        // root included, which taking away permissions would not do.
        QVERIFY(QDir(window.folder.path()).mkdir(resultsFile));
    }
    // The reason the system gives for the same failure. A folder and a FIFO are refused before
    // they are opened for reading (which would wait for a writer to the FIFO).
    QString reason = QStringLiteral("Only regular files can be scanned, and this is none");
    // The probe fails in the same way as the program should, so the expected reason follows the
    // system's own wording. The FIFO is left out because opening it for reading would block the
    // test.
    if (failure != QLatin1String("fifo")) {
        QFile probe(concerned);
        QVERIFY(!probe.open(
            failure == QLatin1String("results") ? QIODevice::Append : QIODevice::ReadOnly));
        reason = failure == QLatin1String("folder") ? QStringLiteral("Is a directory")
                                                    : probe.errorString();
    }

    window.fake->fileAnswers = { input };
    window.click("Command3");
    window.click("Command1");

    QCOMPARE(window.fake->shown.size(), 1);
    const MessageBoxText message = window.fake->shown.first().message;
    QCOMPARE(message.icon, QMessageBox::Warning);
    QCOMPARE(message.title, QStringLiteral("Skerrow"));
    QVERIFY2(message.text.contains(QDir::toNativeSeparators(concerned)), qPrintable(message.text));
    QVERIFY2(
        message.text.contains(reason), qPrintable(message.text + QLatin1String(" / ") + reason));
    QVERIFY(!message.text.contains(QLatin1String("All Done.")));
    // Asks for a regular file and not for mere existence, since in the "results" case a folder of
    // that name is there by design.
    QVERIFY(!QFileInfo(window.programFile(resultsFile)).isFile());
}

void TestForm1::fileScanUsesTheWindowsSettings_data()
{
    QTest::addColumn<std::optional<QString>>("separator"); // typed into txtdel, if anything
    QTest::addColumn<std::optional<QString>>("delimiter"); // typed into txtbefore, if anything
    QTest::addColumn<bool>("straightDown");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("record");

    // An empty optional leaves the box as it opens, while an optional that holds an empty string
    // clears it. The rows need both, since a cleared box gives another record than an untouched
    // one.
    const std::optional<QString> untouched;
    QTest::newRow("initial values")
        << untouched << untouched << false << QByteArray("a@example.com b@example.org\r\n")
        << QByteArray("a@example.com::b@example.org::\r\n");
    QTest::newRow("typed separator and delimiter")
        << std::optional<QString>(QStringLiteral(" ; "))
        << std::optional<QString>(QStringLiteral(",")) << false
        << QByteArray("a@example.com, b@example.org\r\n")
        << QByteArray("a@example.com ; b@example.org ; \r\n");
    QTest::newRow("straight-down option ignored")
        << untouched << untouched << true << QByteArray("a@example.com b@example.org\r\n")
        << QByteArray("a@example.com::b@example.org::\r\n");
    QTest::newRow("empty separator") << std::optional<QString>(QString()) << untouched << false
                                     << QByteArray("a@example.com b@example.org\r\n")
                                     << QByteArray("a@example.comb@example.org\r\n");
    QTest::newRow("empty delimiter keeps the line whole")
        << untouched << std::optional<QString>(QString()) << false
        << QByteArray("user@example.com info@example.org\r\n")
        << QByteArray("user@info@example.org::\r\n");
}

void TestForm1::fileScanUsesTheWindowsSettings()
{
    QFETCH(std::optional<QString>, separator);
    QFETCH(std::optional<QString>, delimiter);
    QFETCH(bool, straightDown);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, record);

    Window window;
    if (separator)
        window.type("txtdel", *separator);
    if (delimiter)
        window.type("txtbefore", *delimiter);
    if (straightDown)
        window.tickStraightDown();
    window.fake->fileAnswers = { window.inputFile(QStringLiteral("input.txt"), content) };
    window.click("Command3");
    window.click("Command1");

    QCOMPARE(window.results(), record);
    QCOMPARE(window.fake->messages(), Messages({ information(fileScanDone) }));
}

void TestForm1::doClipboardScansTheClipboardText_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<std::optional<QString>>("separator"); // typed into txtdel, if anything
    QTest::addColumn<bool>("straightDown");
    // Expected to be the clipboard text as it is plus one CR LF, whatever its own line ends are: a
    // text that ends in CR gives "\r\r\n", and an empty clipboard gives "\r\n".
    QTest::addColumn<QByteArray>("staging");
    QTest::addColumn<QByteArray>("results"); // null: no results file
    QTest::addColumn<Messages>("messages");

    const std::optional<QString> untouched;
    QTest::newRow("three on separate lines")
        << "a@example.com\r\nb@example.org\r\nc@example.net" << untouched << false
        << QByteArray("a@example.com\r\nb@example.org\r\nc@example.net\r\n")
        << QByteArray("a@example.com::b@example.org::c@example.net::\r\n")
        << Messages({ information(clipboardScanDone(3)) });
    QTest::newRow("one address, still plural")
        << "write to x@example.com" << untouched << false
        << QByteArray("write to x@example.com\r\n") << QByteArray("x@example.com::\r\n")
        << Messages({ information(clipboardScanDone(1)) });
    QTest::newRow("the same address counts every time")
        << "a@example.com a@example.com a@example.com" << untouched << false
        << QByteArray("a@example.com a@example.com a@example.com\r\n")
        << QByteArray("a@example.com::a@example.com::a@example.com::\r\n")
        << Messages({ information(clipboardScanDone(3)) });
    // Straight down ends each address with CR LF in place of the separator, and the record's own
    // CR LF follows. Two addresses therefore give three line ends, the last one after an empty
    // line.
    QTest::newRow("straight down ignores the separator")
        << "a@example.com b@example.org" << std::optional<QString>(QStringLiteral("##")) << true
        << QByteArray("a@example.com b@example.org\r\n")
        << QByteArray("a@example.com\r\nb@example.org\r\n\r\n")
        << Messages({ information(clipboardScanDone(2)) });
    QTest::newRow("typed separator")
        << "a@example.com b@example.org" << std::optional<QString>(QStringLiteral("##")) << false
        << QByteArray("a@example.com b@example.org\r\n")
        << QByteArray("a@example.com##b@example.org##\r\n")
        << Messages({ information(clipboardScanDone(2)) });
    QTest::newRow("empty separator")
        << "a@example.com b@example.org" << std::optional<QString>(QString()) << false
        << QByteArray("a@example.com b@example.org\r\n")
        << QByteArray("a@example.comb@example.org\r\n")
        << Messages({ information(clipboardScanDone(2)) });
    QTest::newRow("lines ended by CR alone")
        << "a@example.com\rb@example.org\r" << untouched << false
        << QByteArray("a@example.com\rb@example.org\r\r\n")
        << QByteArray("a@example.com::b@example.org::\r\n")
        << Messages({ information(clipboardScanDone(2)) });
    QTest::newRow("lines ended by LF alone")
        << "a@example.com\nb@example.org\n"
        << untouched << false << QByteArray("a@example.com\nb@example.org\n\r\n")
        << QByteArray("a@example.com::b@example.org::\r\n")
        << Messages({ information(clipboardScanDone(2)) });
    QTest::newRow("text beyond ASCII")
        << QStringLiteral("caf\u00e9 j\u00fcrgen@example.de") << untouched << false
        << QByteArray("caf\xc3\xa9 j\xc3\xbcrgen@example.de\r\n")
        << QByteArray("j\xc3\xbcrgen@example.de::\r\n")
        << Messages({ information(clipboardScanDone(1)) });
    QTest::newRow("no candidate") << "nothing to see here" << untouched << false
                                  << QByteArray("nothing to see here\r\n") << QByteArray()
                                  << Messages();
    QTest::newRow("empty clipboard")
        << "" << untouched << false << QByteArray("\r\n") << QByteArray() << Messages();
}

void TestForm1::doClipboardScansTheClipboardText()
{
    QFETCH(QString, clipboard);
    QFETCH(std::optional<QString>, separator);
    QFETCH(bool, straightDown);
    QFETCH(QByteArray, staging);
    QFETCH(QByteArray, results);
    QFETCH(Messages, messages);

    Window window;
    if (separator)
        window.type("txtdel", *separator);
    if (straightDown)
        window.tickStraightDown();
    window.fake->clipboard = clipboard;
    window.click("Command4");

    // One read for each command. A second read could return another text than the one already kept
    // in the staging file.
    QCOMPARE(window.fake->clipboardReads, 1);
    QCOMPARE(window.staging(), staging);
    QCOMPARE(window.results(), results);
    QCOMPARE(window.results().isNull(), results.isNull());
    QCOMPARE(window.fake->messages(), messages);
    for (const FakePlatform::Shown &box : window.fake->shown) {
        QCOMPARE(box.parent, window.form1.get());
        QVERIFY2(!box.busyCursor, "the busy cursor is still up over the message");
    }
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestForm1::doClipboardScansTheCurrentTextWhenTheStagingFileCannotBeWritten()
{
    Window window;
    // An earlier scan's text that must not be reported again, in a staging file that cannot be
    // opened for writing (a folder in its place).
    QVERIFY(QDir(window.folder.path()).mkdir(stagingFile));
    window.fake->clipboard = QStringLiteral("now@example.com");
    window.click("Command4");

    QCOMPARE(window.results(), QByteArray("now@example.com::\r\n"));
    // The scan's own message, then a warning that names the staging file and the reason.
    const QString stagingPath = window.programFile(stagingFile);
    // Opened the same way as a file to be written, so that its error text is the reason the
    // warning should give. It has to fail, or the test would compare with an empty reason.
    QFile probe(stagingPath);
    QVERIFY(!probe.open(QIODevice::WriteOnly));
    QCOMPARE(window.fake->shown.size(), 2);
    QCOMPARE(window.fake->shown.at(0).message, information(clipboardScanDone(1)));
    // This local hides the helper function of the same name for the rest of the test, so expected
    // warnings cannot be built with warning() below this line.
    const MessageBoxText warning = window.fake->shown.at(1).message;
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QCOMPARE(warning.title, QStringLiteral("Skerrow"));
    QVERIFY2(
        warning.text.contains(QDir::toNativeSeparators(stagingPath)), qPrintable(warning.text));
    QVERIFY2(warning.text.contains(probe.errorString()), qPrintable(warning.text));
}

void TestForm1::plantedLinksAreNamedWithTheReason_data()
{
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("Do Clipboard") << QByteArray("Command4");
    QTest::newRow("Get Emails") << QByteArray("Command1");
}

// Another user has put links at both file names in a program folder that everyone can write.
// Neither is written through, and the user is told which file was refused and why: for the
// clipboard scan, after the message about the results file, the one about the staging file.
void TestForm1::plantedLinksAreNamedWithTheReason()
{
    QFETCH(QByteArray, command);

    Window window;
    SKIP_UNLESS_ANOTHER_USER_CAN_PLANT(window.folder.path());
    QVERIFY(openToEveryone(window.folder.path()));
    const QString target = window.inputFile(QStringLiteral("mine.txt"), "mine\n");
    const QString resultsPath = window.programFile(resultsFile);
    const QString stagingPath = window.programFile(stagingFile);
    QVERIFY(plantLinkAsAnotherUser(target, resultsPath));
    QVERIFY(plantLinkAsAnotherUser(target, stagingPath));
    // Taken before the command, so that the end of the test can show that the link's target kept
    // its permissions as well as its content.
    const int targetMode = modeOf(target);

    window.fake->clipboard = QStringLiteral("a@example.com");
    // Get Emails needs a chosen file, while Do Clipboard takes the text set above. The chosen file
    // is an ordinary one, so the refusal concerns the results file and not the input.
    if (command == "Command1") {
        window.fake->fileAnswers
            = { window.inputFile(QStringLiteral("input.txt"), "a@example.com\r\n") };
        window.click("Command3");
    }
    window.click(command.constData());

    Messages expected
        = { warning(QStringLiteral("The emails found could not be added to %1:\n"
                                   "It is a symbolic link that belongs to another user")
                        .arg(QDir::toNativeSeparators(resultsPath))) };
    // Get Emails does not use the staging file, so the link at that name earns no message there.
    if (command == "Command4") {
        expected.append(warning(QStringLiteral("The clipboard text could not be kept in %1:\n"
                                               "It is a symbolic link, and this file is never "
                                               "written through one")
                                    .arg(QDir::toNativeSeparators(stagingPath))));
    }
    QCOMPARE(window.fake->messages(), expected);
    QCOMPARE(readFile(target), QByteArray("mine\n"));
    QCOMPARE(modeOf(target), targetMode);
}

void TestForm1::doClipboardReportsAFailedSave()
{
    Window window;
    QVERIFY(QDir(window.folder.path()).mkdir(resultsFile));
    const QString resultsPath = window.programFile(resultsFile);
    QFile probe(resultsPath);
    // Shows that the folder really stops the file from being opened for append, and leaves the
    // system's reason in the probe for the comparison below.
    QVERIFY(!probe.open(QIODevice::Append));

    window.fake->clipboard = QStringLiteral("a@example.com b@example.org");
    window.click("Command4");

    QCOMPARE(window.fake->shown.size(), 1);
    const MessageBoxText message = window.fake->shown.first().message;
    QCOMPARE(message.icon, QMessageBox::Warning);
    QCOMPARE(message.title, QStringLiteral("Skerrow"));
    QVERIFY2(
        message.text.contains(QDir::toNativeSeparators(resultsPath)), qPrintable(message.text));
    QVERIFY2(message.text.contains(probe.errorString()), qPrintable(message.text));
    QVERIFY(!message.text.contains(QLatin1String("All Done.")));
    // The staging file is written all the same.
    QCOMPARE(window.staging(), QByteArray("a@example.com b@example.org\r\n"));
}

void TestForm1::doClipboardStopsWhenTheClipboardCannotBeRead()
{
    Window window;
    QVERIFY(writeFile(window.programFile(stagingFile), "earlier@example.com\r\n"));
    // An empty optional means that the clipboard could not be read. That differs from an empty
    // text, which is kept as "\r\n" and scanned; here the earlier staging file must stay as it
    // was.
    window.fake->clipboard = std::nullopt;
    window.click("Command4");

    QCOMPARE(window.fake->messages(),
        Messages({ warning(QStringLiteral("The clipboard could not be read.")) }));
    QCOMPARE(window.staging(), QByteArray("earlier@example.com\r\n"));
    QVERIFY(!QFile::exists(window.programFile(resultsFile)));

    // The next Do Clipboard with a readable clipboard scans as usual.
    window.fake->clipboard = QStringLiteral("later@example.org");
    window.click("Command4");
    QCOMPARE(window.results(), QByteArray("later@example.org::\r\n"));
    QCOMPARE(window.staging(), QByteArray("later@example.org\r\n"));
}

void TestForm1::settingsAreReadAtEveryCommand()
{
    Window window;
    window.fake->clipboard = QStringLiteral("a@example.com;b@example.org");
    window.fake->fileAnswers
        = { window.inputFile(QStringLiteral("input.txt"), "c@example.net;d@example.com\r\n") };
    window.click("Command3");

    // Each setting is changed between two commands on the same window. The first scan uses ";"
    // with the initial "::", the file scan uses ";" with "|", and the last one has the box ticked,
    // so its "|" is not written. The three records follow one another in one results file.
    window.type("txtbefore", QStringLiteral(";"));
    window.click("Command4");
    window.type("txtdel", QStringLiteral("|"));
    window.click("Command1");
    window.tickStraightDown();
    window.click("Command4");

    QCOMPARE(window.results(),
        QByteArray("a@example.com::b@example.org::\r\n"
                   "c@example.net|d@example.com|\r\n"
                   "a@example.com\r\nb@example.org\r\n\r\n"));
    QCOMPARE(window.fake->messages(),
        Messages({ information(clipboardScanDone(2)), information(fileScanDone),
            information(clipboardScanDone(2)) }));
}

void TestForm1::aShortScanShowsNoDialog_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("results");
    QTest::addColumn<Messages>("messages");

    QTest::newRow("Get Emails") << QByteArray("Command1") << QByteArray("a@example.com::\r\n")
                                << Messages({ information(fileScanDone) });
    QTest::newRow("Do Clipboard") << QByteArray("Command4") << QByteArray("b@example.org::\r\n")
                                  << Messages({ information(clipboardScanDone(1)) });
}

void TestForm1::aShortScanShowsNoDialog()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, results);
    QFETCH(Messages, messages);

    Window window;
    window.fake->fileAnswers = { window.inputFile(QStringLiteral("input.txt"), "a@example.com") };
    window.click("Command3");
    window.fake->clipboard = QStringLiteral("b@example.org");
    // Made after the setup and just before the command, so the windows it records are those shown
    // during the scan. No hold is set, so the scan runs at its own speed.
    const OtherWindowsShown others(window.form1.get());
    window.click(command.constData());

    QCOMPARE(others.names, QStringList());
    QCOMPARE(window.fake->messages(), messages);
    QCOMPARE(window.results(), results);
    // The scan ran away from the window's thread.
    QCOMPARE(window.fake->scanThreads.size(), 1);
    QVERIFY(window.fake->scanThreads.first() != QThread::currentThread());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestForm1::aLongScanShowsItsProgress_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<qint64>("totalBytes"); // what the scan has counted when the dialog shows
    QTest::addColumn<qint64>("bytesRead");
    QTest::addColumn<qint64>("addressesFound");
    QTest::addColumn<QString>("input"); // what the dialog shows
    QTest::addColumn<QString>("bar"); // empty: a bar that shows no percentage
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QByteArray>("results");
    QTest::addColumn<Messages>("messages");

    // 4 << 20 is 4194304 bytes, shown as 4.2 MB in units of a million, and 1 << 20 is 1048576,
    // shown as 1.0 MB. The bar shows 25%, as one is a quarter of the other.
    QTest::newRow("file of known size")
        << QByteArray("Command1") << qint64(4 << 20) << qint64(1 << 20) << qint64(7)
        << "Scanning input file.txt"
        << "25%"
        << "1.0 MB of 4.2 MB read"
        << "7 emails found so far" << QByteArray("a@example.com::\r\n")
        << Messages({ information(fileScanDone) });
    // Megabytes of 10^6 bytes, as named; in MiB this file would show as 477.1.
    QTest::newRow("sizes in megabytes of a million bytes")
        << QByteArray("Command1") << qint64(500'260'000) << qint64(250'130'000) << qint64(2)
        << "Scanning input file.txt"
        << "50%"
        << "250.1 MB of 500.3 MB read"
        << "2 emails found so far" << QByteArray("a@example.com::\r\n")
        << Messages({ information(fileScanDone) });
    // A total of -1 stands for a size that is not known yet. The text then leaves out "of ... MB",
    // and the bar has no percentage; 3 << 20 is 3145728 bytes, shown as 3.1 MB.
    QTest::newRow("size not known yet")
        << QByteArray("Command1") << qint64(-1) << qint64(3 << 20) << qint64(0)
        << "Scanning input file.txt"
        << ""
        << "3.1 MB read"
        << "0 emails found so far" << QByteArray("a@example.com::\r\n")
        << Messages({ information(fileScanDone) });
    // Below a million the texts change to kilobytes of 1000 bytes: 1024 and 2048 are shown as 1.0
    // and 2.0 kB. The count keeps the plural even for one address.
    QTest::newRow("clipboard text") << QByteArray("Command4") << qint64(2048) << qint64(1024)
                                    << qint64(1) << "Scanning the clipboard text"
                                    << "50%"
                                    << "1.0 kB of 2.0 kB read"
                                    << "1 emails found so far" << QByteArray("b@example.org::\r\n")
                                    << Messages({ information(clipboardScanDone(1)) });
}

void TestForm1::aLongScanShowsItsProgress()
{
    QFETCH(QByteArray, command);
    QFETCH(qint64, totalBytes);
    QFETCH(qint64, bytesRead);
    QFETCH(qint64, addressesFound);
    QFETCH(QString, input);
    QFETCH(QString, bar);
    QFETCH(QString, read);
    QFETCH(QString, found);
    QFETCH(QByteArray, results);
    QFETCH(Messages, messages);

    Window window;
    window.fake->fileAnswers
        = { window.inputFile(QStringLiteral("input file.txt"), "a@example.com") };
    window.click("Command3");
    window.fake->clipboard = QStringLiteral("b@example.org");
    // The figures that the held scan reports. They need not fit the real input, which is a single
    // short address, so sizes of many megabytes can be shown without such a file.
    window.fake->heldProgress = { totalBytes, bytesRead, addressesFound };

    // Shows at the end that the checks inside the lambda did run. Without it, a scan that ended
    // before its dialog came up would let the test pass with nothing looked at.
    bool looked = false;
    whileHeld(
        window, [] { return shownProgressDialog() != nullptr; },
        [&] {
            looked = true;
            QDialog *dialog = shownProgressDialog();
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Skerrow"));
            QCOMPARE(dialog->parentWidget(), window.form1.get());
            QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
            QCOMPARE(QApplication::activeModalWidget(), dialog);
            // The counts are read again while the dialog is up.
            QTRY_COMPARE(dialog->findChild<QLabel *>(QStringLiteral("scanRead"))->text(), read);
            const auto *inputLabel = dialog->findChild<QLabel *>(QStringLiteral("scanInput"));
            QCOMPARE(inputLabel->text(), input);
            // Plain text, so that a file name with tag-like characters is shown as it is and not
            // taken for rich text.
            QCOMPARE(inputLabel->textFormat(), Qt::PlainText);
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("scanFound"))->text(), found);
            const auto *progress = dialog->findChild<QProgressBar *>(QStringLiteral("scanBar"));
            QVERIFY(progress);
            // A maximum of 0 is how a QProgressBar shows that work goes on without a known end.
            if (bar.isEmpty())
                QCOMPARE(progress->maximum(), 0);
            else
                QCOMPARE(progress->text(), bar);
            const auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelScan"));
            QVERIFY(cancel);
            QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
            QVERIFY(cancel->isEnabled());
            QVERIFY(QGuiApplication::overrideCursor());
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        },
        ScanEnd::Release);
    window.click(command.constData());

    QVERIFY(looked);
    QVERIFY(!shownProgressDialog());
    // Released, the scan ends as any other: the dialog is gone before its message comes.
    QCOMPARE(window.fake->messages(), messages);
    for (const FakePlatform::Shown &box : window.fake->shown) {
        QVERIFY2(!box.progressShown, "the progress dialog is still up over the message");
        QVERIFY2(!box.busyCursor, "the busy cursor is still up over the message");
    }
    QCOMPARE(window.results(), results);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestForm1::cancelLeavesTheResultsFileAsItWas_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<ScanEnd>("end");
    // Differs by command. Get Emails leaves the earlier staging text alone, while Do Clipboard has
    // already replaced it when the scan is cancelled.
    QTest::addColumn<QByteArray>("staging"); // the staging file once cancelled
    QTest::addColumn<QByteArray>("record"); // what the next, uncancelled scan appends
    QTest::addColumn<Messages>("messages"); // what that one shows

    const QByteArray earlierStaging("earlier text\r\n");
    QTest::newRow("Get Emails, Cancel button")
        << QByteArray("Command1") << ScanEnd::CancelButton << earlierStaging
        << QByteArray("a@example.com::\r\n") << Messages({ information(fileScanDone) });
    QTest::newRow("Get Emails, Escape")
        << QByteArray("Command1") << ScanEnd::EscapeKey << earlierStaging
        << QByteArray("a@example.com::\r\n") << Messages({ information(fileScanDone) });
    QTest::newRow("Get Emails, the dialog's close box")
        << QByteArray("Command1") << ScanEnd::CloseBox << earlierStaging
        << QByteArray("a@example.com::\r\n") << Messages({ information(fileScanDone) });
    // The staging file is written before the text is scanned, and keeps it.
    QTest::newRow("Do Clipboard, Cancel button")
        << QByteArray("Command4") << ScanEnd::CancelButton << QByteArray("b@example.org\r\n")
        << QByteArray("b@example.org::\r\n") << Messages({ information(clipboardScanDone(1)) });
}

void TestForm1::cancelLeavesTheResultsFileAsItWas()
{
    QFETCH(QByteArray, command);
    QFETCH(ScanEnd, end);
    QFETCH(QByteArray, staging);
    QFETCH(QByteArray, record);
    QFETCH(Messages, messages);

    Window window;
    const QByteArray earlier("earlier@example.com::\r\n");
    QVERIFY(writeFile(window.programFile(resultsFile), earlier));
    // Both files get earlier content, so that "unchanged" can be told from "missing" and from
    // "emptied".
    QVERIFY(writeFile(window.programFile(stagingFile), "earlier text\r\n"));
    window.fake->fileAnswers = { window.inputFile(QStringLiteral("input.txt"), "a@example.com") };
    window.click("Command3");
    window.fake->clipboard = QStringLiteral("b@example.org");

    // Nothing needs looking at here: the dialog is awaited and the scan is ended at once in the
    // row's way. The hold makes sure that the scan cannot finish before the cancel arrives.
    whileHeld(
        window, [] { return shownProgressDialog() != nullptr; }, [] {}, end);
    window.click(command.constData());

    // The scan itself has to have noticed the cancel. A dialog that merely closed while the scan
    // ran on would fail here.
    QVERIFY(window.fake->sawCancel);
    QVERIFY(!shownProgressDialog());
    QCOMPARE(window.results(), earlier);
    QCOMPARE(window.staging(), staging);
    QCOMPARE(window.fake->messages(), Messages());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    // The next scan is not cancelled by the last one's Cancel.
    window.fake->holdScans = false;
    // The hold was cleared just before, so this scan runs through. The chosen file is still known
    // to the window, which is why Get File is not pressed again.
    window.click(command.constData());
    QCOMPARE(window.results(), earlier + record);
    QCOMPARE(window.fake->messages(), messages);
}

void TestForm1::theWindowTakesNoInputWhileAScanRuns_data()
{
    QTest::addColumn<bool>("underDialog"); // false: before the progress dialog shows

    QTest::newRow("before the progress dialog") << false;
    QTest::newRow("under the progress dialog") << true;
}

void TestForm1::theWindowTakesNoInputWhileAScanRuns()
{
    QFETCH(bool, underDialog);

    Window window;
    const QString input = window.inputFile(QStringLiteral("input.txt"), "a@example.com");
    // A second answer is ready in case the press on Get File during the scan should get through.
    // It would then show up as a second offered name instead of going unnoticed.
    window.fake->fileAnswers = { input, input };
    window.click("Command3");
    window.fake->clipboard = QStringLiteral("b@example.org");

    bool looked = false;
    // For the first row `ready` is true from the first poll on, about 10 milliseconds into the
    // wait, while the dialog is not up yet. The first comparison in the lambda confirms which of
    // the two states was met.
    whileHeld(
        window, [=] { return !underDialog || shownProgressDialog(); },
        [&] {
            looked = true;
            QCOMPARE(shownProgressDialog() != nullptr, underDialog);
            // The events are sent directly to the controls, and whatever they would start is
            // checked after the scan: threads, offered names, clipboard reads, box texts and the
            // tick.
            for (const char *button : { "Command3", "Command1", "Command4", "chkstraight" })
                QTest::mouseClick(window.control<QWidget>(button), Qt::LeftButton);
            QWidget *getEmails = window.control<QWidget>("Command1");
            QTest::keyClick(getEmails, Qt::Key_Space);
            for (const char *box : { "txtdel", "txtbefore" }) {
                QTest::keyClick(window.control<QWidget>(box), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(window.control<QWidget>(box), QStringLiteral("x"));
            }
            // Close, the close box and a close from the code all leave the window open.
            QTest::mouseClick(window.control<QWidget>("Command2"), Qt::LeftButton);
            QCloseEvent request;
            QCoreApplication::sendEvent(window.form1->windowHandle(), &request);
            QVERIFY(!request.isAccepted());
            QVERIFY(!window.form1->close());
            QVERIFY(window.form1->isVisible());
        },
        ScanEnd::Release);
    window.click("Command1");

    QVERIFY(looked);
    // One thread for the one Get Emails that started it. The presses on both scan buttons and the
    // Space key on Get Emails during the scan have not started or queued another.
    QCOMPARE(window.fake->scanThreads.size(), 1);
    // The single empty name comes from the Get File before the scan, when nothing had been chosen
    // yet.
    QCOMPARE(window.fake->offeredNames, QStringList({ QString() }));
    QCOMPARE(window.fake->clipboardReads, 0);
    QCOMPARE(window.control<QLineEdit>("txtdel")->text(), QStringLiteral("::"));
    QCOMPARE(window.control<QLineEdit>("txtbefore")->text(), QStringLiteral(" "));
    QVERIFY(!window.control<QCheckBox>("chkstraight")->isChecked());
    QVERIFY(window.form1->isVisible());
    QCOMPARE(window.fake->messages(), Messages({ information(fileScanDone) }));
    QCOMPARE(window.results(), QByteArray("a@example.com::\r\n"));

    // Once the scan has ended, the window takes input again.
    QTest::keyClicks(window.control<QWidget>("txtdel"), QStringLiteral("x"));
    QCOMPARE(window.control<QLineEdit>("txtdel")->text(), QStringLiteral("::x"));
}

// The scan has read its whole input (the bar is full) and waits for the results file, which
// another copy of the program holds locked, when the user cancels: nothing is saved and
// nothing is said, as for a cancel at any earlier moment.
namespace {

// The three ways a user asks the progress dialog to cancel.
void addCancelWays()
{
    // Shared by the two tests that cancel late, once while the scan waits for the lock and once
    // while it is writing. The test functions therefore have to fetch a column named "end".
    QTest::addColumn<ScanEnd>("end");
    QTest::newRow("Cancel button") << ScanEnd::CancelButton;
    QTest::newRow("Escape") << ScanEnd::EscapeKey;
    QTest::newRow("the dialog's close box") << ScanEnd::CloseBox;
}

} // namespace

void TestForm1::aCancelAsReadingEndsIsKept_data()
{
    addCancelWays();
}

void TestForm1::aCancelAsReadingEndsIsKept()
{
    QFETCH(ScanEnd, end);

    Window window;
    const QByteArray earlier("earlier@example.com::\r\n");
    QVERIFY(writeFile(window.programFile(resultsFile), earlier));
    const auto [lines, record] = manyAddresses(1000);
    window.fake->fileAnswers = { window.inputFile(QStringLiteral("input.txt"), lines) };
    window.click("Command3");

    // flock ties a lock to the opened file and not to the process. A second open of the same file,
    // even from this program, therefore has to wait, and this descriptor can stand in for another
    // copy of the program.
    int lockHolder = ::open(
        QFile::encodeName(window.programFile(resultsFile)).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(lockHolder >= 0);
    QCOMPARE(::flock(lockHolder, LOCK_EX), 0);
    // May be called more than once: the descriptor is set to -1 after closing, so a later call
    // does nothing. It is called by the scope guard, by the time limit and once after the click;
    // closing the descriptor gives up the lock.
    const auto letGo = [&lockHolder] {
        if (lockHolder >= 0)
            ::close(lockHolder);
        lockHolder = -1;
    };
    bool cancelShownTaken = false;
    whileRunning(
        readingHasEnded,
        [&] {
            // Unlocks when the lambda is left, and so after the state of the Cancel button has
            // been noted. Unlocked earlier, the scan could go on and take the dialog down before
            // that.
            const auto unlock = qScopeGuard(letGo);
            endHeldScan(window, end);
            const auto *cancel
                = shownProgressDialog()->findChild<QPushButton *>(QStringLiteral("cancelScan"));
            // A disabled Cancel button is the sign that the cancel was taken. It is kept in a
            // variable and checked after the click, when the scan has ended and the lock is free.
            cancelShownTaken = cancel && !cancel->isEnabled();
        },
        letGo);
    window.click("Command1");
    letGo();

    QVERIFY(cancelShownTaken);
    QVERIFY(!shownProgressDialog());
    QCOMPARE(window.fake->messages(), Messages());
    QCOMPARE(window.results(), earlier);

    // Unlocked and not cancelled, the same scan saves.
    window.click("Command1");
    QCOMPARE(window.fake->messages(), Messages({ information(fileScanDone) }));
    QCOMPARE(window.results(), earlier + record);
}

// The results file is a FIFO that the test empties only once it has pressed: the record's write
// has begun and waits. The dialog says it is saving, Cancel is disabled, a press is refused, and
// the scan ends with its record whole and "All Done", never after a Cancel shown as taken.
void TestForm1::aPressDuringTheWriteIsRefused_data()
{
    addCancelWays();
}

void TestForm1::aPressDuringTheWriteIsRefused()
{
    QFETCH(ScanEnd, end);

    Window window;
    const QByteArray fifoName = QFile::encodeName(window.programFile(resultsFile));
    QCOMPARE(::mkfifo(fifoName.constData(), 0600), 0);
    // The read end, opened first, lets the store's open for writing go ahead; the record is
    // larger than the pipe holds, so its write waits until the test reads.
    const int reader = ::open(fifoName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto [lines, record] = manyAddresses(100'000);
    // Makes sure that the write cannot finish on its own. The record has 2288892 bytes: 100000
    // times the 18 fixed characters, 488890 digits and the CR LF. Four times a pipe of 65536 bytes
    // is 262144.
    QVERIFY(record.size() > 4 * ::fcntl(reader, F_GETPIPE_SZ));
    window.fake->fileAnswers = { window.inputFile(QStringLiteral("input.txt"), lines) };
    window.click("Command3");

    QByteArray written;
    bool writerClosed = false;
    // Reads what the store has written so far; returns whether anything came.
    const auto drain = [&] {
        char buffer[65536];
        bool any = false;
        for (;;) {
            // The descriptor does not block, so there are three outcomes: bytes, 0 when nobody has
            // the pipe open for writing any more, and -1 when it is empty for now but still open.
            // Only the 0 marks the writer as closed, which holds as an end sign once the write has
            // begun.
            const ssize_t count = ::read(reader, buffer, sizeof buffer);
            if (count > 0) {
                written.append(buffer, count);
                any = true;
                continue;
            }
            writerClosed |= count == 0;
            return any;
        }
    };
    // Polls without waiting and takes nothing out, so the bytes stay in the pipe and keep the
    // writer blocked. The dialog must be up as well, since the checks are about what it shows.
    const auto writeHasBegun = [&] {
        pollfd waiting = { reader, POLLIN, 0 };
        return shownProgressDialog() && ::poll(&waiting, 1, 0) == 1;
    };
    // Empties the pipe in small rounds while the command is still waiting, as the click does not
    // return until the whole record has been taken. It is started by the checks or by the time
    // limit and stops itself at the writer's end.
    auto *emptying = new QTimer(qApp);
    QObject::connect(emptying, &QTimer::timeout, emptying, [&] {
        drain();
        if (writerClosed)
            emptying->stop();
    });

    bool looked = false;
    whileRunning(
        writeHasBegun,
        [&] {
            looked = true;
            QDialog *dialog = shownProgressDialog();
            // Tries to cancel in the row's way while the record is half written. The lines below
            // expect the same dialog, still up, and at the end the record whole.
            endHeldScan(window, end);
            // The pipe is emptied once this has looked, whatever it found.
            emptying->start(1);
            // Still up, saving, and no Cancel to press.
            QCOMPARE(shownProgressDialog(), dialog);
            const auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelScan"));
            QVERIFY(!cancel->isEnabled());
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("scanRead"))->text(),
                QStringLiteral("Saving the emails found"));
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("scanFound"))->text(),
                QStringLiteral("100000 emails found"));
            QCOMPARE(dialog->findChild<QProgressBar *>(QStringLiteral("scanBar"))->text(),
                QStringLiteral("100%"));
        },
        [&] { emptying->start(1); });
    window.click("Command1");
    // The scan has ended, so the store has closed the pipe: what is left in it comes, then its end.
    drain();
    // Its lambda refers to local variables of this test, so the timer must not outlive them.
    delete emptying;
    QVERIFY(writerClosed);
    ::close(reader);

    QVERIFY(looked);
    QVERIFY(!shownProgressDialog());
    QCOMPARE(window.fake->messages(), Messages({ information(fileScanDone) }));
    // The sizes are compared first: a lost or repeated piece then shows as two plain numbers
    // before the two megabytes of content are compared.
    QCOMPARE(written.size(), record.size());
    QCOMPARE(written, record);
}

void TestForm1::toolTipsTellWhatEachControlDoes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("chooseFile"); // whether Get File chose input.txt first
    QTest::addColumn<QString>("toolTip"); // %1: the program folder, %2: the chosen file

    QTest::newRow("Delimiter box")
        << QByteArray("txtdel") << false
        << "The delimiter: what is written after each email found (\"::\" at start).";
    QTest::newRow("Split By box") << QByteArray("txtbefore") << false
                                  << "The text that cuts each line into words to look at: one "
                                     "space at start, so the box looks empty but is not.";
    QTest::newRow("straight-down box")
        << QByteArray("chkstraight") << false
        << "For Do Clipboard only: each email found goes on a line of its own, with no "
           "delimiter.\nGet Emails does not look at it.";
    QTest::newRow("Get Emails, no file chosen")
        << QByteArray("Command1") << false
        << "Scans the file chosen with Get File (none is chosen yet) and adds the emails found "
           "to\n%1/EmailsFoundFile.txt";
    QTest::newRow("Get Emails, file chosen") << QByteArray("Command1") << true
                                             << "Scans %2\nand adds the emails found to\n"
                                                "%1/EmailsFoundFile.txt";
    QTest::newRow("Do Clipboard") << QByteArray("Command4") << true
                                  << "Scans the text on the clipboard and adds the emails found "
                                     "to\n%1/EmailsFoundFile.txt\nThe text is kept for you alone "
                                     "in\n%1/Clipboardtemp.txt";
}

void TestForm1::toolTipsTellWhatEachControlDoes()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, chooseFile);
    QFETCH(QString, toolTip);

    Window window;
    const QString input = window.inputFile(QStringLiteral("input.txt"), "a@example.com\r\n");
    if (chooseFile) {
        window.fake->fileAnswers = { input };
        window.click("Command3");
    }
    // The form of arg() follows the markers in the row's text, because arg() warns when it finds
    // no marker to replace. The call with two arguments fills both in one pass, so a "%2" inside
    // the first path is not replaced by mistake. A marker that occurs twice, as in the Do
    // Clipboard row, is filled in both places.
    const QString expected = toolTip.contains(QLatin1String("%2"))
        ? toolTip.arg(window.folder.path(), input)
        : toolTip.contains(QLatin1String("%1")) ? toolTip.arg(window.folder.path())
                                                : toolTip;
    QCOMPARE(window.toolTipShown(name.constData()), expected);
    QCOMPARE(window.control<QWidget>(name.constData())->toolTip(), expected);
    // Telling changes nothing on the disk.
    QVERIFY(!QFile::exists(window.programFile(resultsFile)));
    // The data folder must not have been made either, just for showing where the files would go.
    QCOMPARE(
        QDir(dataHome.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A program folder that cannot be written (here: one that is not there, which no user can
// write, root included) sends both files to the user's data folder; the choice is made again at
// every scan, and the tooltips follow it.
void TestForm1::scansAndToolTipsFollowTheFolderDecision()
{
    QTemporaryDir place;
    // Named but not created, so the first part of the test runs with a program folder that cannot
    // be written. Creating it later, further down, is what changes the decision.
    const QString programFolder = place.filePath(QStringLiteral("program"));
    const QString dataFolder = dataHome.filePath(QStringLiteral("skerrow"));
    Window window(programFolder);
    const QString input = window.inputFile(QStringLiteral("input.txt"), "b@example.org\r\n");
    window.fake->fileAnswers = { input };
    window.click("Command3");

    // Checks both ways: the results file is named in the given folder, and the other folder is not
    // mentioned at all. A tooltip listing both places would fail.
    const auto mentions = [&](const char *button, const QString &folder) {
        const QString toolTip = window.toolTipShown(button);
        return toolTip.contains(folder + QLatin1String("/EmailsFoundFile.txt"))
            && !toolTip.contains(folder == dataFolder ? programFolder : dataFolder);
    };
    QVERIFY(mentions("Command1", dataFolder));
    QVERIFY(mentions("Command4", dataFolder));
    QVERIFY2(!QFileInfo::exists(dataFolder), "the data folder was made before a scan needed it");

    window.fake->clipboard = QStringLiteral("a@example.com");
    window.click("Command4");
    window.click("Command1");
    // Both commands write to the same results file in the data folder: the record of the clipboard
    // text comes first, then that of the chosen file.
    QCOMPARE(readFile(dataFolder + QLatin1String("/EmailsFoundFile.txt")),
        QByteArray("a@example.com::\r\nb@example.org::\r\n"));
    QCOMPARE(readFile(dataFolder + QLatin1String("/Clipboardtemp.txt")),
        QByteArray("a@example.com\r\n"));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(dataFolder + QLatin1String("/Clipboardtemp.txt")).constData(),
                 &status),
        0);
    // The mask drops the file type from st_mode and keeps the permission and special bits. What
    // remains must be read and write for the owner and nothing else.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(window.fake->messages(),
        Messages({ information(clipboardScanDone(1)), information(fileScanDone) }));

    // Once the program folder can be written, the files go there again.
    QVERIFY(QDir(place.path()).mkdir(QStringLiteral("program")));
    QVERIFY(mentions("Command1", programFolder));
    QVERIFY(mentions("Command4", programFolder));
    window.fake->clipboard = QStringLiteral("c@example.net");
    window.click("Command4");
    QCOMPARE(readFile(programFolder + QLatin1String("/EmailsFoundFile.txt")),
        QByteArray("c@example.net::\r\n"));
    QCOMPARE(readFile(dataFolder + QLatin1String("/EmailsFoundFile.txt")),
        QByteArray("a@example.com::\r\nb@example.org::\r\n"));

    // Installed (the install's marker in the prefix's data folder), the copy no longer writes
    // beside itself, though it could.
    const QString marker = fromPath(installedMarkerPath(pathOf(programFolder)));
    // The marker's folder does not exist yet and writing a file does not make it, so the path is
    // created first.
    QVERIFY(QDir().mkpath(QFileInfo(marker).path()));
    QVERIFY(writeFile(marker, "installed\n"));
    QVERIFY(mentions("Command1", dataFolder));
    QVERIFY(mentions("Command4", dataFolder));
    window.fake->clipboard = QStringLiteral("d@example.net");
    window.click("Command4");
    window.click("Command1");
    // The data folder's file is continued, not begun anew: two records from the first round, then
    // "d" from the clipboard and again "b", because the file chosen at the start is still the
    // chosen one.
    QCOMPARE(readFile(dataFolder + QLatin1String("/EmailsFoundFile.txt")),
        QByteArray("a@example.com::\r\nb@example.org::\r\nd@example.net::\r\n"
                   "b@example.org::\r\n"));
    QCOMPARE(readFile(dataFolder + QLatin1String("/Clipboardtemp.txt")),
        QByteArray("d@example.net\r\n"));
    // Nothing has been added since the round in which the program folder was in use, which shows
    // that the choice of folder holds for both files.
    QCOMPARE(readFile(programFolder + QLatin1String("/EmailsFoundFile.txt")),
        QByteArray("c@example.net::\r\n"));
    QCOMPARE(readFile(programFolder + QLatin1String("/Clipboardtemp.txt")),
        QByteArray("c@example.net\r\n"));
}

void TestForm1::aDataFolderThatCannotBeCreatedIsReported_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("chooseFile");
    QTest::addColumn<bool>("folderMessage"); // false: the usual message of the command

    QTest::newRow("Do Clipboard") << QByteArray("Command4") << false << true;
    QTest::newRow("Get Emails") << QByteArray("Command1") << true << true;
    // The question for a file comes before the folder is looked at, so this row gets the usual
    // warning although the folder could not have been used.
    QTest::newRow("Get Emails without a file asks for one")
        << QByteArray("Command1") << false << false;
}

void TestForm1::aDataFolderThatCannotBeCreatedIsReported()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, chooseFile);
    QFETCH(bool, folderMessage);

    // A file where the data folder should be.
    const QString dataFolder = dataHome.filePath(QStringLiteral("skerrow"));
    // A plain file in the folder's place stops the folder from being made for any user, and gives
    // the fixed reason ENOTDIR that the expected message is built from.
    QVERIFY(writeFile(dataFolder, "not a folder"));
    QTemporaryDir place;
    Window window(place.filePath(QStringLiteral("missing")));
    if (chooseFile) {
        window.fake->fileAnswers
            = { window.inputFile(QStringLiteral("input.txt"), "a@example.com\r\n") };
        window.click("Command3");
    }
    window.fake->clipboard = QStringLiteral("a@example.com");
    window.click(command.constData());

    const MessageBoxText expected = folderMessage
        ? warning(QStringLiteral("The folder %1 for the emails found could not be used:\n%2")
                      .arg(dataFolder, qt_error_string(ENOTDIR)))
        : warning(noFileChosen);
    QCOMPARE(window.fake->messages(), Messages({ expected }));
    QCOMPARE(readFile(dataFolder), QByteArray("not a folder"));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestForm1::labelsNameTheirBoxes_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QString>("name");

    QTest::newRow("Delimiter") << QByteArray("Label1") << QByteArray("txtdel") << "Delimiter";
    QTest::newRow("Split By") << QByteArray("Label2") << QByteArray("txtbefore") << "Split By";
}

void TestForm1::labelsNameTheirBoxes()
{
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, box);
    QFETCH(QString, name);

    Window window;
    QLineEdit *edit = window.control<QLineEdit>(box.constData());
    QVERIFY(edit);
    // The buddy ties the label to its box. The accessible name checked below is the label's text,
    // although the box itself carries none.
    QCOMPARE(window.control<QLabel>(label.constData())->buddy(), edit);
    // What a screen reader says for the box.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(edit);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

// No caption gives an access key: Alt with any letter of any caption runs no command and moves
// the focus nowhere.
void TestForm1::noCaptionHasAnAccessKey()
{
    Window window;
    QVERIFY(QTest::qWaitForWindowActive(window.form1.get()));
    QWidget *start = window.control<QWidget>("Command1");
    QCOMPARE(QApplication::focusWidget(), start);

    // Gathers the letters of the seven captions as a set, so that a letter shared by several
    // captions is pressed once.
    QSet<QChar> letters;
    for (const char *name :
        { "Label1", "Label2", "Command3", "Command1", "Command4", "chkstraight", "Command2" }) {
        QWidget *control = window.control<QWidget>(name);
        QVERIFY2(control, name);
        QString caption;
        if (const auto *label = qobject_cast<QLabel *>(control))
            caption = label->text();
        else if (const auto *button = qobject_cast<QAbstractButton *>(control))
            caption = button->text();
        // Two checks of the same rule: no ampersand in the caption at all, and no shortcut that Qt
        // would derive from it.
        QVERIFY2(!caption.contains(u'&'), name);
        QVERIFY2(QKeySequence::mnemonic(caption).isEmpty(), name);
        for (const QChar letter : caption) {
            if (letter.isLetter())
                letters.insert(letter.toUpper());
        }
    }
    for (const QChar letter : letters) {
        // Sent to whichever control has the focus at that time. Should a letter move it, the next
        // line fails at once and names that letter.
        QTest::keyClick(QApplication::focusWidget(), letter.toLatin1(), Qt::AltModifier);
        QVERIFY2(QApplication::focusWidget() == start, qPrintable(QString(letter)));
    }
    QCOMPARE(window.fake->messages(), Messages());
    QCOMPARE(window.fake->clipboardReads, 0);
    QCOMPARE(window.fake->offeredNames, QStringList());
    QVERIFY(window.form1->isVisible());
    QCOMPARE(window.control<QCheckBox>("chkstraight")->isChecked(), false);
}

// Docks and launchers show a window as the menu entry whose file name is the window's
// application id (Wayland) or whose StartupWMClass is the class of its WM_CLASS (X11, where Qt
// writes the application name as the class).
void TestForm1::theWindowCarriesTheNamesOfItsMenuEntry()
{
    // The macro has to be a string literal holding the path of the menu entry, because
    // QStringLiteral takes nothing else. An unreadable entry fails below with this path as the
    // message.
    const QString entryPath = QStringLiteral(SKERROW_DESKTOP_FILE);
    const QByteArray entry = readFile(entryPath);
    QVERIFY2(!entry.isEmpty(), qPrintable(entryPath));
    QByteArray startupClass;
    for (const QByteArray &line : entry.split('\n')) {
        // Compares with the "=" included, so a longer key that begins the same way does not match.
        // What follows the 15 characters of the key is the class.
        if (line.startsWith("StartupWMClass="))
            startupClass = line.mid(int(qstrlen("StartupWMClass=")));
    }
    QVERIFY2(!startupClass.isEmpty(), "the menu entry names no StartupWMClass");

    // The name is first set to something wrong, so that the comparison below can pass only if
    // setApplicationIdentity() sets the name itself and does not keep the one from the executable.
    QCoreApplication::setApplicationName(QStringLiteral("renamed-executable"));
    setApplicationIdentity();
    QCOMPARE(QGuiApplication::desktopFileName() + QLatin1String(".desktop"),
        QFileInfo(entryPath).fileName());
    QCOMPARE(QCoreApplication::applicationName(), QString::fromUtf8(startupClass));
}

void TestForm1::closingTheWindowEndsTheProgram_data()
{
    QTest::addColumn<bool>("closeBox");

    QTest::newRow("Close") << false;
    QTest::newRow("close box") << true;
}

void TestForm1::closingTheWindowEndsTheProgram()
{
    QFETCH(bool, closeBox);

    Window window;
    window.fake->clipboard = QStringLiteral("kept@example.com");
    window.click("Command4");
    // Read after a scan has filled both files, so that the end of the test can show that closing
    // neither changes nor removes them.
    const QByteArray results = window.results();
    const QByteArray staging = window.staging();
    QVERIFY(QTest::qWaitForWindowExposed(window.form1.get()));

    QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
    // The program's main loop runs until the window is closed. Should the close not end it,
    // the loop is ended from outside and the test fails.
    bool endedFromOutside = false;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [&] {
        endedFromOutside = true;
        QCoreApplication::exit(1);
    });
    guard.start(30000);
    // Queued before exec() and run once the loop has started. Closed any earlier, the window would
    // be gone before there was a loop to end, and exec() would wait for the guard.
    QTimer::singleShot(0, window.form1.get(), [&] {
        if (closeBox) {
            // What the window system sends when the user clicks the close box.
            QCloseEvent request;
            QCoreApplication::sendEvent(window.form1->windowHandle(), &request);
        } else {
            window.click("Command2");
        }
    });
    // Returns 0 when closing the last window ends the loop, and 1 when the guard had to end it
    // after 30 seconds.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!endedFromOutside);
    QCOMPARE(lastWindowClosed.count(), 1);
    QVERIFY(!window.form1->isVisible());
    QCOMPARE(window.results(), results);
    QCOMPARE(window.staging(), staging);
    QCOMPARE(window.fake->messages(), Messages({ information(clipboardScanDone(1)) }));
}

// Makes a main() that creates the QApplication and runs the tests. The class with Q_OBJECT is
// defined in a .cpp file, so its moc output has to be included here, after the class.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
