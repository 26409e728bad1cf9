// The window ended while it saves: SIGKILL or SIGTERM at a random point of a large record's
// save, in a window of its own (this program run again), and then a save in a window here,
// which finds whole records only and tells of any part it had to cut away.

#include "form1fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

// Set in the window run again: the program folder and the file it scans, between a newline.
const char childVariable[] = "SKERROW_TEST_SAVING_WINDOW";

// One line per address, and the record the file scan makes of them. Each round has addresses of
// its own, so that no two rounds' records are alike.
std::pair<QByteArray, QByteArray> roundInput(int round, int count)
{
    QByteArray lines;
    QByteArray record;
    for (int number = 0; number < count; ++number) {
        const QByteArray address
            = "r" + QByteArray::number(round) + "n" + QByteArray::number(number) + "@example.com";
        lines += address + "\r\n";
        record += address + "::";
    }
    return { lines, record + "\r\n" };
}

// The window run again: it chooses the file, says "ready" on its standard output, and saves.
int saveAsAChild(const QString &programFolder, const QString &input)
{
    // The real program leaves the signals at their defaults.
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        std::signal(signal, SIG_DFL);
    Window window(programFolder);
    window.fake->fileAnswers = { input };
    auto *getFile = window.control<QPushButton>("Command3");
    auto *getEmails = window.control<QPushButton>("Command1");
    if (!getFile || !getEmails)
        return 3;
    QTest::mouseClick(getFile, Qt::LeftButton);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    QTest::mouseClick(getEmails, Qt::LeftButton);
    const QString results = QDir(programFolder).filePath(resultsFile);
    return window.fake->messages() == Messages({ fileScanDone(results) }) ? 0 : 4;
}

// The bytes of the file from `offset` on.
QByteArray readFrom(const QString &path, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return QByteArray();
    return file.readAll();
}

// Waits, for ten seconds at most, until the file at `path` is longer than `length`: a window
// has begun to write its record.
void waitForTheWriteToBegin(const QString &path, qint64 length)
{
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(path).size() <= length && !waited.hasExpired(10'000))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

} // namespace

class TestForm1Endings : public QObject
{
    Q_OBJECT

    WindowTestEnvironment environment;

private slots:
    void initTestCase() { environment.initTestCase(); }
    void cleanup() { environment.cleanup(); }

    void aWindowEndedWhileSavingLeavesWholeRecords_data();
    void aWindowEndedWhileSavingLeavesWholeRecords();
};

void TestForm1Endings::aWindowEndedWhileSavingLeavesWholeRecords_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGKILL: the next save cuts the part away and says so") << int(SIGKILL);
    QTest::newRow("SIGTERM: held until the record is whole") << int(SIGTERM);
}

// Fifty windows each scan a file into a record of some 2 MiB and are ended at a random point
// from the moment they start the scan; after each, Get Emails in a window here saves a small
// record into the same program folder. The results file then holds whole records only: the
// small ones, and the large ones of windows that got that far. After SIGKILL the save here may
// have to cut away part of a record, and its message says so after the usual text; a window
// ended by SIGTERM ends only once its record is whole, and leaves nothing to cut.
void TestForm1Endings::aWindowEndedWhileSavingLeavesWholeRecords()
{
    QFETCH(int, signal);
    constexpr int rounds = 50;
    constexpr int addressesPerRecord = 90'000;

    QTemporaryDir programFolder;
    QVERIFY(programFolder.isValid());
    // What the windows ended leave in the temporary folder goes with this one.
    QTemporaryDir childTemporaries;
    QVERIFY(childTemporaries.isValid());
    const QString path = QDir(programFolder.path()).filePath(resultsFile);
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qInfo("random seed %u", seed);
    const QRegularExpression undone(QStringLiteral(
        "\n\nPart of a record, left when an earlier save was ended before it was done \\(bytes "
        "\\d+ to \\d+\\), was removed first\\.$"));

    // Measured in a round not ended: from "ready" to the window's end, and to the first bytes of
    // its record in the file; and the rest.
    qint64 saveTime = 0;
    qint64 scanTime = 0;
    qint64 writeTime = 0;
    qint64 checkedLength = 0; // the length of the file's part found whole
    int cutShort = 0;
    int heldToTheEnd = 0;
    for (int round = -1; round < rounds; ++round) {
        const auto [lines, large] = roundInput(round + 1, addressesPerRecord);
        QTemporaryDir inputs;
        const QString input = inputs.filePath(QStringLiteral("large.txt"));
        QVERIFY(writeFile(input, lines));

        QProcess window;
        QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
        childEnvironment.insert(
            QLatin1String(childVariable), programFolder.path() + QLatin1Char('\n') + input);
        childEnvironment.insert(QStringLiteral("TMPDIR"), childTemporaries.path());
        window.setProcessEnvironment(childEnvironment);
        window.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(window.waitForStarted());
        while (!window.canReadLine() && window.state() == QProcess::Running)
            window.waitForReadyRead(30'000);
        QCOMPARE(window.readLine(), QByteArray("ready\n"));
        QElapsedTimer timer;
        timer.start();
        if (round < 0) {
            waitForTheWriteToBegin(path, checkedLength);
            scanTime = timer.nsecsElapsed() / 1000;
        }
        if (round >= 0) {
            // Even rounds end the window anywhere from the start of its scan, odd ones within
            // the save: most of the time goes to the scan and to closing the window, and a save
            // of its own is the point.
            if (round % 2 == 1) {
                waitForTheWriteToBegin(path, checkedLength);
                std::this_thread::sleep_for(
                    std::chrono::microseconds(random.bounded(quint32(writeTime))));
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(
                    random.bounded(quint32(std::max<qint64>(saveTime * 5 / 4, 1)))));
            }
            ::kill(pid_t(window.processId()), signal);
        }
        QVERIFY(window.waitForFinished(60'000));
        const bool endedBySignal = window.exitStatus() == QProcess::CrashExit;
        if (round < 0) {
            saveTime = timer.nsecsElapsed() / 1000;
            writeTime = std::max<qint64>(saveTime - scanTime, 1);
            QVERIFY(!endedBySignal);
            QCOMPARE(window.exitCode(), 0);
            QCOMPARE(readFile(path), large);
            checkedLength = large.size();
            continue;
        }
        if (!endedBySignal)
            QCOMPARE(window.exitCode(), 0);
        else if (readFrom(path, checkedLength).endsWith(large))
            ++heldToTheEnd;

        Window here(programFolder.path());
        const QByteArray small = "s" + QByteArray::number(round) + "@example.com::\r\n";
        here.fake->fileAnswers = { here.inputFile(QStringLiteral("small.txt"), small) };
        here.click("Command3");
        here.click("Command1");
        const Messages messages = here.fake->messages();
        QCOMPARE(messages.size(), 1);
        MessageBoxText message = messages.front();
        const QRegularExpressionMatch found = undone.match(message.text);
        if (found.hasMatch()) {
            QCOMPARE(signal, int(SIGKILL));
            ++cutShort;
            message.text.chop(found.capturedLength());
        }
        QCOMPARE(message, fileScanDone(path));

        // Since the last round: this window's large record, whole, or nothing, then the small
        // record. The save cuts back no further than the length the file had at its start.
        const QByteArray added = readFrom(path, checkedLength);
        QVERIFY2(added == small || added == large + small,
            qPrintable(QStringLiteral("round %1 (seed %2): %3 bytes added, not whole records")
                           .arg(round)
                           .arg(seed)
                           .arg(added.size())));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".rollback")));
        checkedLength += added.size();
    }
    qInfo("a window saved in %lld µs from the start of its scan; %d of %d rounds left part of a "
          "record, %d ended by the signal with their record whole",
        saveTime, cutShort, rounds, heldToTheEnd);
    if (signal == SIGKILL)
        QVERIFY2(cutShort > 0, "no SIGKILL came while a record was written");
    else
        QVERIFY2(heldToTheEnd > 0, "no SIGTERM came while a record was written");
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList child = qEnvironmentVariable(childVariable).split(QLatin1Char('\n'));
    if (child.size() == 2)
        return saveAsAChild(child.front(), child.back());
    TestForm1Endings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form1endings.moc"
