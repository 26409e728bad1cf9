// Faults met by the file scan, the clipboard scan and the store: each case checks what the
// caller is told (status, file, reason) and that nothing already written is lost: the results
// file keeps every byte it had and grows by one whole record or not at all.

#include "clipboardscan.h"
#include "failingdevice.h"
#include "filescan.h"
#include "filesizelimit.h"
#include "qtconversions.h"
#include "reader/linereader.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"
#include "store/privatefile.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Status = ScanOutcome::Status;
Q_DECLARE_METATYPE(Status)

namespace {

const QByteArray earlierRecords = "older@example.com::\r\nold@example.org::\r\n";

} // namespace

// A scan's outcome crosses from a child process as these fields, its texts as their bytes.
QDataStream &operator<<(QDataStream &out, const ScanOutcome &outcome)
{
    return out << int(outcome.status) << qint64(outcome.foundcount)
               << QByteArray::fromStdString(outcome.path)
               << QByteArray::fromStdString(outcome.errorString)
               << QByteArray::fromStdString(outcome.stagingPath)
               << QByteArray::fromStdString(outcome.stagingError);
}

QDataStream &operator>>(QDataStream &in, ScanOutcome &outcome)
{
    int status = 0;
    qint64 foundcount = 0;
    QByteArray path;
    QByteArray errorString;
    QByteArray stagingPath;
    QByteArray stagingError;
    in >> status >> foundcount >> path >> errorString >> stagingPath >> stagingError;
    outcome.status = Status(status);
    outcome.foundcount = foundcount;
    outcome.path = path.toStdString();
    outcome.errorString = errorString.toStdString();
    outcome.stagingPath = stagingPath.toStdString();
    outcome.stagingError = stagingError.toStdString();
    return in;
}

namespace {

// The outcome of `scan` run by a user whom permission bits bind; a scan that could not be run
// that way gives a count of -1 and says why.
ScanOutcome scanWithoutPrivileges(const std::function<ScanOutcome()> &scan)
{
    if (const std::optional<ScanOutcome> outcome = runWithoutPrivileges(scan))
        return *outcome;
    ScanOutcome notRun;
    notRun.foundcount = -1;
    notRun.errorString = "the scan could not be run without privileges";
    return notRun;
}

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
    void readerStopsAtAReadError();
    void resultsFileFaults_data();
    void resultsFileFaults();
    void clipboardFaults_data();
    void clipboardFaults();
    void plantedLinksKeepTheirTargets_data();
    void plantedLinksKeepTheirTargets();
    void veryLargeClipboardText();
    void lineLongerThanMemory();
};

void TestFaults::inputFaults_data()
{
    // "<missing>", "<folder>", "<fifo>", "<unreadable>" (a file its scanner may not read), or
    // an absolute path
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("reason");

    const QString notRegular
        = QStringLiteral("Only regular files can be scanned, and this is none");
    QTest::newRow("missing file") << "<missing>" << QStringLiteral("No such file or directory");
    QTest::newRow("folder") << "<folder>" << QStringLiteral("Is a directory");
    QTest::newRow("no read permission") << "<unreadable>" << QStringLiteral("Permission denied");
    QTest::newRow("opens but fails to read")
        << "/proc/self/mem" << QStringLiteral("Input/output error");
    // Only regular files are read: a FIFO would block until a writer came, a device might
    // never end. Both are refused before a byte is read.
    QTest::newRow("FIFO") << "<fifo>" << notRegular;
    QTest::newRow("character device") << "/dev/zero" << notRegular;
}

// An input that cannot be scanned is named with the reason, and saves nothing: a results file
// that was not there is not made, and one that was keeps every byte.
void TestFaults::inputFaults()
{
    QFETCH(QString, input);
    QFETCH(QString, reason);

    for (const bool resultsFileExists : { false, true }) {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString results = folder.filePath(QLatin1String(resultsFileName));
        if (resultsFileExists)
            QVERIFY(writeFile(results, earlierRecords));

        QString path = input;
        if (input == QLatin1String("<missing>")) {
            path = folder.filePath(QStringLiteral("absent.txt"));
        } else if (input == QLatin1String("<folder>")) {
            path = folder.filePath(QStringLiteral("sub"));
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        } else if (input == QLatin1String("<fifo>")) {
            path = folder.filePath(QStringLiteral("fifo"));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (input == QLatin1String("<unreadable>")) {
            path = folder.filePath(QStringLiteral("input.txt"));
            QVERIFY(writeFile(path, "a@example.com\r\n"));
            QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        }

        const auto scan
            = [&] { return loadvariables(pathOf(path), ScanSettings(), pathOf(folder.path())); };
        ScanOutcome outcome;
        if (input == QLatin1String("<unreadable>")) {
            SKIP_UNLESS_OTHERS_CAN_REACH(folder.path());
            QVERIFY(openToEveryone(folder.path()));
            outcome = scanWithoutPrivileges(scan);
        } else {
            outcome = scan();
        }

        QCOMPARE(outcome.status, Status::InputFailed);
        QCOMPARE(fromPath(outcome.path), path);
        QCOMPARE(fromMessage(outcome.errorString), reason);
        QCOMPARE(QFile::exists(results), resultsFileExists);
        if (resultsFileExists)
            QCOMPARE(readFile(results), earlierRecords);
    }
}

// Wherever the input fails, be it at its first byte, inside a line, between a CR and its LF,
// or right after the last line end, the scan is marked failed, so that its callers save and
// print nothing of it.
void TestFaults::readFailureAtAnyPointIsNeverAWholeScan()
{
    const QByteArray content = "a@example.com\r\nb@example.org\rc@example.net\n\r\nd@x.yz\r\n";
    for (const QByteArray &cut : cutsOf(content)) {
        for (const std::ptrdiff_t bufferSize : { std::ptrdiff_t(1), std::ptrdiff_t(3),
                 std::ptrdiff_t(16), LineReader::DefaultBufferSize }) {
            FailingDevice device(cut);
            FoundList found;
            const ScanTally scan = scanDevice(
                device, ScanSettings(), found, LineReader::ByteOrderMark::Keep, bufferSize);
            QVERIFY2(scan.failed(),
                qPrintable(QStringLiteral("%1 bytes through a %2-byte buffer")
                               .arg(cut.size())
                               .arg(bufferSize)));
            QCOMPARE(fromMessage(scan.readError), QStringLiteral("Input/output error"));
            QCOMPARE(scan.errorNumber, EIO);
        }
    }
}

// The reader hands out the whole lines before a read error, then neither the unfinished line
// nor any line again, and says why it stopped.
void TestFaults::readerStopsAtAReadError()
{
    for (qsizetype bufferSize : { 1, 2, 3, 5, int(LineReader::DefaultBufferSize) }) {
        FailingDevice device("a@b.c\r\nd@e");
        LineReader reader(device, LineReader::ByteOrderMark::Keep, bufferSize);
        QVERIFY(reader.nextLineContaining('@'));
        // The unfinished last line is never handed out as if it were whole.
        QCOMPARE(reader.nextLineContaining('@'), std::nullopt);
        QVERIFY(reader.hasError());
        QCOMPARE(fromMessage(reader.errorString()), QStringLiteral("Input/output error"));
        QCOMPARE(reader.errorNumber(), EIO);
    }
    // Both ways of reading follow the same rule.
    FailingDevice device("a\r\nb");
    LineReader reader(device, LineReader::ByteOrderMark::Keep, 2);
    QCOMPARE(reader.readline(), std::string_view("a"));
    QCOMPARE(reader.readline(), std::nullopt);
    QVERIFY(reader.hasError());
    QCOMPARE(reader.readline(), std::nullopt);
}

void TestFaults::resultsFileFaults_data()
{
    QTest::addColumn<QString>("results"); // what stands at the results file's path
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QByteArray>("after"); // of the results file; "<none>": no file

    QTest::newRow("read-only") << "read-only" << earlierRecords
                               << QStringLiteral("Permission denied") << earlierRecords;
    QTest::newRow("folder without write permission")
        << "<read-only folder>" << QByteArray() << QStringLiteral("Permission denied")
        << QByteArray("<none>");
    QTest::newRow("a folder in its place")
        << "<folder>" << QByteArray() << QStringLiteral("Is a directory") << QByteArray("<folder>");
    QTest::newRow("program folder is a plain file")
        << "<folder is a file>" << QByteArray() << QStringLiteral("Not a directory")
        << QByteArray("<none>");
    // A device is no results file: it is refused before a byte is written.
    QTest::newRow("link to a full disk")
        << "/dev/full" << QByteArray() << fromMessage(notRegularFileReason(S_IFCHR))
        << QByteArray("<device>");
    QTest::newRow("disk fills part-way: cut back")
        << "<file size limit>" << QByteArray("half a line") << QStringLiteral("File too large")
        << QByteArray("half a line");
}

// A results file that cannot take the record is named with the reason, and keeps every byte
// it had: a record cut short is cut back.
void TestFaults::resultsFileFaults()
{
    QFETCH(QString, results);
    QFETCH(QByteArray, before);
    QFETCH(QString, reason);
    QFETCH(QByteArray, after);

    QTemporaryDir inputFolder;
    const QString input = inputFolder.filePath(QStringLiteral("input.txt"));
    QVERIFY(writeFile(input, "Write to a@example.com or b@example.org.\r\n"));
    QVERIFY(openToEveryone(inputFolder.path()));
    QTemporaryDir folder;
    // A program folder that cannot hold files: its path runs through a plain file.
    const QString programFolder
        = results == QLatin1String("<folder is a file>") ? input : folder.path();
    const QString path = QDir(programFolder).filePath(QLatin1String(resultsFileName));
    const auto scan
        = [&] { return loadvariables(pathOf(input), ScanSettings(), pathOf(programFolder)); };

    ScanOutcome outcome;
    if (results == QLatin1String("read-only")) {
        SKIP_UNLESS_OTHERS_CAN_REACH(folder.path());
        QVERIFY(writeFile(path, before));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther));
        QVERIFY(openToEveryone(folder.path()));
        outcome = scanWithoutPrivileges(scan);
    } else if (results == QLatin1String("<read-only folder>")) {
        SKIP_UNLESS_OTHERS_CAN_REACH(folder.path());
        QVERIFY(QFile::setPermissions(folder.path(),
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        outcome = scanWithoutPrivileges(scan);
    } else if (results == QLatin1String("<folder>")) {
        QVERIFY(QDir(folder.path()).mkdir(QLatin1String(resultsFileName)));
        outcome = scan();
    } else if (results == QLatin1String("<folder is a file>")) {
        outcome = scan();
    } else if (results == QLatin1String("<file size limit>")) {
        QVERIFY(writeFile(path, before));
        // The limit lets a few bytes of the record through, as a disk that fills up during
        // the write would.
        FileSizeLimit limit;
        QVERIFY(limit.limitTo(before.size() + 5));
        outcome = scan();
    } else {
        if (!QFile::exists(results))
            QSKIP("no such device here");
        QVERIFY(QFile::link(results, path));
        outcome = scan();
    }

    QCOMPARE(outcome.status, Status::SaveFailed);
    QCOMPARE(outcome.foundcount, 2);
    QCOMPARE(fromPath(outcome.path), path);
    QCOMPARE(fromMessage(outcome.errorString), reason);
    if (after == "<none>")
        QVERIFY(!QFileInfo::exists(path));
    else if (after == "<folder>")
        QVERIFY(QFileInfo(path).isDir());
    else if (after != "<device>")
        QCOMPARE(readFile(path), after);
}

void TestFaults::clipboardFaults_data()
{
    QTest::addColumn<QString>("staging"); // "read-only", "<folder>" or a device
    QTest::addColumn<QByteArray>("stagingAfter"); // empty: not checked

    QTest::newRow("staging file read-only: the text given is scanned")
        << QStringLiteral("read-only") << QByteArray("then@earlier.org\r\n");
    QTest::newRow("folder in the staging file's place")
        << QStringLiteral("<folder>") << QByteArray();
    QTest::newRow("link to a full disk in the staging file's place")
        << QStringLiteral("/dev/full") << QByteArray();
    // The new text goes to a new file first: the one there keeps its text when that fails.
    QTest::newRow("disk fills while the staging file is written")
        << QStringLiteral("<file size limit>") << QByteArray("then@earlier.org\r\n");
}

// The staging file is only a copy of the text for the user: whatever happens to it, the scan
// reports and saves what the given text holds, the results file keeps its earlier records,
// and the staging file is named with the reason it could not be written.
void TestFaults::clipboardFaults()
{
    QFETCH(QString, staging);
    QFETCH(QByteArray, stagingAfter);

    QTemporaryDir folder;
    const QString results = folder.filePath(QLatin1String(resultsFileName));
    const QString stagingPath = folder.filePath(QLatin1String(stagingFileName));
    QVERIFY(writeFile(results, earlierRecords));
    // The text is longer than the record it gives, so that a limit on the size of files can
    // stop the staging file and let the results file through.
    const auto scan = [&] {
        return doclipboard(unitsOf(QStringLiteral("now@current.org ") + QString(100, u'x')),
            ScanSettings(), pathOf(folder.path()));
    };

    ScanOutcome outcome;
    if (staging == QLatin1String("read-only")) {
        SKIP_UNLESS_OTHERS_CAN_REACH(folder.path());
        QVERIFY(writeFile(stagingPath, "then@earlier.org\r\n"));
        QVERIFY(QFile::setPermissions(stagingPath, QFile::ReadOwner | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(
            results, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
        // The results file is the scanning user's own, as it would be had they made it: the
        // store appends to no other user's file.
        if (const std::optional<UserIds> nobody = unprivilegedUser(); nobody && isRoot()) {
            QCOMPARE(::chown(QFile::encodeName(results).constData(), nobody->uid, nobody->gid), 0);
        }
        QVERIFY(openToEveryone(folder.path()));
        outcome = scanWithoutPrivileges(scan);
    } else if (staging == QLatin1String("<folder>")) {
        QVERIFY(QDir(folder.path()).mkdir(QLatin1String(stagingFileName)));
        outcome = scan();
    } else if (staging == QLatin1String("<file size limit>")) {
        QVERIFY(writeFile(stagingPath, "then@earlier.org\r\n"));
        FileSizeLimit limit;
        QVERIFY(limit.limitTo(earlierRecords.size() + 40));
        outcome = scan();
    } else {
        if (!QFile::exists(staging))
            QSKIP("no such device here");
        QVERIFY(QFile::link(staging, stagingPath));
        outcome = scan();
    }

    QCOMPARE(outcome.status, Status::Saved);
    QCOMPARE(outcome.foundcount, 1);
    QCOMPARE(fromPath(outcome.path), results);
    QCOMPARE(readFile(results), earlierRecords + "now@current.org::\r\n");
    if (!stagingAfter.isEmpty())
        QCOMPARE(readFile(stagingPath), stagingAfter);
    QCOMPARE(fromPath(outcome.stagingPath), stagingPath);
    QVERIFY(!outcome.stagingError.empty());
    // Nothing is left behind beside the two files.
    QCOMPARE(QDir(folder.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList({ QLatin1String(stagingFileName), QLatin1String(resultsFileName) }));
}

void TestFaults::plantedLinksKeepTheirTargets_data()
{
    QTest::addColumn<bool>("clipboardScan"); // else the file scan

    QTest::newRow("file scan") << false;
    QTest::newRow("clipboard scan") << true;
}

// Another user who can write the program folder has put links at both file names, leading to
// files of the user who runs the scan. Neither is written through: both files keep their bytes
// and their mode, nothing is saved, and the user is told which file was refused and why.
void TestFaults::plantedLinksKeepTheirTargets()
{
    QFETCH(bool, clipboardScan);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SKIP_UNLESS_ANOTHER_USER_CAN_PLANT(folder.path());
    QVERIFY(openToEveryone(folder.path()));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString input = home.filePath(QStringLiteral("input.txt"));
    QVERIFY(writeFile(input, "Write to a@example.com or b@example.org.\r\n"));
    const QString startupFile = home.filePath(QStringLiteral(".profile"));
    const QString keysFile = home.filePath(QStringLiteral("authorized_keys"));
    const QByteArray startupBytes = "export PATH=/usr/bin\n";
    const QByteArray keysBytes = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA user@host\n";
    QVERIFY(writeFile(startupFile, startupBytes));
    QVERIFY(writeFile(keysFile, keysBytes));
    QCOMPARE(::chmod(QFile::encodeName(startupFile).constData(), 0644), 0);
    QCOMPARE(::chmod(QFile::encodeName(keysFile).constData(), 0640), 0);
    const QString results = folder.filePath(QLatin1String(resultsFileName));
    const QString staging = folder.filePath(QLatin1String(stagingFileName));
    QVERIFY(plantLinkAsAnotherUser(startupFile, staging));
    QVERIFY(plantLinkAsAnotherUser(keysFile, results));

    const ScanOutcome outcome = clipboardScan
        ? doclipboard(u"z@example.com", ScanSettings(), pathOf(folder.path()))
        : loadvariables(pathOf(input), ScanSettings(), pathOf(folder.path()));

    QCOMPARE(outcome.status, Status::SaveFailed);
    QCOMPARE(outcome.foundcount, clipboardScan ? 1 : 2);
    QCOMPARE(fromPath(outcome.path), results);
    QCOMPARE(fromMessage(outcome.errorString), fromMessage(otherUsersLinkReason()));
    QCOMPARE(fromPath(outcome.stagingPath), clipboardScan ? staging : QString());
    QCOMPARE(fromMessage(outcome.stagingError),
        clipboardScan ? fromMessage(neverThroughLinkReason()) : QString());
    QCOMPARE(readFile(startupFile), startupBytes);
    QCOMPARE(modeOf(startupFile), 0644);
    QCOMPARE(readFile(keysFile), keysBytes);
    QCOMPARE(modeOf(keysFile), 0640);
    QVERIFY(QFileInfo(staging).isSymLink());
    QVERIFY(QFileInfo(results).isSymLink());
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
        = doclipboard(unitsOf(text1), { u" ", u"", AddressEnd::LineBreak }, pathOf(folder.path()));
    QCOMPARE(outcome.status, Status::Saved);
    QCOMPARE(outcome.foundcount, lines);

    QByteArray record;
    for (qsizetype i = 0; i < lines; ++i)
        record += "a@b.cd\r\n";
    QCOMPARE(readFile(results), earlierRecords + record + "\r\n");
    const QFileInfo staged(folder.filePath(QLatin1String(stagingFileName)));
    QCOMPARE(staged.size(), text1.size() + 2);
}

// A line that does not fit in the memory the program may have fails the scan with a reason,
// saves nothing and leaves the program running.
void TestFaults::lineLongerThanMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than the limit allows");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("AddressSanitizer reserves more address space than the limit allows");
#endif
#endif
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString results = folder.filePath(QLatin1String(resultsFileName));
    QVERIFY(writeFile(results, earlierRecords));
    // A sparse file: 4 GiB of NUL bytes on no disk, one line without an end.
    const QString input = folder.filePath(QStringLiteral("endless.txt"));
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("a@b.cd ") == 7);
    QVERIFY(file.resize(qint64(4) << 30));
    file.close();

    const std::optional<ScanOutcome> outcome = runInChild<ScanOutcome>(
        [] {
            // The address space the child has now, and half a gigabyte more.
            QFile status(QStringLiteral("/proc/self/statm"));
            if (!status.open(QIODevice::ReadOnly))
                return false;
            const rlim_t pages = status.readAll().split(' ').value(0).toULongLong();
            const rlim_t bytes = pages * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(512) << 20);
            const rlimit limit { bytes, bytes };
            return ::setrlimit(RLIMIT_AS, &limit) == 0;
        },
        [&] { return loadvariables(pathOf(input), ScanSettings(), pathOf(folder.path())); });
    QVERIFY(outcome);
    QCOMPARE(outcome->status, Status::InputFailed);
    QCOMPARE(fromPath(outcome->path), input);
    QVERIFY2(
        fromMessage(outcome->errorString).startsWith(QLatin1String("Not enough memory for a line")),
        outcome->errorString.c_str());
    QCOMPARE(readFile(results), earlierRecords);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
