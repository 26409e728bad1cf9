// Scans on a thread of their own, the progress dialog of a long one, and Cancel.

#include "form1fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the progress dialog is up and its bar full: the scan has read the whole input.
bool readingHasEnded()
{
    QDialog *dialog = shownProgressDialog();
    if (!dialog)
        return false;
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
    explicit OtherWindowsShown(const QWidget *main)
        : m_main(main)
    {
        qApp->installEventFilter(this);
    }

    QStringList names;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && watched != m_main
            && static_cast<QWidget *>(watched)->isWindow()) {
            names.append(watched->objectName());
        }
        return false;
    }

private:
    const QWidget *const m_main;
};

// What a scan by `command` that saved one address says: the message of Get Emails
// ("Command1"), or that of Do Clipboard ("Command4") with its count.
MessageBoxText oneAddressSaved(const Window &window, const QByteArray &command)
{
    return command == "Command1" ? window.fileScanDone() : window.clipboardScanDone(1);
}

// The three ways a user asks the progress dialog to cancel.
void addCancelWays()
{
    QTest::addColumn<ScanEnd>("end");
    QTest::newRow("Cancel button") << ScanEnd::CancelButton;
    QTest::newRow("Escape") << ScanEnd::EscapeKey;
    QTest::newRow("the dialog's close box") << ScanEnd::CloseBox;
}

} // namespace

class TestForm1Progress : public QObject
{
    Q_OBJECT

    WindowTestEnvironment environment;

private slots:
    void initTestCase() { environment.initTestCase(); }
    void cleanup() { environment.cleanup(); }

    // Scans on a thread of their own, and the progress dialog of a long one.
    void aShortScanShowsNoDialog_data();
    void aShortScanShowsNoDialog();
    void aLongScanShowsItsProgress_data();
    void aLongScanShowsItsProgress();
    void theWindowTakesNoInputWhileAScanRuns_data();
    void theWindowTakesNoInputWhileAScanRuns();

    // Cancel, and the moment from which it is refused.
    void cancelLeavesTheResultsFileAsItWas_data();
    void cancelLeavesTheResultsFileAsItWas();
    void aCancelAsReadingEndsIsKept_data();
    void aCancelAsReadingEndsIsKept();
    void aPressDuringTheWriteIsRefused_data();
    void aPressDuringTheWriteIsRefused();
};

void TestForm1Progress::aShortScanShowsNoDialog_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("results");

    QTest::newRow("Get Emails") << QByteArray("Command1") << QByteArray("a@example.com::\r\n");
    QTest::newRow("Do Clipboard") << QByteArray("Command4") << QByteArray("b@example.org::\r\n");
}

void TestForm1Progress::aShortScanShowsNoDialog()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, results);

    Window window;
    window.fake->fileAnswers = { window.inputFile(QStringLiteral("input.txt"), "a@example.com") };
    window.click("Command3");
    window.fake->clipboard = QStringLiteral("b@example.org");
    const OtherWindowsShown others(window.form1.get());
    window.click(command.constData());

    QCOMPARE(others.names, QStringList());
    QCOMPARE(window.fake->messages(), Messages({ oneAddressSaved(window, command) }));
    QCOMPARE(window.results(), results);
    // The scan ran away from the window's thread.
    QCOMPARE(window.fake->scanThreads.size(), 1);
    QVERIFY(window.fake->scanThreads.first() != QThread::currentThread());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestForm1Progress::aLongScanShowsItsProgress_data()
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

    QTest::newRow("file of known size")
        << QByteArray("Command1") << qint64(4 << 20) << qint64(1 << 20) << qint64(7)
        << "Scanning input file.txt"
        << "25%"
        << "1.0 MB of 4.2 MB read"
        << "7 emails found so far" << QByteArray("a@example.com::\r\n");
    // Megabytes of 10^6 bytes, as named; in MiB this file would show as 477.1.
    QTest::newRow("sizes in megabytes of a million bytes")
        << QByteArray("Command1") << qint64(500'260'000) << qint64(250'130'000) << qint64(2)
        << "Scanning input file.txt"
        << "50%"
        << "250.1 MB of 500.3 MB read"
        << "2 emails found so far" << QByteArray("a@example.com::\r\n");
    QTest::newRow("size not known yet")
        << QByteArray("Command1") << qint64(-1) << qint64(3 << 20) << qint64(0)
        << "Scanning input file.txt"
        << ""
        << "3.1 MB read"
        << "0 emails found so far" << QByteArray("a@example.com::\r\n");
    QTest::newRow("clipboard text") << QByteArray("Command4") << qint64(2048) << qint64(1024)
                                    << qint64(1) << "Scanning the clipboard text"
                                    << "50%"
                                    << "1.0 kB of 2.0 kB read"
                                    << "1 emails found so far" << QByteArray("b@example.org::\r\n");
}

void TestForm1Progress::aLongScanShowsItsProgress()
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

    Window window;
    window.fake->fileAnswers
        = { window.inputFile(QStringLiteral("input file.txt"), "a@example.com") };
    window.click("Command3");
    window.fake->clipboard = QStringLiteral("b@example.org");
    window.fake->heldProgress = { totalBytes, bytesRead, addressesFound };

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
            QCOMPARE(inputLabel->textFormat(), Qt::PlainText);
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("scanFound"))->text(), found);
            const auto *progress = dialog->findChild<QProgressBar *>(QStringLiteral("scanBar"));
            QVERIFY(progress);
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
    QCOMPARE(window.fake->messages(), Messages({ oneAddressSaved(window, command) }));
    for (const FakePlatform::Shown &box : window.fake->shown) {
        QVERIFY2(!box.progressShown, "the progress dialog is still up over the message");
        QVERIFY2(!box.busyCursor, "the busy cursor is still up over the message");
    }
    QCOMPARE(window.results(), results);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestForm1Progress::theWindowTakesNoInputWhileAScanRuns_data()
{
    QTest::addColumn<bool>("underDialog"); // false: before the progress dialog shows

    QTest::newRow("before the progress dialog") << false;
    QTest::newRow("under the progress dialog") << true;
}

void TestForm1Progress::theWindowTakesNoInputWhileAScanRuns()
{
    QFETCH(bool, underDialog);

    Window window;
    const QString input = window.inputFile(QStringLiteral("input.txt"), "a@example.com");
    window.fake->fileAnswers = { input, input };
    window.click("Command3");
    window.fake->clipboard = QStringLiteral("b@example.org");

    bool looked = false;
    whileHeld(
        window, [=] { return !underDialog || shownProgressDialog(); },
        [&] {
            looked = true;
            QCOMPARE(shownProgressDialog() != nullptr, underDialog);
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
    QCOMPARE(window.fake->scanThreads.size(), 1);
    QCOMPARE(window.fake->offeredNames, QStringList({ QString() }));
    QCOMPARE(window.fake->clipboardReads, 0);
    QCOMPARE(window.control<QLineEdit>("txtdel")->text(), QStringLiteral("::"));
    QCOMPARE(window.control<QLineEdit>("txtbefore")->text(), QStringLiteral(" "));
    QVERIFY(!window.control<QCheckBox>("chkstraight")->isChecked());
    QVERIFY(window.form1->isVisible());
    QCOMPARE(window.fake->messages(), Messages({ window.fileScanDone() }));
    QCOMPARE(window.results(), QByteArray("a@example.com::\r\n"));

    // Once the scan has ended, the window takes input again.
    QTest::keyClicks(window.control<QWidget>("txtdel"), QStringLiteral("x"));
    QCOMPARE(window.control<QLineEdit>("txtdel")->text(), QStringLiteral("::x"));
}

void TestForm1Progress::cancelLeavesTheResultsFileAsItWas_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<ScanEnd>("end");
    QTest::addColumn<QByteArray>("staging"); // the staging file once cancelled
    QTest::addColumn<QByteArray>("record"); // what the next, uncancelled scan appends

    const QByteArray earlierStaging("earlier text\r\n");
    QTest::newRow("Get Emails, Cancel button")
        << QByteArray("Command1") << ScanEnd::CancelButton << earlierStaging
        << QByteArray("a@example.com::\r\n");
    QTest::newRow("Get Emails, Escape") << QByteArray("Command1") << ScanEnd::EscapeKey
                                        << earlierStaging << QByteArray("a@example.com::\r\n");
    QTest::newRow("Get Emails, the dialog's close box")
        << QByteArray("Command1") << ScanEnd::CloseBox << earlierStaging
        << QByteArray("a@example.com::\r\n");
    // The staging file is written before the text is scanned, and keeps it.
    QTest::newRow("Do Clipboard, Cancel button")
        << QByteArray("Command4") << ScanEnd::CancelButton << QByteArray("b@example.org\r\n")
        << QByteArray("b@example.org::\r\n");
}

void TestForm1Progress::cancelLeavesTheResultsFileAsItWas()
{
    QFETCH(QByteArray, command);
    QFETCH(ScanEnd, end);
    QFETCH(QByteArray, staging);
    QFETCH(QByteArray, record);

    Window window;
    const QByteArray earlier("earlier@example.com::\r\n");
    QVERIFY(writeFile(window.programFile(resultsFile), earlier));
    QVERIFY(writeFile(window.programFile(stagingFile), "earlier text\r\n"));
    window.fake->fileAnswers = { window.inputFile(QStringLiteral("input.txt"), "a@example.com") };
    window.click("Command3");
    window.fake->clipboard = QStringLiteral("b@example.org");

    whileHeld(
        window, [] { return shownProgressDialog() != nullptr; }, [] {}, end);
    window.click(command.constData());

    QVERIFY(window.fake->sawCancel);
    QVERIFY(!shownProgressDialog());
    QCOMPARE(window.results(), earlier);
    QCOMPARE(window.staging(), staging);
    QCOMPARE(window.fake->messages(), Messages());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    // The next scan is not cancelled by the last one's Cancel.
    window.fake->holdScans = false;
    window.click(command.constData());
    QCOMPARE(window.results(), earlier + record);
    QCOMPARE(window.fake->messages(), Messages({ oneAddressSaved(window, command) }));
}

// The scan has read its whole input (the bar is full) and waits for the results file, which
// another copy of the program holds locked, when the user cancels: nothing is saved and
// nothing is said, as for a cancel at any earlier moment.
void TestForm1Progress::aCancelAsReadingEndsIsKept_data()
{
    addCancelWays();
}

void TestForm1Progress::aCancelAsReadingEndsIsKept()
{
    QFETCH(ScanEnd, end);

    Window window;
    const QByteArray earlier("earlier@example.com::\r\n");
    QVERIFY(writeFile(window.programFile(resultsFile), earlier));
    const auto [lines, record] = manyAddresses(1000);
    window.fake->fileAnswers = { window.inputFile(QStringLiteral("input.txt"), lines) };
    window.click("Command3");

    int lockHolder = ::open(
        QFile::encodeName(window.programFile(resultsFile)).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(lockHolder >= 0);
    QCOMPARE(::flock(lockHolder, LOCK_EX), 0);
    const auto letGo = [&lockHolder] {
        if (lockHolder >= 0)
            ::close(lockHolder);
        lockHolder = -1;
    };
    bool cancelShownTaken = false;
    whileRunning(
        readingHasEnded,
        [&] {
            const auto unlock = qScopeGuard(letGo);
            endHeldScan(window, end);
            const auto *cancel
                = shownProgressDialog()->findChild<QPushButton *>(QStringLiteral("cancelScan"));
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
    QCOMPARE(window.fake->messages(), Messages({ window.fileScanDone() }));
    QCOMPARE(window.results(), earlier + record);
}

// The results file is a FIFO that the test empties only once it has pressed: the record's write
// has begun and waits. The dialog says it is saving, Cancel is disabled, a press is refused, and
// the scan ends with its record whole and "All Done", never after a Cancel shown as taken.
void TestForm1Progress::aPressDuringTheWriteIsRefused_data()
{
    addCancelWays();
}

void TestForm1Progress::aPressDuringTheWriteIsRefused()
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
    const auto writeHasBegun = [&] {
        pollfd waiting = { reader, POLLIN, 0 };
        return shownProgressDialog() && ::poll(&waiting, 1, 0) == 1;
    };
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
    delete emptying;
    QVERIFY(writerClosed);
    ::close(reader);

    QVERIFY(looked);
    QVERIFY(!shownProgressDialog());
    QCOMPARE(window.fake->messages(), Messages({ window.fileScanDone() }));
    QCOMPARE(written.size(), record.size());
    QCOMPARE(written, record);
}

QTEST_MAIN(TestForm1Progress)
#include "tst_form1progress.moc"
