// Where the files go, what the tooltips tell of them, and links planted at their names.

#include "form1fixture.h"
#include "unprivileged.h"

#include <storagefolder.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

class TestForm1Files : public QObject
{
    Q_OBJECT

    WindowTestEnvironment environment;

private slots:
    void initTestCase() { environment.initTestCase(); }
    void cleanup() { environment.cleanup(); }

    // Where the files go, and what the tooltips tell.
    void toolTipsTellWhatEachControlDoes_data();
    void toolTipsTellWhatEachControlDoes();
    void scansAndToolTipsFollowTheFolderDecision();
    void aDataFolderThatCannotBeCreatedIsReported_data();
    void aDataFolderThatCannotBeCreatedIsReported();

    // Links another user planted.
    void plantedLinksAreNamedWithTheReason_data();
    void plantedLinksAreNamedWithTheReason();
};

void TestForm1Files::toolTipsTellWhatEachControlDoes_data()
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

void TestForm1Files::toolTipsTellWhatEachControlDoes()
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
    const QString expected = toolTip.contains(QLatin1String("%2"))
        ? toolTip.arg(window.folder.path(), input)
        : toolTip.contains(QLatin1String("%1")) ? toolTip.arg(window.folder.path())
                                                : toolTip;
    QCOMPARE(window.toolTipShown(name.constData()), expected);
    QCOMPARE(window.control<QWidget>(name.constData())->toolTip(), expected);
    // Telling changes nothing on the disk.
    QVERIFY(!QFile::exists(window.programFile(resultsFile)));
    QCOMPARE(QDir(environment.dataHome.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList());
}

// A program folder that cannot be written (here: one that is not there, which no user can
// write, root included) sends both files to the user's data folder; the choice is made again at
// every scan, and the tooltips follow it.
void TestForm1Files::scansAndToolTipsFollowTheFolderDecision()
{
    QTemporaryDir place;
    const QString programFolder = place.filePath(QStringLiteral("program"));
    const QString dataFolder = environment.dataHome.filePath(QStringLiteral("skerrow"));
    Window window(programFolder);
    const QString input = window.inputFile(QStringLiteral("input.txt"), "b@example.org\r\n");
    window.fake->fileAnswers = { input };
    window.click("Command3");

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
    QCOMPARE(readFile(dataFolder + QLatin1String("/EmailsFoundFile.txt")),
        QByteArray("a@example.com::\r\nb@example.org::\r\n"));
    QCOMPARE(readFile(dataFolder + QLatin1String("/Clipboardtemp.txt")),
        QByteArray("a@example.com\r\n"));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(dataFolder + QLatin1String("/Clipboardtemp.txt")).constData(),
                 &status),
        0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(window.fake->messages(),
        Messages({ clipboardScanDone(1, dataFolder + QLatin1String("/EmailsFoundFile.txt")),
            fileScanDone(dataFolder + QLatin1String("/EmailsFoundFile.txt")) }));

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
    const QString marker = installedMarkerPath(programFolder);
    QVERIFY(QDir().mkpath(QFileInfo(marker).path()));
    QVERIFY(writeFile(marker, "installed\n"));
    QVERIFY(mentions("Command1", dataFolder));
    QVERIFY(mentions("Command4", dataFolder));
    window.fake->clipboard = QStringLiteral("d@example.net");
    window.click("Command4");
    window.click("Command1");
    QCOMPARE(readFile(dataFolder + QLatin1String("/EmailsFoundFile.txt")),
        QByteArray("a@example.com::\r\nb@example.org::\r\nd@example.net::\r\n"
                   "b@example.org::\r\n"));
    QCOMPARE(readFile(dataFolder + QLatin1String("/Clipboardtemp.txt")),
        QByteArray("d@example.net\r\n"));
    QCOMPARE(readFile(programFolder + QLatin1String("/EmailsFoundFile.txt")),
        QByteArray("c@example.net::\r\n"));
    QCOMPARE(readFile(programFolder + QLatin1String("/Clipboardtemp.txt")),
        QByteArray("c@example.net\r\n"));
}

void TestForm1Files::aDataFolderThatCannotBeCreatedIsReported_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("chooseFile");
    QTest::addColumn<bool>("folderMessage"); // false: the usual message of the command

    QTest::newRow("Do Clipboard") << QByteArray("Command4") << false << true;
    QTest::newRow("Get Emails") << QByteArray("Command1") << true << true;
    QTest::newRow("Get Emails without a file asks for one")
        << QByteArray("Command1") << false << false;
}

void TestForm1Files::aDataFolderThatCannotBeCreatedIsReported()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, chooseFile);
    QFETCH(bool, folderMessage);

    // A file where the data folder should be.
    const QString dataFolder = environment.dataHome.filePath(QStringLiteral("skerrow"));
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

void TestForm1Files::plantedLinksAreNamedWithTheReason_data()
{
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("Do Clipboard") << QByteArray("Command4");
    QTest::newRow("Get Emails") << QByteArray("Command1");
}

// Another user has put links at both file names in a program folder that everyone can write.
// Neither is written through, and the user is told which file was refused and why: for the
// clipboard scan, after the message about the results file, the one about the staging file.
void TestForm1Files::plantedLinksAreNamedWithTheReason()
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
    const int targetMode = modeOf(target);

    window.fake->clipboard = QStringLiteral("a@example.com");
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

QTEST_MAIN(TestForm1Files)
#include "tst_form1files.moc"
