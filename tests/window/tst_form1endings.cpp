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

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

namespace {

// Set in the window run again: the program folder, the file it scans, and the file size limit
// it saves under (0 for none), each on a line of its own.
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

// The window run again: it chooses the file, says "ready" on its standard output, and saves,
// under `sizeLimit` when it is not 0. It exits with 0 when the save is reported done, with 5
// when it is reported failed for the file size limit.
int saveAsAChild(const QString &programFolder, const QString &input, qint64 sizeLimit)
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
    // SIGXFSZ left at its default, which would end the process at the limit.
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit { rlim_t(sizeLimit), RLIM_INFINITY };
    if (sizeLimit > 0 && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    QTest::mouseClick(getEmails, Qt::LeftButton);
    const QString results = QDir(programFolder).filePath(resultsFile);
    const Messages messages = window.fake->messages();
    if (messages == Messages({ fileScanDone(results) }))
        return 0;
    const QString tooLarge = QStringLiteral("The emails found could not be added to %1:\n%2")
                                 .arg(results, qt_error_string(EFBIG));
    return messages == Messages({ warning(tooLarge) }) ? 5 : 4;
}

// Starts the window run again, saving what it finds in `input` to `programFolder` under
// `sizeLimit`, and waits until it starts its scan. Its temporary files go to `temporaries`.
void startSavingWindow(QProcess &window, const QString &programFolder, const QString &input,
    qint64 sizeLimit, const QString &temporaries)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(childVariable),
        programFolder + QLatin1Char('\n') + input + QLatin1Char('\n') + QString::number(sizeLimit));
    environment.insert(QStringLiteral("TMPDIR"), temporaries);
    window.setProcessEnvironment(environment);
    window.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(window.waitForStarted());
    while (!window.canReadLine() && window.state() == QProcess::Running)
        window.waitForReadyRead(30'000);
    QCOMPARE(window.readLine(), QByteArray("ready\n"));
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
    void aFileSizeLimitFailsTheSaveAndCutsItBack();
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
    // its record in the file; and from there until the record is synced.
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
        startSavingWindow(window, programFolder.path(), input, 0, childTemporaries.path());
        if (QTest::currentTestFailed())
            return;
        QElapsedTimer timer;
        timer.start();
        if (round < 0) {
            waitForTheWriteToBegin(path, checkedLength);
            scanTime = timer.nsecsElapsed() / 1000;
            // The record is synced once its rollback mark is gone.
            QElapsedTimer waited;
            waited.start();
            while (
                QFileInfo::exists(path + QStringLiteral(".rollback")) && !waited.hasExpired(10'000))
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            writeTime = std::max<qint64>(timer.nsecsElapsed() / 1000 - scanTime, 1);
        }
        if (round >= 0) {
            // Even rounds end the window anywhere from the start of its scan, odd ones within
            // the write and its sync: most of the time goes to the scan and to closing the
            // window, and the save is the point.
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

// A window whose save crosses the file size limit (ulimit -f) at a random point of its record
// is not ended by SIGXFSZ: the save fails, says why, and leaves the file as it was. Ten
// windows, each with its own limit.
void TestForm1Endings::aFileSizeLimitFailsTheSaveAndCutsItBack()
{
    constexpr int rounds = 10;
    QTemporaryDir programFolder;
    QVERIFY(programFolder.isValid());
    QTemporaryDir childTemporaries;
    QVERIFY(childTemporaries.isValid());
    const QString path = QDir(programFolder.path()).filePath(resultsFile);
    const QByteArray before = "older@example.com::\r\n";
    QVERIFY(writeFile(path, before));
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qInfo("random seed %u", seed);

    for (int round = 0; round < rounds; ++round) {
        const auto [lines, large] = roundInput(round, 10'000);
        QTemporaryDir inputs;
        const QString input = inputs.filePath(QStringLiteral("large.txt"));
        QVERIFY(writeFile(input, lines));
        const qint64 limit = before.size() + 1 + random.bounded(quint32(large.size() - 1));
        QProcess window;
        startSavingWindow(window, programFolder.path(), input, limit, childTemporaries.path());
        if (QTest::currentTestFailed())
            return;
        QVERIFY(window.waitForFinished(60'000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 5);
        QCOMPARE(readFile(path), before);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".rollback")));
    }
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList child = qEnvironmentVariable(childVariable).split(QLatin1Char('\n'));
    if (child.size() == 3)
        return saveAsAChild(child.at(0), child.at(1), child.at(2).toLongLong());
    TestForm1Endings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form1endings.moc"
