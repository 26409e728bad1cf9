// A record is whole or absent in the results file, whatever ends the process that writes it:
// signals held while a record is written, the rollback mark that the next save undoes, and
// saves in child processes ended at random points.

#include "platform/platform.h"
#include "store/resultsstore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "qtconversions.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Who holds the signals in the child process, and who takes the signal sent to it.
enum class Holder {
    ThisThread, // the one thread holds them, and sends the signal to its process
    WorkerThread, // a worker holds them while the main thread, free to take the signal, sends it
    TwoWorkers, // two workers hold them in turn, overlapping; the signal comes while both do
    ProgramHandlesIt, // the program has a handler of its own for the signal
};

// What a process ended by a signal, or exiting, tells through its wait status.
struct Ending
{
    int signal = 0; // the signal that ended it, or 0
    int exitCode = -1; // its exit code, when it exited
};

Ending endingOf(pid_t child)
{
    int waitStatus = 0;
    while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) { }
    if (WIFSIGNALED(waitStatus))
        return { WTERMSIG(waitStatus), -1 };
    return { 0, WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1 };
}

void say(int channel, char what)
{
    while (::write(channel, &what, 1) < 0 && errno == EINTR) { }
}

char hear(int channel)
{
    char what = 0;
    while (::read(channel, &what, 1) < 0 && errno == EINTR) { }
    return what;
}

// Everything that comes through `channel` until its writers are gone.
QByteArray hearAll(int channel)
{
    QByteArray heard;
    for (char what; ::read(channel, &what, 1) > 0;)
        heard += what;
    return heard;
}

// Time for a signal that got through to end the process before the child goes on.
void pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int reportChannel = -1; // the child's end of its report, for the program's own handler

extern "C" void programsOwnHandler(int)
{
    say(reportChannel, 'H');
}

// The child's part of heldSignalsTakeEffectOnceTheHoldEnds: 'W' for each record written
// whole under a hold, 'X' once every hold has ended and the process still runs.
[[noreturn]] void holdAndSignal(Holder holder, int signal, int report)
{
    reportChannel = report;
    // The child has the default dispositions, as a program that does not handle the signals
    // has (the test framework handles some).
    for (const int each : { SIGTERM, SIGINT, SIGHUP })
        std::signal(each, SIG_DFL);
    switch (holder) {
    case Holder::ProgramHandlesIt:
        std::signal(signal, programsOwnHandler);
        [[fallthrough]];
    case Holder::ThisThread: {
        const platform::SignalHold hold;
        ::kill(::getpid(), signal);
        pause();
        say(report, 'W');
        break;
    }
    case Holder::WorkerThread:
    case Holder::TwoWorkers: {
        int holding[2];
        int sent[2];
        if (::pipe(holding) != 0 || ::pipe(sent) != 0)
            ::_exit(3);
        const int workers = holder == Holder::TwoWorkers ? 2 : 1;
        std::thread threads[2];
        for (int worker = 0; worker < workers; ++worker) {
            threads[worker] = std::thread([=] {
                const platform::SignalHold hold;
                say(holding[1], 'h');
                hear(sent[0]);
                // The second worker ends its hold well after the first.
                if (worker == 1)
                    pause();
                pause();
                say(report, 'W');
            });
        }
        for (int worker = 0; worker < workers; ++worker)
            hear(holding[0]);
        // Sent to the process: the main thread, which blocks nothing, takes it.
        ::kill(::getpid(), signal);
        for (int worker = 0; worker < workers; ++worker)
            say(sent[1], 's');
        for (int worker = 0; worker < workers; ++worker)
            threads[worker].join();
        break;
    }
    }
    pause();
    say(report, 'X');
    ::_exit(0);
}

// The record that a save of round `round` appends; no two rounds make the same.
QByteArray largeRecord(int round, qsizetype bodySize)
{
    return "large" + QByteArray::number(round) + ':' + QByteArray(bodySize, char('a' + round % 26))
        + "::";
}

QByteArray smallRecord(int round)
{
    return "small" + QByteArray::number(round) + "::";
}

// Why `content` is not made of whole records from `known`, each at most once and in the order
// of their rounds; empty when it is.
QString wholeRecordsFault(const QByteArray &content, const QList<QByteArray> &known)
{
    qsizetype next = 0; // the first record of `known` that may still come
    for (qsizetype begin = 0; begin < content.size();) {
        const qsizetype end = content.indexOf("\r\n", begin);
        if (end < 0)
            return QStringLiteral("bytes from %1 on end without a line end").arg(begin);
        const QByteArray record = content.mid(begin, end - begin);
        const qsizetype index = known.indexOf(record, next);
        if (index < 0)
            return QStringLiteral("bytes %1 to %2 are no whole record (%3...)")
                .arg(begin)
                .arg(end)
                .arg(QString::fromLatin1(record.left(24)));
        next = index + 1;
        begin = end + 2;
    }
    return {};
}

// The bytes of the file from `offset` on.
QByteArray readFrom(const QString &path, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return QByteArray();
    return file.readAll();
}

// How a save in a child process is ended.
enum class Stop {
    Kill, // SIGKILL, which nothing can hold
    Terminate, // SIGTERM, held until the record is whole
    Interrupt, // SIGINT, as Ctrl-C sends it
    FileSizeLimit, // a limit (ulimit -f) that the record crosses, with SIGXFSZ left at its default
};

} // namespace

Q_DECLARE_METATYPE(Holder)
Q_DECLARE_METATYPE(Stop)

class TestRollback : public QObject
{
    Q_OBJECT

private slots:
    void heldSignalsTakeEffectOnceTheHoldEnds_data();
    void heldSignalsTakeEffectOnceTheHoldEnds();
    void aLeftMarkIsUndoneFirst_data();
    void aLeftMarkIsUndoneFirst();
    void aMarkThatCannotBeTrustedIsRefused_data();
    void aMarkThatCannotBeTrustedIsRefused();
    void savesEndedAtRandomPointsLeaveWholeRecords_data();
    void savesEndedAtRandomPointsLeaveWholeRecords();
};

void TestRollback::heldSignalsTakeEffectOnceTheHoldEnds_data()
{
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("heard"); // what the child wrote before it ended
    QTest::addColumn<int>("endedBy"); // the signal that ended the child, or 0

    QTest::newRow("SIGTERM to the one thread")
        << Holder::ThisThread << SIGTERM << QByteArray("W") << SIGTERM;
    QTest::newRow("SIGINT to the one thread")
        << Holder::ThisThread << SIGINT << QByteArray("W") << SIGINT;
    QTest::newRow("SIGHUP to the one thread")
        << Holder::ThisThread << SIGHUP << QByteArray("W") << SIGHUP;
    QTest::newRow("SIGTERM taken by a thread that holds nothing")
        << Holder::WorkerThread << SIGTERM << QByteArray("W") << SIGTERM;
    QTest::newRow("SIGINT taken by a thread that holds nothing")
        << Holder::WorkerThread << SIGINT << QByteArray("W") << SIGINT;
    QTest::newRow("SIGTERM held until the last of two holds ends")
        << Holder::TwoWorkers << SIGTERM << QByteArray("WW") << SIGTERM;
    // The program's own handler stays: it runs, once the record is whole, and the program goes on.
    QTest::newRow("SIGTERM that the program handles itself")
        << Holder::ProgramHandlesIt << SIGTERM << QByteArray("WHX") << 0;
}

// A signal that would end the process while a record is written ends it only once the record
// is whole (every hold has ended), with the signal's own default action; whichever thread the
// system gives it to. The child reports each step through a pipe.
void TestRollback::heldSignalsTakeEffectOnceTheHoldEnds()
{
    QFETCH(Holder, holder);
    QFETCH(int, signal);
    QFETCH(QByteArray, heard);
    QFETCH(int, endedBy);

    int report[2];
    QVERIFY(::pipe(report) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        holdAndSignal(holder, signal, report[1]);
    }
    ::close(report[1]);
    QVERIFY(child > 0);
    const QByteArray reported = hearAll(report[0]);
    ::close(report[0]);
    const Ending ending = endingOf(child);
    QCOMPARE(reported, heard);
    QCOMPARE(ending.signal, endedBy);
    if (endedBy == 0)
        QCOMPARE(ending.exitCode, 0);
}

void TestRollback::aLeftMarkIsUndoneFirst_data()
{
    QTest::addColumn<QByteArray>("mark"); // with "<length>", "<device>", "<inode>" to fill in
    QTest::addColumn<bool>("cutBack"); // the torn record is cut away, and the save says so

    const QByteArray mark = "length=<length> device=<device> inode=<inode>\n";
    QTest::newRow("the part a save left after the marked length is cut away") << mark << true;
    QTest::newRow("a mark of a file since replaced cuts nothing")
        << QByteArray(mark).replace("<inode>", "<inode>1") << false;
    QTest::newRow("a mark cut short by a power cut cuts nothing")
        << QByteArray("length=<length> dev") << false;
    QTest::newRow("an empty mark cuts nothing") << QByteArray() << false;
    QTest::newRow("a file shorter than the mark says is not lengthened")
        << QByteArray(mark).replace("<length>", "<length>000") << false;
}

// A save that finds a mark of its results file, left by a save that did not end, cuts the file
// back to the marked length before it appends, and says what it cut; a mark that names another
// file, or that is not whole (the save it belongs to never began writing), cuts nothing. Either
// way the mark is gone after the save.
void TestRollback::aLeftMarkIsUndoneFirst()
{
    QFETCH(QByteArray, mark);
    QFETCH(bool, cutBack);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    const QString markPath = path + QStringLiteral(".rollback");
    const QByteArray whole = "older@example.com::\r\n";
    const QByteArray torn = "new@example.com::newer@exam";
    QVERIFY(writeFile(path, whole + torn));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    mark.replace("<length>", QByteArray::number(whole.size()))
        .replace("<device>", QByteArray::number(quint64(status.st_dev)))
        .replace("<inode>", QByteArray::number(quint64(status.st_ino)));
    QVERIFY(writeFile(markPath, mark));

    const SaveResult result = savevariables("a@b.cd::", pathOf(folder.path()));
    QVERIFY2(result.saved, result.errorString.c_str());
    QVERIFY(!QFileInfo::exists(markPath));
    if (cutBack) {
        QCOMPARE(readFile(path), whole + "a@b.cd::\r\n");
        QCOMPARE(fromMessage(result.undone),
            QStringLiteral("Part of a record, left when an earlier save was ended before it was "
                           "done (bytes %1 to %2), was removed first.")
                .arg(whole.size())
                .arg(whole.size() + torn.size()));
    } else {
        QCOMPARE(readFile(path), whole + torn + "a@b.cd::\r\n");
        QCOMPARE(fromMessage(result.undone), QString());
    }
}

void TestRollback::aMarkThatCannotBeTrustedIsRefused_data()
{
    QTest::addColumn<QString>("mark"); // what stands at the mark's name
    QTest::addColumn<QString>("reason");

    QTest::newRow("a symbolic link, even the user's own")
        << "link"
        << "The rollback mark %1 cannot be trusted: it is a symbolic link";
    QTest::newRow("a FIFO") << "fifo"
                            << "The rollback mark %1 cannot be trusted: it is not a regular file";
    QTest::newRow("a folder") << "folder"
                              << "The rollback mark %1 cannot be trusted: it is not a regular file";
    QTest::newRow("another user's file")
        << "another user's"
        << "The rollback mark %1 cannot be trusted: it belongs to another user";
}

// Whoever can write the folder can put something at the mark's name, and a mark decides what is
// cut from the user's results file: anything the user did not make as a mark is refused, with
// the reason, and nothing is written or cut. What a link leads to keeps its bytes.
void TestRollback::aMarkThatCannotBeTrustedIsRefused()
{
    QFETCH(QString, mark);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    const QString markPath = path + QStringLiteral(".rollback");
    const QByteArray before = "older@example.com::\r\nnewer@example.com::\r\n";
    QVERIFY(writeFile(path, before));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // A mark that would cut the file to nothing, were it followed.
    const QByteArray cutAll = "length=0 device=" + QByteArray::number(quint64(status.st_dev))
        + " inode=" + QByteArray::number(quint64(status.st_ino)) + '\n';
    const QString linked = folder.filePath(QStringLiteral("elsewhere"));
    if (mark == QLatin1String("link")) {
        QVERIFY(writeFile(linked, cutAll));
        QVERIFY(QFile::link(linked, markPath));
    } else if (mark == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(markPath).constData(), 0600), 0);
    } else if (mark == QLatin1String("folder")) {
        QVERIFY(QDir(folder.path()).mkdir(QFileInfo(markPath).fileName()));
    } else {
        const std::optional<UserIds> nobody = unprivilegedUser();
        if (!isRoot() || !nobody)
            QSKIP("needs a file of another user: run as root");
        QVERIFY(writeFile(markPath, cutAll));
        QCOMPARE(::chown(QFile::encodeName(markPath).constData(), nobody->uid, nobody->gid), 0);
    }

    const SaveResult result = savevariables("a@b.cd::", pathOf(folder.path()));
    QVERIFY(!result.saved);
    QCOMPARE(fromMessage(result.errorString), reason.arg(markPath));
    QCOMPARE(readFile(path), before);
    QVERIFY(QFileInfo::exists(markPath) || QFileInfo(markPath).isSymLink());
    if (mark == QLatin1String("link"))
        QCOMPARE(readFile(linked), cutAll);
}

void TestRollback::savesEndedAtRandomPointsLeaveWholeRecords_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::newRow("SIGKILL, undone by the next save") << Stop::Kill;
    QTest::newRow("SIGTERM, held until the record is whole") << Stop::Terminate;
    QTest::newRow("SIGINT, held until the record is whole") << Stop::Interrupt;
    QTest::newRow("ulimit -f, cut back") << Stop::FileSizeLimit;
}

// A save of a large record in a child process is ended at a random point of its work, fifty
// times, each followed by a save of a small record in this process. After each, the file holds
// whole records only: those of the saves that ended, or with the signals held, those that got
// to the write. SIGKILL leaves part of a record, which the next save cuts away and tells of;
// SIGTERM and SIGINT end the child only once its record is whole, and the file size limit makes
// the write fail and be cut back instead of ending the child: neither leaves anything to cut.
void TestRollback::savesEndedAtRandomPointsLeaveWholeRecords()
{
    QFETCH(Stop, stop);
    constexpr int rounds = 50;
    constexpr qsizetype bodySize = 2 * 1024 * 1024;

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string folderPath = pathOf(folder.path());
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    const QString tooLarge = qt_error_string(EFBIG);
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qInfo("random seed %u", seed);

    // Every record that may still come in the file, in order, from the last one checked.
    QList<QByteArray> known = { "first::" };
    qint64 checkedLength = 0; // the length of the file's part found whole
    QVERIFY(savevariables(known.front().toStdString(), folderPath).saved);

    // How long one save takes here, to spread the ends across it: a round that is not ended.
    qint64 saveTime = 0;
    int cutShort = 0; // rounds that left part of a record, which the next save cut away
    int heldToTheEnd = 0; // rounds ended by a held signal after their record was written
    for (int round = -1; round < rounds; ++round) {
        const QByteArray large = largeRecord(round + 1, bodySize);
        known.append(large);
        const qint64 limit
            = QFileInfo(path).size() + 1 + qint64(random.bounded(quint32(large.size())));
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            // The child has the default dispositions, as the window has (the test framework
            // handles some).
            for (const int signal : { SIGTERM, SIGINT, SIGXFSZ })
                std::signal(signal, SIG_DFL);
            if (round >= 0 && stop == Stop::FileSizeLimit) {
                const rlimit fileSize { rlim_t(limit), RLIM_INFINITY };
                if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                    ::_exit(3);
            }
            say(ready[1], 'r');
            const SaveResult result = savevariables(bytesOf(large), folderPath);
            if (result.saved)
                ::_exit(0);
            ::_exit(fromMessage(result.errorString) == tooLarge ? 10 : 11);
        }
        ::close(ready[1]);
        QVERIFY(child > 0);
        QCOMPARE(hear(ready[0]), 'r');
        QElapsedTimer timer;
        timer.start();
        if (round >= 0 && stop != Stop::FileSizeLimit) {
            std::this_thread::sleep_for(std::chrono::microseconds(
                random.bounded(quint32(std::max<qint64>(saveTime * 5 / 4, 1)))));
            ::kill(child,
                stop == Stop::Kill            ? SIGKILL
                    : stop == Stop::Terminate ? SIGTERM
                                              : SIGINT);
        }
        const Ending ending = endingOf(child);
        ::close(ready[0]);
        if (round < 0) {
            QCOMPARE(ending.exitCode, 0);
            saveTime = timer.nsecsElapsed() / 1000;
            continue;
        }
        const qint64 lengthAfterChild = QFileInfo(path).size();

        switch (stop) {
        case Stop::Kill:
            QVERIFY(ending.exitCode == 0 || ending.signal == SIGKILL);
            break;
        case Stop::Terminate:
        case Stop::Interrupt:
            QVERIFY(ending.exitCode == 0
                || ending.signal == (stop == Stop::Terminate ? SIGTERM : SIGINT));
            if (ending.signal != 0 && readFile(path).endsWith(large + "\r\n"))
                ++heldToTheEnd;
            break;
        case Stop::FileSizeLimit:
            // Not ended by SIGXFSZ: the save failed with its reason, and cut its record back.
            QCOMPARE(ending.signal, 0);
            QCOMPARE(ending.exitCode, 10);
            break;
        }

        const QByteArray small = smallRecord(round);
        known.append(small);
        const SaveResult next = savevariables(bytesOf(small), folderPath);
        QVERIFY2(next.saved, next.errorString.c_str());
        if (!next.undone.empty()) {
            QCOMPARE(stop, Stop::Kill);
            ++cutShort;
        }
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".rollback")));
        // What came before this round was checked already, and no save cuts back past the
        // length the file had when it began: only the rest is read.
        QVERIFY(QFileInfo(path).size() >= checkedLength);
        const QByteArray content = readFrom(path, checkedLength);
        const QString fault = wholeRecordsFault(content, known);
        QVERIFY2(fault.isEmpty(),
            qPrintable(QStringLiteral("round %1 (seed %2, %3 bytes after the child): %4")
                           .arg(round)
                           .arg(seed)
                           .arg(lengthAfterChild)
                           .arg(fault)));
        QVERIFY(content.endsWith(small + "\r\n"));
        known.clear();
        checkedLength += content.size();
    }
    qInfo("one save of a %lld-byte record took %lld µs; %d of %d rounds left part of a record, "
          "%d ended by the signal with their record whole",
        qint64(bodySize), saveTime, cutShort, rounds, heldToTheEnd);
    // The ends fell inside the saves, not only before or after them.
    if (stop == Stop::Kill)
        QVERIFY2(cutShort > 0, "no SIGKILL came while a record was written");
    if (stop == Stop::Terminate || stop == Stop::Interrupt)
        QVERIFY2(heldToTheEnd > 0, "no signal came while a record was written");
}

QTEST_GUILESS_MAIN(TestRollback)
#include "tst_rollback.moc"
