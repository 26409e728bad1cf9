// What the window tells when a scan has ended: where the results are, and Open Results; and the
// warnings: an input that cannot be read, a results or staging file that cannot be written, a
// clipboard that cannot be read, a results file that cannot be opened.

#include "form1fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestForm1Messages : public QObject
{
    Q_OBJECT

    WindowTestEnvironment environment;

private slots:
    void initTestCase() { environment.initTestCase(); }
    void cleanup() { environment.cleanup(); }

    // The completion messages: where the results are, and Open Results.
    void completionOpensTheResultsFileWhenAsked_data();
    void completionOpensTheResultsFileWhenAsked();
    void aResultsFileThatCannotBeOpenedIsReported_data();
    void aResultsFileThatCannotBeOpenedIsReported();

    // Failures, each named with its reason.
    void getEmailsReportsFailures_data();
    void getEmailsReportsFailures();
    void doClipboardReportsAFailedSave();
    void doClipboardScansTheCurrentTextWhenTheStagingFileCannotBeWritten();
    void doClipboardStopsWhenTheClipboardCannotBeRead();
};

void TestForm1Messages::completionOpensTheResultsFileWhenAsked_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("programFolderWritable"); // false: the files go to the data folder
    QTest::addColumn<MessageAnswer>("answer");

    QTest::newRow("Get Emails, OK") << QByteArray("Command1") << true << MessageAnswer::Ok;
    QTest::newRow("Get Emails, Open Results")
        << QByteArray("Command1") << true << MessageAnswer::OpenResults;
    QTest::newRow("Do Clipboard, OK") << QByteArray("Command4") << true << MessageAnswer::Ok;
    QTest::newRow("Do Clipboard, Open Results")
        << QByteArray("Command4") << true << MessageAnswer::OpenResults;
    QTest::newRow("Get Emails, data folder, Open Results")
        << QByteArray("Command1") << false << MessageAnswer::OpenResults;
    QTest::newRow("Do Clipboard, data folder, Open Results")
        << QByteArray("Command4") << false << MessageAnswer::OpenResults;
}

// The message names the results file by its full path wherever it went, and "Open Results"
// hands the desktop that very file, complete, once the box is closed; OK opens nothing.
void TestForm1Messages::completionOpensTheResultsFileWhenAsked()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, programFolderWritable);
    QFETCH(MessageAnswer, answer);

    // A program folder that is not there cannot be written, and sends the files to the user's
    // data folder.
    QTemporaryDir place;
    Window window(programFolderWritable ? QString() : place.filePath(QStringLiteral("missing")));
    const QString results = programFolderWritable
        ? window.programFile(resultsFile)
        : environment.dataHome.filePath(QStringLiteral("skerrow/EmailsFoundFile.txt"));
    window.fake->fileAnswers
        = { window.inputFile(QStringLiteral("input.txt"), "a@example.com\r\n") };
    window.click("Command3");
    window.fake->clipboard = QStringLiteral("a@example.com");
    window.fake->messageAnswers = { answer };
    window.click(command.constData());

    const MessageBoxText done
        = command == "Command1" ? fileScanDone(results) : clipboardScanDone(1, results);
    QCOMPARE(window.fake->messages(), Messages({ done }));
    QCOMPARE(window.fake->openedFiles,
        answer == MessageAnswer::OpenResults ? QStringList({ results }) : QStringList());
    QCOMPARE(readFile(results), QByteArray("a@example.com::\r\n"));
}

void TestForm1Messages::aResultsFileThatCannotBeOpenedIsReported_data()
{
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("Get Emails") << QByteArray("Command1");
    QTest::newRow("Do Clipboard") << QByteArray("Command4");
}

// The desktop has no application it can start for the file: a warning names the file, and the
// results stay as they were saved.
void TestForm1Messages::aResultsFileThatCannotBeOpenedIsReported()
{
    QFETCH(QByteArray, command);

    Window window;
    window.fake->fileAnswers
        = { window.inputFile(QStringLiteral("input.txt"), "a@example.com\r\n") };
    window.click("Command3");
    window.fake->clipboard = QStringLiteral("a@example.com");
    window.fake->opensFiles = false;
    window.fake->messageAnswers = { MessageAnswer::OpenResults };
    window.click(command.constData());

    const QString results = window.programFile(resultsFile);
    const MessageBoxText done
        = command == "Command1" ? window.fileScanDone() : window.clipboardScanDone(1);
    QCOMPARE(window.fake->messages(),
        Messages({ done,
            warning(QStringLiteral("The file %1 could not be opened:\n"
                                   "No application to open it could be started.")
                        .arg(results)) }));
    QCOMPARE(window.fake->openedFiles, QStringList({ results }));
    QCOMPARE(window.fake->shown.last().parent, window.form1.get());
    QCOMPARE(window.results(), QByteArray("a@example.com::\r\n"));
}

void TestForm1Messages::getEmailsReportsFailures_data()
{
    QTest::addColumn<QString>("failure");

    QTest::newRow("input file missing") << "missing";
    QTest::newRow("input is a folder") << "folder";
    // Refused before it is read: waiting for a writer would hold the window.
    QTest::newRow("input is a FIFO") << "fifo";
    QTest::newRow("results file cannot be written") << "results";
}

void TestForm1Messages::getEmailsReportsFailures()
{
    QFETCH(QString, failure);

    Window window;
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
        QVERIFY(QDir(window.folder.path()).mkdir(resultsFile));
    }
    // The reason the system gives for the same failure. A folder and a FIFO are refused before
    // they are opened for reading (which would wait for a writer to the FIFO).
    QString reason = QStringLiteral("Only regular files can be scanned, and this is none");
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
    QVERIFY(!QFileInfo(window.programFile(resultsFile)).isFile());
}

void TestForm1Messages::doClipboardReportsAFailedSave()
{
    Window window;
    QVERIFY(QDir(window.folder.path()).mkdir(resultsFile));
    const QString resultsPath = window.programFile(resultsFile);
    QFile probe(resultsPath);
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

void TestForm1Messages::doClipboardScansTheCurrentTextWhenTheStagingFileCannotBeWritten()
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
    QFile probe(stagingPath);
    QVERIFY(!probe.open(QIODevice::WriteOnly));
    QCOMPARE(window.fake->shown.size(), 2);
    QCOMPARE(window.fake->shown.at(0).message, window.clipboardScanDone(1));
    const MessageBoxText warning = window.fake->shown.at(1).message;
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QCOMPARE(warning.title, QStringLiteral("Skerrow"));
    QVERIFY2(
        warning.text.contains(QDir::toNativeSeparators(stagingPath)), qPrintable(warning.text));
    QVERIFY2(warning.text.contains(probe.errorString()), qPrintable(warning.text));
}

void TestForm1Messages::doClipboardStopsWhenTheClipboardCannotBeRead()
{
    Window window;
    QVERIFY(writeFile(window.programFile(stagingFile), "earlier@example.com\r\n"));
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

QTEST_MAIN(TestForm1Messages)
#include "tst_form1messages.moc"
