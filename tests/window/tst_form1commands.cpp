// The commands: Get File, Get Emails and Do Clipboard with the settings of the boxes, and
// Close.

#include "form1fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// Clicks the window's buttons as a user would and compares what comes of it: the message boxes
// shown, the record added to the results file and, for the clipboard, the staging file. Each test
// builds its own Window, whose fake platform hands out the queued dialog answers and the clipboard
// text and logs what was offered, read and shown. Command3 chooses a file, Command1 scans it,
// Command4 scans the clipboard and Command2 closes, so the file tests queue an answer and click
// Command3 before Command1. The _data functions supply input and expected bytes, which the test of
// the same name fetches row by row.
class TestForm1Commands : public QObject
{
    Q_OBJECT

    WindowTestEnvironment environment;

private slots:
    // Qt Test calls only slots of the test object itself, so the shared environment is reached
    // through these forwards. cleanup() runs after every data row, not just once per test.
    void initTestCase() { environment.initTestCase(); }
    void cleanup() { environment.cleanup(); }

    // Get File and Get Emails.
    void getFileOffersTheLastConfirmedPath();
    // Qt Test pairs a data function with its test by name alone. Rename one without the other and
    // the test runs without rows, so its QFETCH calls fail.
    void getEmailsScansTheFileChosenLast_data();
    void getEmailsScansTheFileChosenLast();
    void getEmailsReportsHowTheScanEnded_data();
    void getEmailsReportsHowTheScanEnded();
    void fileScanUsesTheWindowsSettings_data();
    void fileScanUsesTheWindowsSettings();

    // Do Clipboard.
    void doClipboardScansTheClipboardText_data();
    void doClipboardScansTheClipboardText();

    // The boxes and the option, read at every command.
    void textBoxesTakeTextOfAnyLength_data();
    void textBoxesTakeTextOfAnyLength();
    void settingsAreReadAtEveryCommand();

    // Close and the close box.
    void closingTheWindowEndsTheProgram_data();
    void closingTheWindowEndsTheProgram();
};

void TestForm1Commands::getFileOffersTheLastConfirmedPath()
{
    Window window;
    const QString first = window.inputFile(QStringLiteral("first.txt"), "a@example.com\r\n");
    const QString second = window.inputFile(QStringLiteral("second.txt"), "b@example.org\r\n");
    // One answer is used up by each press, in this order; nullopt stands for a cancelled dialog.
    window.fake->fileAnswers = { std::nullopt, first, std::nullopt, second, std::nullopt };

    for (int press = 0; press < 5; ++press)
        window.click("Command3");

    // Each entry is the name offered before that press was answered. Presses 1 and 2 offer
    // nothing, as the first was cancelled; 3 and 4 offer the first file, since the cancel at 3
    // does not clear it; 5 offers the second.
    QCOMPARE(
        window.fake->offeredNames, QStringList({ QString(), QString(), first, first, second }));
    // Choosing a file shows nothing and writes nothing.
    QCOMPARE(window.fake->messages(), Messages());
    QVERIFY(!QFile::exists(window.programFile(resultsFile)));
}

void TestForm1Commands::getEmailsScansTheFileChosenLast_data()
{
    // Words stand in for paths here because the files are made only once the test has its Window.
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

void TestForm1Commands::getEmailsScansTheFileChosenLast()
{
    QFETCH(QStringList, answers);
    QFETCH(QByteArray, record);

    Window window;
    const QString first = window.inputFile(QStringLiteral("first.txt"), "a@example.com\r\n");
    const QString second = window.inputFile(QStringLiteral("second.txt"), "b@example.org\r\n");
    // Turns the words of a row into the answers the fake dialog gives.
    const QHash<QString, std::optional<QString>> answerPaths = {
        { QStringLiteral("first"), first },
        { QStringLiteral("second"), second },
        { QStringLiteral("cancel"), std::nullopt },
    };
    for (const QString &answer : answers) {
        // value() returns an empty optional for an unknown key, which would pass for a cancel, so
        // a mistyped word in a row has to fail here.
        QVERIFY(answerPaths.contains(answer));
        window.fake->fileAnswers.append(answerPaths.value(answer));
        window.click("Command3");
    }
    window.click("Command1");

    // An empty record can serve as the mark for "no file chosen" because a written record has at
    // least its closing line break.
    if (record.isEmpty()) {
        QCOMPARE(window.fake->messages(), Messages({ warning(noFileChosen) }));
        QVERIFY(!QFile::exists(window.programFile(resultsFile)));
    } else {
        QCOMPARE(window.fake->messages(), Messages({ window.fileScanDone() }));
        QCOMPARE(window.results(), record);
    }
}

void TestForm1Commands::getEmailsReportsHowTheScanEnded_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QByteArray>("results"); // null: no results file
    QTest::addColumn<int>("completions"); // how many "All Done" messages come

    // The separator follows each address, the last one included, and a line break ends the record.
    QTest::newRow("addresses found")
        << QByteArray("Contact: user@example.com, info@example.org\r\n") << 1
        << QByteArray("user@example.com::info@example.org::\r\n") << 1;
    // The second press scans the same file without a new dialog and adds to the results instead of
    // replacing them.
    QTest::newRow("pressed twice appends two records")
        << QByteArray("user@example.com\r\n") << 2
        << QByteArray("user@example.com::\r\nuser@example.com::\r\n") << 2;
    QTest::newRow("no address") << QByteArray("no address here\r\n") << 1 << QByteArray() << 0;
    QTest::newRow("empty file") << QByteArray("") << 1 << QByteArray() << 0;
}

void TestForm1Commands::getEmailsReportsHowTheScanEnded()
{
    QFETCH(QByteArray, content);
    QFETCH(int, presses);
    QFETCH(QByteArray, results);
    QFETCH(int, completions);

    Window window;
    window.fake->fileAnswers = { window.inputFile(QStringLiteral("input.txt"), content) };
    window.click("Command3");
    for (int press = 0; press < presses; ++press)
        window.click("Command1");

    // Parentheses matter: this builds a list of `completions` equal messages, which is empty for
    // 0.
    QCOMPARE(window.fake->messages(), Messages(completions, window.fileScanDone()));
    QCOMPARE(window.results(), results);
    // QCOMPARE takes a null and an empty QByteArray as equal, so this separate check is what tells
    // a results file never created from an empty one.
    QCOMPARE(window.results().isNull(), results.isNull());
    for (const FakePlatform::Shown &box : window.fake->shown) {
        QCOMPARE(box.parent, window.form1.get());
        QVERIFY2(!box.busyCursor, "the busy cursor is still up over the message");
    }
    // The loop above checks nothing when no message came; this also covers those rows, where the
    // busy cursor must be gone as well.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestForm1Commands::fileScanUsesTheWindowsSettings_data()
{
    // An optional keeps two cases apart: nullopt leaves the box at its initial text, while an
    // empty string clears it.
    QTest::addColumn<std::optional<QString>>("separator"); // typed into txtdel, if anything
    QTest::addColumn<std::optional<QString>>("delimiter"); // typed into txtbefore, if anything
    QTest::addColumn<bool>("straightDown");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("record");

    const std::optional<QString> untouched;
    QTest::newRow("initial values")
        << untouched << untouched << false << QByteArray("a@example.com b@example.org\r\n")
        << QByteArray("a@example.com::b@example.org::\r\n");
    // The typed separator is used with its spaces, so the record ends in " ; " before the line
    // break.
    QTest::newRow("typed separator and delimiter")
        << std::optional<QString>(QStringLiteral(" ; "))
        << std::optional<QString>(QStringLiteral(",")) << false
        << QByteArray("a@example.com, b@example.org\r\n")
        << QByteArray("a@example.com ; b@example.org ; \r\n");
    QTest::newRow("straight-down option ignored")
        << untouched << untouched << true << QByteArray("a@example.com b@example.org\r\n")
        << QByteArray("a@example.com::b@example.org::\r\n");
    // With nothing between them the two addresses run together in the record.
    QTest::newRow("empty separator") << std::optional<QString>(QString()) << untouched << false
                                     << QByteArray("a@example.com b@example.org\r\n")
                                     << QByteArray("a@example.comb@example.org\r\n");
    // The space no longer splits the line, so it yields a single entry and a single separator.
    QTest::newRow("empty delimiter keeps the line whole")
        << untouched << std::optional<QString>(QString()) << false
        << QByteArray("user@example.com info@example.org\r\n")
        << QByteArray("user@info@example.org::\r\n");
}

void TestForm1Commands::fileScanUsesTheWindowsSettings()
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
    QCOMPARE(window.fake->messages(), Messages({ window.fileScanDone() }));
}

void TestForm1Commands::doClipboardScansTheClipboardText_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<std::optional<QString>>("separator"); // typed into txtdel, if anything
    QTest::addColumn<bool>("straightDown");
    // The staging file holds the clipboard text unchanged plus one CRLF, whatever the scan finds;
    // an empty clipboard therefore leaves just "\r\n".
    QTest::addColumn<QByteArray>("staging");
    QTest::addColumn<QByteArray>("results"); // null: no results file
    QTest::addColumn<int>("found"); // the count "All Done" tells; 0: no message

    const std::optional<QString> untouched;
    QTest::newRow("three on separate lines")
        << "a@example.com\r\nb@example.org\r\nc@example.net" << untouched << false
        << QByteArray("a@example.com\r\nb@example.org\r\nc@example.net\r\n")
        << QByteArray("a@example.com::b@example.org::c@example.net::\r\n") << 3;
    QTest::newRow("one address, still plural")
        << "write to x@example.com" << untouched << false
        << QByteArray("write to x@example.com\r\n") << QByteArray("x@example.com::\r\n") << 1;
    QTest::newRow("the same address counts every time")
        << "a@example.com a@example.com a@example.com" << untouched << false
        << QByteArray("a@example.com a@example.com a@example.com\r\n")
        << QByteArray("a@example.com::a@example.com::a@example.com::\r\n") << 3;
    // Each address gets its own CRLF and the record then adds its closing one, hence the blank
    // line at the end. The typed "##" appears nowhere.
    QTest::newRow("straight down ignores the separator")
        << "a@example.com b@example.org" << std::optional<QString>(QStringLiteral("##")) << true
        << QByteArray("a@example.com b@example.org\r\n")
        << QByteArray("a@example.com\r\nb@example.org\r\n\r\n") << 2;
    QTest::newRow("typed separator")
        << "a@example.com b@example.org" << std::optional<QString>(QStringLiteral("##")) << false
        << QByteArray("a@example.com b@example.org\r\n")
        << QByteArray("a@example.com##b@example.org##\r\n") << 2;
    QTest::newRow("empty separator")
        << "a@example.com b@example.org" << std::optional<QString>(QString()) << false
        << QByteArray("a@example.com b@example.org\r\n")
        << QByteArray("a@example.comb@example.org\r\n") << 2;
    // The lone CRs stay as they are in the staging file, so the last one stands before the added
    // CRLF, yet each still separates addresses for the scan.
    QTest::newRow("lines ended by CR alone")
        << "a@example.com\rb@example.org\r" << untouched << false
        << QByteArray("a@example.com\rb@example.org\r\r\n")
        << QByteArray("a@example.com::b@example.org::\r\n") << 2;
    QTest::newRow("lines ended by LF alone")
        << "a@example.com\nb@example.org\n"
        << untouched << false << QByteArray("a@example.com\nb@example.org\n\r\n")
        << QByteArray("a@example.com::b@example.org::\r\n") << 2;
    QTest::newRow("text beyond ASCII")
        << QStringLiteral("caf\u00e9 j\u00fcrgen@example.de") << untouched << false
        << QByteArray("caf\xc3\xa9 j\xc3\xbcrgen@example.de\r\n")
        << QByteArray("j\xc3\xbcrgen@example.de::\r\n") << 1;
    QTest::newRow("no candidate") << "nothing to see here" << untouched << false
                                  << QByteArray("nothing to see here\r\n") << QByteArray() << 0;
    QTest::newRow("empty clipboard")
        << "" << untouched << false << QByteArray("\r\n") << QByteArray() << 0;
}

void TestForm1Commands::doClipboardScansTheClipboardText()
{
    QFETCH(QString, clipboard);
    QFETCH(std::optional<QString>, separator);
    QFETCH(bool, straightDown);
    QFETCH(QByteArray, staging);
    QFETCH(QByteArray, results);
    QFETCH(int, found);

    Window window;
    if (separator)
        window.type("txtdel", *separator);
    if (straightDown)
        window.tickStraightDown();
    // Command4 reads this text from the fake, not from the system clipboard.
    window.fake->clipboard = clipboard;
    window.click("Command4");

    // One press must read the clipboard once, so that the staging file and the scan come from the
    // same text.
    QCOMPARE(window.fake->clipboardReads, 1);
    QCOMPARE(window.staging(), staging);
    QCOMPARE(window.results(), results);
    QCOMPARE(window.results().isNull(), results.isNull());
    QCOMPARE(window.fake->messages(),
        found > 0 ? Messages({ window.clipboardScanDone(found) }) : Messages());
    for (const FakePlatform::Shown &box : window.fake->shown) {
        QCOMPARE(box.parent, window.form1.get());
        QVERIFY2(!box.busyCursor, "the busy cursor is still up over the message");
    }
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestForm1Commands::textBoxesTakeTextOfAnyLength_data()
{
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QByteArray>("record");

    // Well above 32767, the length at which a QLineEdit cuts its text by default.
    const QString longText(100000, QLatin1Char('-'));
    QTest::newRow("separator") << QByteArray("txtdel") << "a@example.com"
                               << "a@example.com" + longText.toLatin1() + "\r\n";
    // The delimiter has to match at full length. Cut to 32767 dashes, it would fit three times
    // into the 100000 and leave 1699 dashes in front of the second address.
    QTest::newRow("delimiter") << QByteArray("txtbefore")
                               << "a@example.com" + longText + "b@example.org"
                               << QByteArray("a@example.com::b@example.org::\r\n");
}

void TestForm1Commands::textBoxesTakeTextOfAnyLength()
{
    QFETCH(QByteArray, box);
    QFETCH(QString, clipboard);
    QFETCH(QByteArray, record);

    Window window;
    // Must stay equal to the text in the data function, as the expected records are built from it.
    const QString longText(100000, QLatin1Char('-'));
    QLineEdit *edit = window.control<QLineEdit>(box.constData());
    QVERIFY(edit);
    // Pasted by the user over the initial text.
    QGuiApplication::clipboard()->setText(longText);
    // Selecting all first makes the paste replace the initial text; otherwise the length compared
    // below would include it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text().size(), longText.size());

    // Separate from the system clipboard, which served only for the paste.
    window.fake->clipboard = clipboard;
    window.click("Command4");
    QCOMPARE(window.results(), record);
}

void TestForm1Commands::settingsAreReadAtEveryCommand()
{
    Window window;
    window.fake->clipboard = QStringLiteral("a@example.com;b@example.org");
    window.fake->fileAnswers
        = { window.inputFile(QStringLiteral("input.txt"), "c@example.net;d@example.com\r\n") };
    window.click("Command3");

    // Replaces the delimiter for both later scans too; the separator is still "::" for this first
    // record.
    window.type("txtbefore", QStringLiteral(";"));
    window.click("Command4");
    // Typed after the file was chosen but before it is scanned, and the file's record shows it.
    window.type("txtdel", QStringLiteral("|"));
    window.click("Command1");
    // The last scan has the same clipboard text as the first, but now writes one address per line
    // and ignores the "|".
    window.tickStraightDown();
    window.click("Command4");

    QCOMPARE(window.results(),
        QByteArray("a@example.com::b@example.org::\r\n"
                   "c@example.net|d@example.com|\r\n"
                   "a@example.com\r\nb@example.org\r\n\r\n"));
    QCOMPARE(window.fake->messages(),
        Messages(
            { window.clipboardScanDone(2), window.fileScanDone(), window.clipboardScanDone(2) }));
}

void TestForm1Commands::closingTheWindowEndsTheProgram_data()
{
    QTest::addColumn<bool>("closeBox");

    QTest::newRow("Close") << false;
    QTest::newRow("close box") << true;
}

void TestForm1Commands::closingTheWindowEndsTheProgram()
{
    QFETCH(bool, closeBox);

    Window window;
    window.fake->clipboard = QStringLiteral("kept@example.com");
    // Leaves a results file, a staging file and one message, so that the checks at the end can
    // show that closing changes none of them.
    window.click("Command4");
    const QByteArray results = window.results();
    const QByteArray staging = window.staging();
    // The close box case needs the native window: windowHandle() is null until it has been
    // created.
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
    // Thirty seconds is only the limit for a failed close; a close that works ends the loop long
    // before.
    guard.start(30000);
    // A zero timer fires once exec() is running. Closing the window earlier would be lost, since a
    // quit before the loop starts has no effect on it.
    QTimer::singleShot(0, window.form1.get(), [&] {
        if (closeBox) {
            // What the window system sends when the user clicks the close box.
            QCloseEvent request;
            // Sent to the QWindow and not to the form, so it takes the same way into the widget as
            // a real request.
            QCoreApplication::sendEvent(window.form1->windowHandle(), &request);
        } else {
            window.click("Command2");
        }
    });
    // Exit code 0 comes from the ordinary quit, while the guard would make it 1.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!endedFromOutside);
    QCOMPARE(lastWindowClosed.count(), 1);
    QVERIFY(!window.form1->isVisible());
    QCOMPARE(window.results(), results);
    QCOMPARE(window.staging(), staging);
    QCOMPARE(window.fake->messages(), Messages({ window.clipboardScanDone(1) }));
}

// Supplies main() with the QApplication whose loop the closing test runs. The moc output is
// included after it because a Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestForm1Commands)
#include "tst_form1commands.moc"
