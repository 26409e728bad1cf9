// Appending records to the results file, alone and from two processes at once. A results
// file that cannot take a record is in tst_faults.

#include "store/privatefile.h"
#include "store/resultsstore.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <scancontrol.h>

#include "filesizelimit.h"
#include "qtconversions.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <future>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// What a writer process saved, and what went wrong that should not have.
struct WriterReport
{
    QList<int> saved; // the numbers of its records that were saved
    int failedPartWay = 0; // saves that failed after part of their record was written
    QStringList unexpected; // a line for each save that failed, or succeeded, unlike planned
};

// The record that `writer` ('A' or 'B') saves as its `number`th. No two are alike, so a record
// that was torn, or had another's bytes written into it, matches none of them.
QByteArray recordText(char writer, int number, qsizetype bodySize)
{
    return writer + QByteArray::number(number) + ':' + QByteArray(bodySize, writer) + "::";
}

// Runs `write` in a child process once the write end of `start` is closed (so that the writers
// started with it begin together), and returns the child and the read end of the pipe that
// brings back its report.
std::pair<pid_t, int> startWriter(const int start[2], const std::function<WriterReport()> &write)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return { -1, -1 };
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::close(start[1]);
        char byte;
        while (::read(start[0], &byte, 1) < 0 && errno == EINTR) { }
        const WriterReport report = write();
        QByteArray message;
        QDataStream out(&message, QIODevice::WriteOnly);
        out << report.saved << report.failedPartWay << report.unexpected;
        for (qsizetype done = 0; done < message.size();) {
            const ssize_t written
                = ::write(channel[1], message.constData() + done, size_t(message.size() - done));
            if (written < 0 && errno != EINTR)
                ::_exit(2);
            done += qMax<ssize_t>(written, 0);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    if (child < 0)
        ::close(channel[0]);
    return { child, child < 0 ? -1 : channel[0] };
}

// Reads the report of a writer started by startWriter and waits for it to end; false when it
// did not end well.
bool finishWriter(std::pair<pid_t, int> writer, WriterReport &report)
{
    QByteArray message;
    char chunk[4096];
    for (ssize_t got; (got = ::read(writer.second, chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno != EINTR)
            break;
        message.append(chunk, qMax<ssize_t>(got, 0));
    }
    ::close(writer.second);
    int waitStatus = 0;
    while (::waitpid(writer.first, &waitStatus, 0) < 0 && errno == EINTR) { }
    QDataStream in(message);
    in >> report.saved >> report.failedPartWay >> report.unexpected;
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0 && in.status() == QDataStream::Ok;
}

// Whether the other end of the pipe has been closed, without waiting for it.
bool isClosed(int readEnd)
{
    pollfd poller { readEnd, POLLIN, 0 };
    return ::poll(&poller, 1, 0) == 1;
}

// When a scan's control is cancelled, as seen from the store.
enum class CancelAt {
    Never,
    BeforeTheStore, // after the scan's last read
    WhileAnotherCopyWrites, // while the store waits for the lock another copy holds
};

} // namespace

Q_DECLARE_METATYPE(CancelAt)

class TestResultsStore : public QObject
{
    Q_OBJECT

private slots:
    void programFolderHoldsTheExecutable();
    void appendsRecords_data();
    void appendsRecords();
    void concurrentAppendsStayWhole();
    void followsOnlyTheUsersOwnLinks_data();
    void followsOnlyTheUsersOwnLinks();
    void aCancelIsKeptUntilTheWriteBegins_data();
    void aCancelIsKeptUntilTheWriteBegins();
};

// The program folder is the one that holds the executable itself, with the links on the way
// resolved as Qt resolves them for applicationDirPath(): a copy started through a link in
// another folder keeps its files beside the executable, not beside the link. The test runs
// itself again through such a link to see it.
void TestResultsStore::programFolderHoldsTheExecutable()
{
    const QString folder = fromPath(programFolder());
    QCOMPARE(folder, QCoreApplication::applicationDirPath());
    // In the run through the link: the folder is still the one the first run saw.
    const QString folderOfFirstRun = qEnvironmentVariable("SKERROW_TEST_FIRST_RUN_FOLDER");
    if (!folderOfFirstRun.isEmpty()) {
        QCOMPARE(folder, folderOfFirstRun);
        return;
    }

    QTemporaryDir linkFolder;
    QVERIFY(linkFolder.isValid());
    const QString link = linkFolder.filePath(QStringLiteral("linked test"));
    QVERIFY(QFile::link(QCoreApplication::applicationFilePath(), link));
    QProcess linked;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SKERROW_TEST_FIRST_RUN_FOLDER"), folder);
    linked.setProcessEnvironment(environment);
    linked.setProcessChannelMode(QProcess::MergedChannels);
    linked.start(link, { QStringLiteral("programFolderHoldsTheExecutable") });
    QVERIFY(linked.waitForFinished(60'000));
    QVERIFY2(linked.exitStatus() == QProcess::NormalExit && linked.exitCode() == 0,
        linked.readAll().constData());
}

void TestResultsStore::appendsRecords_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("missing file is created with the record")
        << false << QByteArray() << QList<QByteArray> { "a@b.cd::e@f.gh::" }
        << QByteArray("a@b.cd::e@f.gh::\r\n");
    QTest::newRow("records follow one another, oldest first")
        << true << QByteArray("old::\r\n") << QList<QByteArray> { "one::", "two::" }
        << QByteArray("old::\r\none::\r\ntwo::\r\n");
    QTest::newRow("record continues a last line without line end")
        << true << QByteArray("no line end") << QList<QByteArray> { "x@y.z::" }
        << QByteArray("no line endx@y.z::\r\n");
    QTest::newRow("straight-down record ends with an empty line")
        << false << QByteArray() << QList<QByteArray> { "a@b.cd\r\ne@f.gh\r\n" }
        << QByteArray("a@b.cd\r\ne@f.gh\r\n\r\n");
    QTest::newRow("empty separator: addresses back to back")
        << false << QByteArray() << QList<QByteArray> { "a@b.cde@f.gh" }
        << QByteArray("a@b.cde@f.gh\r\n");
}

void TestResultsStore::appendsRecords()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, before);
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QByteArray, after);

    QTemporaryDir folder;
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    if (fileExists)
        QVERIFY(writeFile(path, before));
    for (const QByteArray &text : texts) {
        const SaveResult result = savevariables(text.toStdString(), pathOf(folder.path()));
        QVERIFY2(result.saved, result.errorString.c_str());
        QCOMPARE(fromMessage(result.errorString), QString());
        QCOMPARE(fromPath(result.path), path);
    }
    QCOMPARE(readFile(path), after);
}

void TestResultsStore::followsOnlyTheUsersOwnLinks_data()
{
    // What stands at the results file's name: a link of the user's own or another user's, and
    // what it leads to.
    QTest::addColumn<bool>("anotherUsersLink");
    QTest::addColumn<QString>("target"); // "file", "missing file", "relative file", "chain"
    QTest::addColumn<bool>("saved");

    QTest::newRow("the user's own link to a results file elsewhere") << false << "file" << true;
    QTest::newRow("the user's own link to where a file would be made")
        << false << "missing file" << true;
    QTest::newRow("the user's own relative link, to a file below the folder")
        << false << "relative file" << true;
    QTest::newRow("another user's link to a file of the user") << true << "file" << false;
    QTest::newRow("another user's link to where a file would be made")
        << true << "missing file" << false;
    // The user's link leads to a name where another user has put a link of theirs.
    QTest::newRow("the user's own link to another user's link") << false << "chain" << false;
}

// In a folder that everyone can write, a link at the results file's name is followed only when
// it is the user's own, and so is every link it leads to: a link of another user is refused
// with nothing written, and the file it leads to keeps its bytes and its mode (or stays
// missing). The user's own links keep working.
void TestResultsStore::followsOnlyTheUsersOwnLinks()
{
    QFETCH(bool, anotherUsersLink);
    QFETCH(QString, target);
    QFETCH(bool, saved);

    QTemporaryDir folder; // a program folder that others can write
    QVERIFY(folder.isValid());
    QVERIFY(openToEveryone(folder.path()));
    QTemporaryDir home; // the files of the user who saves
    QVERIFY(home.isValid());
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    const QByteArray before = "older@example.com::\r\n";
    const QByteArray record = "a@b.cd::";

    QString targetPath = home.filePath(QStringLiteral("found.txt"));
    QString linkText = targetPath;
    if (target == QLatin1String("relative file")) {
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("kept")));
        targetPath = folder.filePath(QStringLiteral("kept/found.txt"));
        linkText = QStringLiteral("kept/found.txt");
    }
    if (target != QLatin1String("missing file")) {
        QVERIFY(writeFile(targetPath, before));
        QCOMPARE(::chmod(QFile::encodeName(targetPath).constData(), 0640), 0);
    }
    if (anotherUsersLink || target == QLatin1String("chain"))
        SKIP_UNLESS_ANOTHER_USER_CAN_PLANT(folder.path());
    if (target == QLatin1String("chain")) {
        linkText = folder.filePath(QStringLiteral("planted"));
        QVERIFY(plantLinkAsAnotherUser(targetPath, linkText));
    }
    if (anotherUsersLink) {
        QVERIFY(plantLinkAsAnotherUser(linkText, path));
    } else {
        QCOMPARE(
            ::symlink(QFile::encodeName(linkText).constData(), QFile::encodeName(path).constData()),
            0);
    }
    const int modeBefore = modeOf(targetPath);

    const SaveResult result = savevariables(record.toStdString(), pathOf(folder.path()));
    QCOMPARE(fromPath(result.path), path);
    QCOMPARE(result.saved, saved);
    QCOMPARE(
        fromMessage(result.errorString), saved ? QString() : fromMessage(otherUsersLinkReason()));
    QVERIFY(QFileInfo(path).isSymLink());
    if (target == QLatin1String("missing file")) {
        QCOMPARE(readFile(targetPath), saved ? record + "\r\n" : QByteArray());
        QCOMPARE(QFileInfo::exists(targetPath), saved);
    } else {
        QCOMPARE(readFile(targetPath), saved ? before + record + "\r\n" : before);
        QCOMPARE(modeOf(targetPath), modeBefore);
    }
}

// Two copies of the program append to one results file at once. B's writes keep failing
// part-way, as on a disk that fills up, while A keeps appending: each failure must take back
// B's bytes alone, and no record may lose or gain bytes through the other's writes.
void TestResultsStore::concurrentAppendsStayWhole()
{
    const qsizetype bodyOfA = 1000;
    const qsizetype bodyOfB = 64 * 1024;
    const int savesOfB = 800;
    const int fewestSavesOfA = 200;
    const int mostSavesOfA = 100'000;

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    const QString tooLarge = qt_error_string(EFBIG);

    int start[2];
    int doneOfB[2]; // B closes its write end when it has made all its saves
    QVERIFY(::pipe(start) == 0);
    QVERIFY(::pipe(doneOfB) == 0);

    // A appends until B is done, so that all of B's saves meet A's.
    const auto writerA = startWriter(start, [&] {
        ::close(doneOfB[1]);
        WriterReport report;
        for (int number = 0; number < mostSavesOfA; ++number) {
            if (number >= fewestSavesOfA && isClosed(doneOfB[0]))
                break;
            const SaveResult result = savevariables(
                recordText('A', number, bodyOfA).toStdString(), pathOf(folder.path()));
            if (result.saved)
                report.saved.append(number);
            else
                report.unexpected.append(
                    QStringLiteral("A%1: %2").arg(number).arg(fromMessage(result.errorString)));
        }
        return report;
    });
    // Three saves of B in four may grow the file by only half their record past the length it
    // had just before, so that most of B's writes stop part-way; the fourth has room.
    const auto writerB = startWriter(start, [&] {
        ::close(doneOfB[0]);
        WriterReport report;
        FileSizeLimit limit;
        for (int number = 0; number < savesOfB; ++number) {
            const QByteArray text = recordText('B', number, bodyOfB);
            const bool limited = number % 4 != 3;
            const qint64 room = QFileInfo(path).size() + text.size() / 2;
            if (!(limited ? limit.limitTo(room) : limit.lift())) {
                report.unexpected.append(QStringLiteral("B%1: no file size limit").arg(number));
                break;
            }
            const SaveResult result = savevariables(text.toStdString(), pathOf(folder.path()));
            if (result.saved && !limited) {
                report.saved.append(number);
            } else if (limited && !result.saved && fromMessage(result.errorString) == tooLarge) {
                // The file only ever grows by whole records or goes back to a length it had,
                // so a length below the limit now was below it when the write began: the
                // write got part of the record through before it failed.
                if (QFileInfo(path).size() < room)
                    ++report.failedPartWay;
            } else {
                const QString what
                    = result.saved ? QStringLiteral("saved") : fromMessage(result.errorString);
                report.unexpected.append(
                    QStringLiteral("B%1 (%2): %3")
                        .arg(number)
                        .arg(limited ? QLatin1String("limited") : QLatin1String("with room"))
                        .arg(what));
            }
        }
        ::close(doneOfB[1]);
        return report;
    });
    ::close(doneOfB[0]);
    ::close(doneOfB[1]);
    ::close(start[0]);
    ::close(start[1]);
    QVERIFY(writerA.first > 0);
    QVERIFY(writerB.first > 0);

    WriterReport reportOfA;
    WriterReport reportOfB;
    const bool finishedA = finishWriter(writerA, reportOfA);
    QVERIFY(finishWriter(writerB, reportOfB));
    QVERIFY(finishedA);
    QCOMPARE(reportOfA.unexpected, QStringList());
    QCOMPARE(reportOfB.unexpected, QStringList());
    QVERIFY(reportOfA.saved.size() >= fewestSavesOfA);
    QVERIFY2(reportOfB.failedPartWay > 0, "no save of B failed part-way");

    // Cut the file into records at their CR LF: each must be one that was saved, whole.
    QHash<QByteArray, int> timesFound;
    for (const int number : std::as_const(reportOfA.saved))
        timesFound.insert(recordText('A', number, bodyOfA), 0);
    for (const int number : std::as_const(reportOfB.saved))
        timesFound.insert(recordText('B', number, bodyOfB), 0);
    const QByteArray content = readFile(path);
    QString order; // the writer of each record, in file order
    for (qsizetype begin = 0; begin < content.size();) {
        qsizetype end = content.indexOf("\r\n", begin);
        if (end < 0)
            end = content.size();
        const QByteArray record = content.mid(begin, end - begin);
        const auto found = timesFound.find(record);
        QVERIFY2(found != timesFound.end(),
            qPrintable(QStringLiteral("bytes %1 to %2 are no whole record: %3...")
                           .arg(begin)
                           .arg(end)
                           .arg(QString::fromLatin1(record.left(40)))));
        ++*found;
        order += QLatin1Char(record.front());
        begin = end + 2;
    }
    QVERIFY2(content.endsWith("\r\n"), "the file does not end with a whole record");
    for (auto found = timesFound.cbegin(); found != timesFound.cend(); ++found)
        QVERIFY2(found.value() == 1,
            qPrintable(QStringLiteral("%1 found %2 times")
                           .arg(QString::fromLatin1(found.key().left(found.key().indexOf(':'))))
                           .arg(found.value())));

    // The two wrote at the same time: some of B's records lie between A's.
    const qsizetype firstOfA = order.indexOf(QLatin1Char('A'));
    const qsizetype lastOfA = order.lastIndexOf(QLatin1Char('A'));
    QVERIFY2(order.mid(firstOfA, lastOfA - firstOfA).contains(QLatin1Char('B')),
        "the writers did not overlap");
}

void TestResultsStore::aCancelIsKeptUntilTheWriteBegins_data()
{
    QTest::addColumn<CancelAt>("cancelAt");
    QTest::newRow("not cancelled: saved, and no longer cancellable") << CancelAt::Never;
    QTest::newRow("cancelled after the last read") << CancelAt::BeforeTheStore;
    QTest::newRow("cancelled while waiting for the lock") << CancelAt::WhileAnotherCopyWrites;
}

void TestResultsStore::aCancelIsKeptUntilTheWriteBegins()
{
    QFETCH(CancelAt, cancelAt);

    QTemporaryDir folder;
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    const QByteArray earlier("earlier::\r\n");
    QVERIFY(writeFile(path, earlier));
    ScanControl control;
    SaveResult result;
    if (cancelAt == CancelAt::WhileAnotherCopyWrites) {
        // Another open file holds the lock, as another copy of the program appending would.
        const int other = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX), 0);
        auto saving = std::async(std::launch::async,
            [&] { return savevariables("a@b.cd::", pathOf(folder.path()), &control); });
        QVERIFY(control.cancel());
        ::close(other);
        result = saving.get();
    } else {
        if (cancelAt == CancelAt::BeforeTheStore)
            QVERIFY(control.cancel());
        result = savevariables("a@b.cd::", pathOf(folder.path()), &control);
    }

    if (cancelAt == CancelAt::Never) {
        QVERIFY2(result.saved, result.errorString.c_str());
        QVERIFY(!result.cancelled);
        QCOMPARE(readFile(path), earlier + "a@b.cd::\r\n");
        // The record is written: a cancel now would be shown as taken and not be kept.
        QVERIFY(!control.cancel());
        QCOMPARE(control.stage(), ScanControl::Stage::Saving);
    } else {
        QVERIFY(!result.saved);
        QVERIFY(result.cancelled);
        QCOMPARE(fromMessage(result.errorString), QString());
        QCOMPARE(readFile(path), earlier);
        QCOMPARE(control.stage(), ScanControl::Stage::Cancelled);
        QVERIFY(!control.beginSaving());
    }
}

QTEST_GUILESS_MAIN(TestResultsStore)
#include "tst_resultsstore.moc"
