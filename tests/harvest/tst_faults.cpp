// Faults met by the file scan, the clipboard scan and the store: each case checks what the
// caller is told (status, file, reason) and that nothing already written is lost: the results
// file keeps every byte it had and grows by one whole record or not at all.

#include "clipboardscan.h"
#include "failingdevice.h"
#include "filescan.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using Status = ScanOutcome::Status;
Q_DECLARE_METATYPE(Status)

namespace {

const QByteArray earlierRecords = "older@example.com::\r\nold@example.org::\r\n";

// Runs `scan` as a user bound by the permission bits (see unprivileged.h) and gives back its
// outcome.
ScanOutcome runWithoutPrivileges(const std::function<ScanOutcome()> &scan)
{
    const std::optional<QByteArray> message = runUnprivileged([&] {
        const ScanOutcome outcome = scan();
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << int(outcome.status) << outcome.foundcount << outcome.path << outcome.errorString
            << outcome.stagingPath << outcome.stagingError;
        return bytes;
    });
    ScanOutcome outcome;
    if (!message) {
        outcome.foundcount = -1;
        outcome.errorString = QStringLiteral("the unprivileged child failed");
        return outcome;
    }
    int status = 0;
    QDataStream in(*message);
    in >> status >> outcome.foundcount >> outcome.path >> outcome.errorString >> outcome.stagingPath
        >> outcome.stagingError;
    outcome.status = Status(status);
    return outcome;
}

#define SKIP_UNLESS_OTHERS_CAN_REACH(folder)                                                       \
    if (!unprivilegedCanReach(folder))                                                             \
        QSKIP("no user 'nobody' who could reach the temporary folder");

// Every beginning of `content`, from the empty one to the whole.
QList<QByteArray> cutsOf(const QByteArray &content)
{
    QList<QByteArray> cuts;
    for (qsizetype length = 0; length <= content.size(); ++length)
        cuts.append(content.first(length));
    return cuts;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void inputFaults_data();
    void inputFaults();
    void readFailureAtAnyPointIsNeverAWholeScan();
    void resultsFileFaults_data();
    void resultsFileFaults();
    void clipboardFaults_data();
    void clipboardFaults();
    void veryLargeClipboardText();
};

void TestFaults::inputFaults_data()
{
    QTest::addColumn<QString>("input"); // a file name in the folder, or an absolute path
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("unreadable"); // the file is made unreadable for its scanner
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("reason"); // for InputFailed
    QTest::addColumn<QByteArray>("record"); // for Saved

    const QString file = QStringLiteral("input.txt");
    QTest::newRow("missing path") << QStringLiteral("absent.txt") << QByteArray() << false
                                  << Status::InputFailed
                                  << QStringLiteral("No such file or directory") << QByteArray();
    QTest::newRow("folder") << QStringLiteral("<folder>") << QByteArray() << false
                            << Status::InputFailed << QStringLiteral("file to open is a directory")
                            << QByteArray();
    QTest::newRow("no read permission")
        << file << QByteArray("a@example.com\r\n") << true << Status::InputFailed
        << QStringLiteral("Permission denied") << QByteArray();
    QTest::newRow("opens but fails to read")
        << QStringLiteral("/proc/self/mem") << QByteArray() << false << Status::InputFailed
        << QStringLiteral("Input/output error") << QByteArray();
    QTest::newRow("empty file") << file << QByteArray() << false << Status::NothingFound
                                << QString() << QByteArray();
    QTest::newRow("NUL bytes only") << file << QByteArray(1 << 20, '\0') << false
                                    << Status::NothingFound << QString() << QByteArray();
    QTest::newRow("address among NUL bytes")
        << file << QByteArray(5000, '\0') + "z@a.bc" + QByteArray(5000, '\0') << false
        << Status::Saved << QString()
        << QByteArray(5000, '\0') + "z@a.bc" + QByteArray(1, '\0') + "::\r\n";
    QTest::newRow("invalid UTF-8")
        << file << QByteArray("\xc3\x28@\xff.\xfe\xed\r\n\xe2\x82") << false << Status::Saved
        << QString() << QByteArray("\xef\xbf\xbd(@\xef\xbf\xbd.\xef\xbf\xbd\xef\xbf\xbd::\r\n");
}

// Every input fault leaves the results file as it was; a scan that finds something appends
// exactly one record after the earlier ones.
void TestFaults::inputFaults()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, content);
    QFETCH(bool, unreadable);
    QFETCH(Status, status);
    QFETCH(QString, reason);
    QFETCH(QByteArray, record);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString results = folder.filePath(QLatin1String(resultsFileName));
    QVERIFY(writeFile(results, earlierRecords));

    QString path = input;
    if (input == QLatin1String("<folder>")) {
        path = folder.filePath(QStringLiteral("sub"));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    } else if (!QDir::isAbsolutePath(input)) {
        path = folder.filePath(input);
        if (!content.isEmpty() || input == QLatin1String("input.txt"))
            QVERIFY(writeFile(path, content));
    }

    ScanOutcome outcome;
    if (unreadable) {
        SKIP_UNLESS_OTHERS_CAN_REACH(folder.path());
        QVERIFY(openToEveryone(folder.path()));
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        outcome
            = runWithoutPrivileges([&] { return loadvariables(path, u" ", u"::", folder.path()); });
    } else {
        outcome = loadvariables(path, u" ", u"::", folder.path());
    }

    QCOMPARE(outcome.status, status);
    if (status == Status::InputFailed) {
        QCOMPARE(outcome.path, path);
        QCOMPARE(outcome.errorString, reason);
    }
    QCOMPARE(readFile(results), earlierRecords + record);
}

// Wherever the input fails, be it at its first byte, inside a line, between a CR and its LF,
// or right after the last line end, the scan is marked failed, so that its callers save and
// print nothing of it.
void TestFaults::readFailureAtAnyPointIsNeverAWholeScan()
{
    const QByteArray content = "a@example.com\r\nb@example.org\rc@example.net\n\r\nd@x.yz\r\n";
    for (const QByteArray &cut : cutsOf(content)) {
        for (const qsizetype bufferSize :
            { qsizetype(1), qsizetype(3), qsizetype(16), LineReader::DefaultBufferSize }) {
            FailingDevice device(cut);
            const DeviceScan scan = scanDevice(device, u" ", u"::", bufferSize);
            QVERIFY2(scan.failed(),
                qPrintable(QStringLiteral("%1 bytes through a %2-byte buffer")
                               .arg(cut.size())
                               .arg(bufferSize)));
            QCOMPARE(scan.readError, QStringLiteral("Input/output error"));
        }
    }
}

void TestFaults::resultsFileFaults_data()
{
    QTest::addColumn<QString>("results"); // what stands at the results file's path
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QByteArray>("after"); // of the results file; "<none>": no file

    const QByteArray record = "a@example.com::b@example.org::\r\n";
    QTest::newRow("missing: created with one record")
        << "<none>" << QByteArray() << Status::Saved << QString() << record;
    QTest::newRow("earlier records kept")
        << "file" << earlierRecords << Status::Saved << QString() << earlierRecords + record;
    QTest::newRow("no CR LF at the end: the record follows the last byte")
        << "file" << QByteArray("half a line") << Status::Saved << QString()
        << "half a line" + record;
    QTest::newRow("read-only") << "read-only" << earlierRecords << Status::SaveFailed
                               << QStringLiteral("Permission denied") << earlierRecords;
    QTest::newRow("folder without write permission")
        << "<read-only folder>" << QByteArray() << Status::SaveFailed
        << QStringLiteral("Permission denied") << QByteArray("<none>");
    QTest::newRow("a folder in its place")
        << "<folder>" << QByteArray() << Status::SaveFailed << QStringLiteral("Is a directory")
        << QByteArray("<folder>");
    QTest::newRow("link to a full disk")
        << "/dev/full" << QByteArray() << Status::SaveFailed
        << QStringLiteral("No space left on device") << QByteArray("<device>");
    QTest::newRow("disk fills part-way: cut back")
        << "<file size limit>" << QByteArray("half a line") << Status::SaveFailed
        << QStringLiteral("File too large") << QByteArray("half a line");
}

void TestFaults::resultsFileFaults()
{
    QFETCH(QString, results);
    QFETCH(QByteArray, before);
    QFETCH(Status, status);
    QFETCH(QString, reason);
    QFETCH(QByteArray, after);

    QTemporaryDir inputFolder;
    const QString input = inputFolder.filePath(QStringLiteral("input.txt"));
    QVERIFY(writeFile(input, "Write to a@example.com or b@example.org.\r\n"));
    QVERIFY(openToEveryone(inputFolder.path()));
    QTemporaryDir folder;
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    const auto scan = [&] { return loadvariables(input, u" ", u"::", folder.path()); };

    ScanOutcome outcome;
    if (results == QLatin1String("<none>")) {
        outcome = scan();
    } else if (results == QLatin1String("file")) {
        QVERIFY(writeFile(path, before));
        outcome = scan();
    } else if (results == QLatin1String("read-only")) {
        SKIP_UNLESS_OTHERS_CAN_REACH(folder.path());
        QVERIFY(writeFile(path, before));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther));
        QVERIFY(openToEveryone(folder.path()));
        outcome = runWithoutPrivileges(scan);
    } else if (results == QLatin1String("<read-only folder>")) {
        SKIP_UNLESS_OTHERS_CAN_REACH(folder.path());
        QVERIFY(QFile::setPermissions(folder.path(),
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        outcome = runWithoutPrivileges(scan);
    } else if (results == QLatin1String("<folder>")) {
        QVERIFY(QDir(folder.path()).mkdir(QLatin1String(resultsFileName)));
        outcome = scan();
    } else if (results == QLatin1String("<file size limit>")) {
        QVERIFY(writeFile(path, before));
        // The limit lets a few bytes of the record through, as a disk that fills up during
        // the write would.
        rlimit oldLimit {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = oldLimit;
        limit.rlim_cur = rlim_t(before.size() + 5);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        outcome = scan();
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);
    } else {
        if (!QFile::exists(results))
            QSKIP("no such device here");
        QVERIFY(QFile::link(results, path));
        outcome = scan();
    }

    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.foundcount, 2);
    QCOMPARE(outcome.path, path);
    QCOMPARE(outcome.errorString, reason);
    if (after == "<none>")
        QVERIFY(!QFileInfo::exists(path));
    else if (after == "<folder>")
        QVERIFY(QFileInfo(path).isDir());
    else if (after != "<device>")
        QCOMPARE(readFile(path), after);
}

void TestFaults::clipboardFaults_data()
{
    QTest::addColumn<QString>("text1");
    QTest::addColumn<QString>("staging"); // "file", "read-only", "<folder>" or a device
    QTest::addColumn<Status>("status");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("stagingAfter"); // empty: not checked

    const QString file = QStringLiteral("file");
    QTest::newRow("empty text") << QStringLiteral("") << file << Status::NothingFound << qint64(0)
                                << QByteArray() << QByteArray("\r\n");
    QTest::newRow("no text") << QString() << file << Status::NothingFound << qint64(0)
                             << QByteArray() << QByteArray("\r\n");
    QTest::newRow("CR, LF and CR LF line ends")
        << QStringLiteral("a@b.cd\re@f.gh\ni@j.kl\r\nm@n.op\r\n") << file << Status::Saved
        << qint64(4) << QByteArray("a@b.cd::e@f.gh::i@j.kl::m@n.op::\r\n")
        << QByteArray("a@b.cd\re@f.gh\ni@j.kl\r\nm@n.op\r\n\r\n");
    QTest::newRow("non-ASCII text")
        << QStringLiteral("Grüße, 😀: jürgen@straße.de ✉ 😀@😀.😀😀") << file << Status::Saved
        << qint64(2) << QByteArray("jürgen@straße.de::😀@😀.😀\xef\xbf\xbd::\r\n")
        << QByteArray("Grüße, 😀: jürgen@straße.de ✉ 😀@😀.😀😀\r\n");
    QTest::newRow("staging file read-only: the text given is scanned")
        << QStringLiteral("now@current.org") << QStringLiteral("read-only") << Status::Saved
        << qint64(1) << QByteArray("now@current.org::\r\n") << QByteArray("then@earlier.org\r\n");
    QTest::newRow("folder in the staging file's place")
        << QStringLiteral("now@current.org") << QStringLiteral("<folder>") << Status::Saved
        << qint64(1) << QByteArray("now@current.org::\r\n") << QByteArray();
    QTest::newRow("staging file on a full disk")
        << QStringLiteral("now@current.org") << QStringLiteral("/dev/full") << Status::Saved
        << qint64(1) << QByteArray("now@current.org::\r\n") << QByteArray();
}

// The staging file is only a copy of the text for the user: whatever happens to it, the scan
// reports and saves what the given text holds, and the results file keeps its earlier records.
void TestFaults::clipboardFaults()
{
    QFETCH(QString, text1);
    QFETCH(QString, staging);
    QFETCH(Status, status);
    QFETCH(qint64, count);
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, stagingAfter);

    QTemporaryDir folder;
    const QString results = folder.filePath(QLatin1String(resultsFileName));
    const QString stagingPath = folder.filePath(QLatin1String(stagingFileName));
    QVERIFY(writeFile(results, earlierRecords));
    const auto scan
        = [&] { return doclipboard(text1, u" ", u"::", Terminator::Separator, folder.path()); };

    ScanOutcome outcome;
    if (staging == QLatin1String("file")) {
        QVERIFY(writeFile(stagingPath, "then@earlier.org\r\n"));
        outcome = scan();
    } else if (staging == QLatin1String("read-only")) {
        SKIP_UNLESS_OTHERS_CAN_REACH(folder.path());
        QVERIFY(writeFile(stagingPath, "then@earlier.org\r\n"));
        QVERIFY(QFile::setPermissions(stagingPath, QFile::ReadOwner | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(
            results, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
        QVERIFY(openToEveryone(folder.path()));
        outcome = runWithoutPrivileges(scan);
    } else if (staging == QLatin1String("<folder>")) {
        QVERIFY(QDir(folder.path()).mkdir(QLatin1String(stagingFileName)));
        outcome = scan();
    } else {
        if (!QFile::exists(staging))
            QSKIP("no such device here");
        QVERIFY(QFile::link(staging, stagingPath));
        outcome = scan();
    }

    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.foundcount, count);
    if (status == Status::Saved)
        QCOMPARE(outcome.path, results);
    QCOMPARE(readFile(results), earlierRecords + record);
    if (!stagingAfter.isEmpty())
        QCOMPARE(readFile(stagingPath), stagingAfter);
    // A staging file that could not be written is named, with the reason, for the user.
    const bool stagingWritten = staging == QLatin1String("file");
    QCOMPARE(outcome.stagingError.isEmpty(), stagingWritten);
    QCOMPARE(outcome.stagingPath, stagingWritten ? QString() : stagingPath);
}

void TestFaults::veryLargeClipboardText()
{
    // 100 MB of text: one address at the start of every line of 1000 bytes.
    const QString line = QStringLiteral("a@b.cd ") + QString(991, u'x') + QStringLiteral("\r\n");
    const qsizetype lines = 100'000;
    QString text1;
    text1.reserve(line.size() * lines);
    for (qsizetype i = 0; i < lines; ++i)
        text1 += line;

    QTemporaryDir folder;
    const QString results = folder.filePath(QLatin1String(resultsFileName));
    QVERIFY(writeFile(results, earlierRecords));
    const ScanOutcome outcome
        = doclipboard(text1, u" ", u"", Terminator::StraightDown, folder.path());
    QCOMPARE(outcome.status, Status::Saved);
    QCOMPARE(outcome.foundcount, lines);

    QByteArray record;
    for (qsizetype i = 0; i < lines; ++i)
        record += "a@b.cd\r\n";
    QCOMPARE(readFile(results), earlierRecords + record + "\r\n");
    const QFileInfo staged(folder.filePath(QLatin1String(stagingFileName)));
    QCOMPARE(staged.size(), text1.size() + 2);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
