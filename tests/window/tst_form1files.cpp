// Files dropped on the window; where the files go, what the tooltips tell of them, and links
// planted at their names.

#include "form1fixture.h"
#include "qtconversions.h"
#include "unprivileged.h"

#include <storagefolder.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>

namespace {

const Qt::DropActions everyAction = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

const QString whatCanBeDropped
    = QStringLiteral("One file can be dropped here, to be scanned by Get Emails: a regular file "
                     "on this computer, or a link to one.");

// How the window answered a drag and its drop.
struct DropAnswer
{
    bool dragTaken = false; // whether the pointer would show that it can drop here
    bool dropTaken = false;
    Qt::DropAction action = Qt::IgnoreAction; // what the source is told was done
};

// Drags `data` onto the control named `target`, or onto the window off its controls when it is
// empty, as a drag from another program that offers `actions`, and drops it there.
DropAnswer dropOn(Window &window, const QByteArray &target, const QMimeData &data,
    Qt::DropActions actions = everyAction)
{
    QWidget *widget
        = target.isEmpty() ? window.form1.get() : window.control<QWidget>(target.constData());
    if (!widget)
        return {};
    // The window's own area below the checkbox, where no control lies.
    const QPoint at = target.isEmpty() ? QPoint(2, widget->height() - 2) : widget->rect().center();
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    return { enter.isAccepted(), drop.isAccepted(), drop.dropAction() };
}

// The data of a file manager's drag of `paths`: their URLs, and the paths as text.
void setFiles(QMimeData &data, const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    data.setText(paths.join(QLatin1Char('\n')));
}

} // namespace

class TestForm1Files : public QObject
{
    Q_OBJECT

    WindowTestEnvironment environment;

private slots:
    void initTestCase() { environment.initTestCase(); }
    void cleanup() { environment.cleanup(); }

    // Files dropped on the window.
    void aDroppedFileIsChosenAsGetFileChoosesIt_data();
    void aDroppedFileIsChosenAsGetFileChoosesIt();
    void aRefusedDropSaysWhatCanBeDroppedAndChangesNothing_data();
    void aRefusedDropSaysWhatCanBeDroppedAndChangesNothing();
    void textDroppedOnABoxGoesIntoTheBox();
    void aDropIsRefusedWhileAScanRuns_data();
    void aDropIsRefusedWhileAScanRuns();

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

void TestForm1Files::aDroppedFileIsChosenAsGetFileChoosesIt_data()
{
    QTest::addColumn<QString>("name"); // of the file dropped
    QTest::addColumn<bool>("linked"); // whether a symbolic link to the file is dropped
    QTest::addColumn<QByteArray>("target"); // where it is dropped; empty: the window itself
    QTest::addColumn<int>("actions"); // what the source offers
    QTest::addColumn<int>("action"); // what the source is told was done

    const int copy = Qt::CopyAction;
    QTest::newRow("on the window")
        << "input.txt" << false << QByteArray() << int(everyAction) << copy;
    QTest::newRow("a link to a file")
        << "input.txt" << true << QByteArray() << int(everyAction) << copy;
    QTest::newRow("name with spaces, hash and accents")
        << QStringLiteral("my list #2 \u00e9t\u00e9.txt") << false << QByteArray()
        << int(everyAction) << copy;
    // A box would take a file's path as text; the file is the window's all the same.
    QTest::newRow("on the Delimiter box")
        << "input.txt" << false << QByteArray("txtdel") << int(everyAction) << copy;
    QTest::newRow("on the Split By box")
        << "input.txt" << false << QByteArray("txtbefore") << int(everyAction) << copy;
    QTest::newRow("on a button") << "input.txt" << false << QByteArray("Command4")
                                 << int(everyAction) << copy;
    // Never a move: the source would delete the file it believed moved.
    QTest::newRow("source offers a move or a link")
        << "input.txt" << false << QByteArray() << int(Qt::MoveAction | Qt::LinkAction)
        << int(Qt::LinkAction);
}

// A dropped file is chosen exactly as Get File chooses one: nothing is scanned or said, the
// tooltip of Get Emails names it, the open-file dialog offers it next, and Get Emails scans it.
void TestForm1Files::aDroppedFileIsChosenAsGetFileChoosesIt()
{
    QFETCH(QString, name);
    QFETCH(bool, linked);
    QFETCH(QByteArray, target);
    QFETCH(int, actions);
    QFETCH(int, action);

    Window window;
    const QString earlier
        = window.inputFile(QStringLiteral("earlier.txt"), "earlier@example.com\r\n");
    const QString file = window.inputFile(name, "Write to dropped@example.org\r\n");
    QVERIFY(!file.isEmpty());
    QString dropped = file;
    if (linked) {
        dropped = window.inputs.filePath(QStringLiteral("link to the list"));
        QVERIFY(QFile::link(file, dropped));
    }
    // A file chosen before, which the drop replaces.
    window.fake->fileAnswers = { earlier };
    window.click("Command3");

    QMimeData data;
    setFiles(data, { dropped });
    const DropAnswer answer = dropOn(window, target, data, Qt::DropActions(actions));
    QVERIFY(answer.dragTaken);
    QVERIFY(answer.dropTaken);
    QCOMPARE(answer.action, Qt::DropAction(action));

    QCoreApplication::processEvents();
    QCOMPARE(window.fake->messages(), Messages());
    QCOMPARE(window.fake->scanThreads.size(), 0);
    QVERIFY(!QFile::exists(window.programFile(resultsFile)));
    QCOMPARE(window.control<QLineEdit>("txtdel")->text(), QStringLiteral("::"));
    QCOMPARE(window.control<QLineEdit>("txtbefore")->text(), QStringLiteral(" "));
    QCOMPARE(window.toolTipShown("Command1"),
        QStringLiteral("Scans %1\nand adds the emails found to\n%2")
            .arg(dropped, window.programFile(resultsFile)));

    window.fake->fileAnswers = { std::nullopt };
    window.click("Command3");
    QCOMPARE(window.fake->offeredNames, QStringList({ QString(), dropped }));

    window.click("Command1");
    QCOMPARE(window.results(), QByteArray("dropped@example.org::\r\n"));
    QCOMPARE(window.fake->messages(), Messages({ window.fileScanDone() }));
}

void TestForm1Files::aRefusedDropSaysWhatCanBeDroppedAndChangesNothing_data()
{
    QTest::addColumn<QString>("dropped"); // what the test drags, made in the test
    QTest::addColumn<QString>("why"); // the message's first line; %1: what was dropped

    QTest::newRow("two files") << "two files"
                               << "Several items were dropped.";
    QTest::newRow("a file and a folder") << "a file and a folder"
                                         << "Several items were dropped.";
    QTest::newRow("a folder") << "a folder"
                              << "%1 is a folder.";
    QTest::newRow("a link to a folder") << "a link to a folder"
                                        << "%1 is a folder.";
    QTest::newRow("a web address") << "https://example.com/list.txt"
                                   << "%1 is not a file on this computer.";
    QTest::newRow("a file on another computer") << "sftp://example.com/home/user/list.txt"
                                                << "%1 is not a file on this computer.";
    QTest::newRow("a file that is not there") << "a file that is not there"
                                              << "The file %1 is not there.";
    QTest::newRow("a link that leads nowhere") << "a link that leads nowhere"
                                               << "The file %1 is not there.";
    QTest::newRow("a FIFO") << "a FIFO"
                            << "%1 is not a regular file.";
    QTest::newRow("text") << "text"
                          << "What was dropped is not a file.";
    QTest::newRow("nothing the window knows") << "nothing"
                                              << "What was dropped is not a file.";
}

// Anything but one regular file on this computer is refused with a message that says why and
// what can be dropped; the file chosen before stays chosen.
void TestForm1Files::aRefusedDropSaysWhatCanBeDroppedAndChangesNothing()
{
    QFETCH(QString, dropped);
    QFETCH(QString, why);

    Window window;
    const QString earlier
        = window.inputFile(QStringLiteral("earlier.txt"), "earlier@example.com\r\n");
    const QString other = window.inputFile(QStringLiteral("other.txt"), "other@example.org\r\n");
    const QString folder = window.inputs.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkdir(folder));
    window.fake->fileAnswers = { earlier };
    window.click("Command3");
    const QString toolTip = window.toolTipShown("Command1");

    QMimeData data;
    QString named; // what the message names
    if (dropped == u"two files") {
        setFiles(data, { other, earlier });
    } else if (dropped == u"a file and a folder") {
        setFiles(data, { other, folder });
    } else if (dropped == u"a folder") {
        setFiles(data, { named = folder });
    } else if (dropped == u"a link to a folder") {
        named = window.inputs.filePath(QStringLiteral("link to a folder"));
        QVERIFY(QFile::link(folder, named));
        setFiles(data, { named });
    } else if (dropped.contains(u':')) {
        data.setUrls({ QUrl(dropped) });
        named = dropped;
    } else if (dropped == u"a file that is not there") {
        setFiles(data, { named = window.inputs.filePath(QStringLiteral("gone.txt")) });
    } else if (dropped == u"a link that leads nowhere") {
        named = window.inputs.filePath(QStringLiteral("dangling"));
        QVERIFY(QFile::link(window.inputs.filePath(QStringLiteral("gone.txt")), named));
        setFiles(data, { named });
    } else if (dropped == u"a FIFO") {
        named = window.inputs.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(named).constData(), 0600), 0);
        setFiles(data, { named });
    } else if (dropped == u"text") {
        data.setText(QStringLiteral("a@example.com"));
    } else {
        data.setData(QStringLiteral("application/x-unknown"), "bytes");
    }

    const DropAnswer answer = dropOn(window, QByteArray(), data);
    // The drag is taken, so that the drop can be refused with a word.
    QVERIFY(answer.dragTaken);
    QVERIFY(!answer.dropTaken);
    const QString first = why.contains(QLatin1String("%1")) ? why.arg(named) : why;
    QTRY_COMPARE(window.fake->messages(),
        Messages({ warning(first + QLatin1Char('\n') + whatCanBeDropped) }));
    QCOMPARE(window.fake->shown.first().parent, window.form1.get());

    QCOMPARE(window.toolTipShown("Command1"), toolTip);
    window.fake->fileAnswers = { std::nullopt };
    window.click("Command3");
    QCOMPARE(window.fake->offeredNames, QStringList({ QString(), earlier }));
    window.click("Command1");
    QCOMPARE(window.results(), QByteArray("earlier@example.com::\r\n"));
}

// Text, with no file or address, dropped on a text box goes into the box, as it always did.
void TestForm1Files::textDroppedOnABoxGoesIntoTheBox()
{
    Window window;
    const QString toolTip = window.toolTipShown("Command1");
    QMimeData data;
    data.setText(QStringLiteral("##"));
    const DropAnswer answer = dropOn(window, QByteArray("txtdel"), data);
    QVERIFY(answer.dragTaken);
    QVERIFY(answer.dropTaken);

    QCoreApplication::processEvents();
    const QString text = window.control<QLineEdit>("txtdel")->text();
    QVERIFY2(text.contains(QLatin1String("##")), qPrintable(text));
    QCOMPARE(QString(text).remove(QLatin1String("##")), QStringLiteral("::"));
    QCOMPARE(window.fake->messages(), Messages());
    QCOMPARE(window.toolTipShown("Command1"), toolTip);
}

void TestForm1Files::aDropIsRefusedWhileAScanRuns_data()
{
    QTest::addColumn<bool>("underDialog"); // false: before the progress dialog shows
    QTest::addColumn<bool>("oneFile"); // false: a folder, which would be refused with a word

    QTest::newRow("a file, before the progress dialog") << false << true;
    QTest::newRow("a file, under the progress dialog") << true << true;
    QTest::newRow("a folder, under the progress dialog") << true << false;
}

// While a scan runs the window takes no drag, on itself or on its boxes: nothing is chosen,
// nothing is said, and the scan and the next one scan the file chosen before.
void TestForm1Files::aDropIsRefusedWhileAScanRuns()
{
    QFETCH(bool, underDialog);
    QFETCH(bool, oneFile);

    Window window;
    const QString earlier
        = window.inputFile(QStringLiteral("earlier.txt"), "earlier@example.com\r\n");
    const QString other = window.inputFile(QStringLiteral("other.txt"), "other@example.org\r\n");
    window.fake->fileAnswers = { earlier };
    window.click("Command3");
    const QString toolTip = window.toolTipShown("Command1");
    QMimeData data;
    setFiles(data, { oneFile ? other : window.inputs.path() });

    bool looked = false;
    DropAnswer onWindow;
    DropAnswer onBox;
    whileHeld(
        window, [=] { return !underDialog || shownProgressDialog(); },
        [&] {
            looked = true;
            QCOMPARE(shownProgressDialog() != nullptr, underDialog);
            onWindow = dropOn(window, QByteArray(), data);
            onBox = dropOn(window, QByteArray("txtdel"), data);
        },
        ScanEnd::Release);
    window.click("Command1");

    QVERIFY(looked);
    QVERIFY(!onWindow.dragTaken);
    QVERIFY(!onWindow.dropTaken);
    QVERIFY(!onBox.dragTaken);
    QVERIFY(!onBox.dropTaken);
    QCoreApplication::processEvents();
    QCOMPARE(window.fake->messages(), Messages({ window.fileScanDone() }));
    QCOMPARE(window.toolTipShown("Command1"), toolTip);
    QCOMPARE(window.control<QLineEdit>("txtdel")->text(), QStringLiteral("::"));

    window.fake->holdScans = false;
    window.click("Command1");
    QCOMPARE(window.results(), QByteArray("earlier@example.com::\r\nearlier@example.com::\r\n"));
}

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
    const QString marker = fromPath(installedMarkerPath(pathOf(programFolder)));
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
