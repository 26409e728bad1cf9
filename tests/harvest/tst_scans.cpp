#include "clipboardscan.h"
#include "failingdevice.h"
#include "filescan.h"
#include "foundlist.h"
#include "linescan.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "testfiles.h"

using Status = ScanOutcome::Status;
Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(AddressEnd)

class TestScans : public QObject
{
    Q_OBJECT

private slots:
    void fileScan_data();
    void fileScan();
    void fileScanTwiceAppendsTwoRecords();
    void resultsFileAsItsOwnInput();
    void failedSaveIsReported();
    void readFailurePartWayKeepsNothing();
    void twoThreadScanGivesTheOneThreadRecord_data();
    void twoThreadScanGivesTheOneThreadRecord();
    void clipboardScan_data();
    void clipboardScan();
    void clipboardScanWithoutStagingFile();
};

void TestScans::fileScan_data()
{
    // "<missing>", "<folder>", "<fifo>", "<link>" (to a file of the content below), an absolute
    // path, or the name of a file of the content below
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QByteArray>("results"); // empty: no results file

    const QString file = QStringLiteral("input.txt");
    QTest::newRow("no file chosen")
        << QString() << QByteArray() << Status::NoFileChosen << QByteArray();
    QTest::newRow("missing file") << "<missing>" << QByteArray() << Status::InputFailed
                                  << QByteArray();
    QTest::newRow("folder") << "<folder>" << QByteArray() << Status::InputFailed << QByteArray();
    // Only regular files are read: a FIFO would block until a writer came, a device might
    // never end.
    QTest::newRow("FIFO") << "<fifo>" << QByteArray() << Status::InputFailed << QByteArray();
    QTest::newRow("character device")
        << "/dev/zero" << QByteArray() << Status::InputFailed << QByteArray();
    QTest::newRow("link to a file")
        << "<link>" << QByteArray("a@b.cd") << Status::Saved << QByteArray("a@b.cd::\r\n");
    QTest::newRow("unreadable device")
        << "/proc/self/mem" << QByteArray() << Status::InputFailed << QByteArray();
    QTest::newRow("empty file") << file << QByteArray() << Status::NothingFound << QByteArray();
    QTest::newRow("no candidate") << file << QByteArray("user@example first.last@example\r\n")
                                  << Status::NothingFound << QByteArray();
    QTest::newRow("one line") << file << QByteArray("Contact: user@example.com\r\n")
                              << Status::Saved << QByteArray("user@example.com::\r\n");
    QTest::newRow("CR LF lines") << file << QByteArray("a@example.com\r\nb@example.org\r\n")
                                 << Status::Saved
                                 << QByteArray("a@example.com::b@example.org::\r\n");
    QTest::newRow("CR lines") << file << QByteArray("a@example.com\rb@example.org\r")
                              << Status::Saved << QByteArray("a@example.com::b@example.org::\r\n");
    QTest::newRow("LF lines") << file << QByteArray("a@example.com\nb@example.org\n")
                              << Status::Saved << QByteArray("a@example.com::b@example.org::\r\n");
    QTest::newRow("values carry from line to line")
        << file << QByteArray("x@y@example.com\r\nuser@mail.example.com\r\nx@y@example.com")
        << Status::Saved << QByteArray("x@m.::user@mail.exa::x@m.exa::\r\n");
    QTest::newRow("invalid UTF-8 and NUL bytes")
        << file << QByteArray("\xff\xfe@ex.com\0 z@a.b\r\n\0\0\0", 21) << Status::Saved
        << QByteArray("\xef\xbf\xbd\xef\xbf\xbd@ex.com::z@a.b::\r\n");
    // A byte-order mark is dropped at the first byte of a file and nowhere else.
    QTest::newRow("byte-order mark at the start") << file
                                                  << QByteArray("\xef\xbb\xbf\xef\xbb\xbf"
                                                                "a@b.cd\r\n")
                                                  << Status::Saved
                                                  << QByteArray("\xef\xbb\xbf"
                                                                "a@b.cd::\r\n");
    QTest::newRow("U+FEFF inside a line") << file
                                          << QByteArray("u@x.\xef\xbb\xbf"
                                                        "abc\r\n")
                                          << Status::Saved
                                          << QByteArray("u@x.\xef\xbb\xbf"
                                                        "ab::\r\n");
    QTest::newRow("UTF-8 text") << file << QByteArray("Grüße an jürgen@straße.de!\n")
                                << Status::Saved << QByteArray("jürgen@straße.de!::\r\n");
}

void TestScans::fileScan()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, content);
    QFETCH(Status, status);
    QFETCH(QByteArray, results);

    QTemporaryDir folder;
    QString path = input;
    if (input == QLatin1String("<missing>")) {
        path = folder.filePath(QStringLiteral("missing.txt"));
    } else if (input == QLatin1String("<folder>")) {
        path = folder.filePath(QStringLiteral("sub"));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    } else if (input == QLatin1String("<fifo>")) {
        path = folder.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (input == QLatin1String("<link>")) {
        const QString target = folder.filePath(QStringLiteral("target.txt"));
        QVERIFY(writeFile(target, content));
        path = folder.filePath(QStringLiteral("link.txt"));
        QVERIFY(QFile::link(target, path));
    } else if (!input.isEmpty() && !input.startsWith(u'/')) {
        path = folder.filePath(input);
        QVERIFY(writeFile(path, content));
    }

    const ScanOutcome outcome = loadvariables(path, ScanSettings(), folder.path());
    QCOMPARE(outcome.status, status);
    const QString resultsPath = folder.filePath(QLatin1String(resultsFileName));
    QCOMPARE(QFile::exists(resultsPath), !results.isEmpty());
    QCOMPARE(readFile(resultsPath), results);
    if (status == Status::InputFailed) {
        QCOMPARE(outcome.path, path);
        QVERIFY(!outcome.errorString.isEmpty());
    }
}

void TestScans::fileScanTwiceAppendsTwoRecords()
{
    QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("input.txt"));
    QVERIFY(writeFile(input, "a@example.com b@example.org\r\n"));
    for (int run = 0; run < 2; ++run) {
        const ScanOutcome outcome = loadvariables(input, { " ", ";" }, folder.path());
        QCOMPARE(outcome.status, Status::Saved);
        QCOMPARE(outcome.foundcount, 2);
    }
    QCOMPARE(readFile(folder.filePath(QLatin1String(resultsFileName))),
        QByteArray("a@example.com;b@example.org;\r\na@example.com;b@example.org;\r\n"));
}

void TestScans::resultsFileAsItsOwnInput()
{
    QTemporaryDir folder;
    const QString results = folder.filePath(QLatin1String(resultsFileName));
    QVERIFY(writeFile(results, "a@example.com::\r\n"));
    QCOMPARE(loadvariables(results, { "::", "::" }, folder.path()).status, Status::Saved);
    QCOMPARE(readFile(results), QByteArray("a@example.com::\r\na@example.com::\r\n"));
}

void TestScans::failedSaveIsReported()
{
    QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("input.txt"));
    QVERIFY(writeFile(input, "a@example.com\r\n"));
    // A program folder that cannot hold files: its path runs through a plain file.
    const ScanOutcome outcome = loadvariables(input, ScanSettings(), input);
    QCOMPARE(outcome.status, Status::SaveFailed);
    QCOMPARE(outcome.path, QDir(input).filePath(QLatin1String(resultsFileName)));
    QVERIFY(!outcome.errorString.isEmpty());
}

void TestScans::readFailurePartWayKeepsNothing()
{
    for (qsizetype bufferSize : { qsizetype(1), LineReader::DefaultBufferSize }) {
        FailingDevice input("a@example.com\r\nb@example.org\r\nc@exa");
        FoundList found;
        const ScanTally scan
            = scanDevice(input, ScanSettings(), found, LineReader::ByteOrderMark::Keep, bufferSize);
        QVERIFY(scan.failed());
        QCOMPARE(scan.readError, QStringLiteral("Input/output error"));
    }
}

void TestScans::twoThreadScanGivesTheOneThreadRecord_data()
{
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<int>("seed");

    // Random files of tokens whose addresses depend on the values earlier tokens left, so that
    // the lines after the middle come out right only when the second half is joined correctly.
    for (const char *delimiter : { " ", ";", "::", "" }) {
        for (int seed = 0; seed < 25; ++seed) {
            QTest::addRow("split by '%s', file %d", delimiter, seed)
                << QString::fromLatin1(delimiter) << seed;
        }
    }
}

void TestScans::twoThreadScanGivesTheOneThreadRecord()
{
    QFETCH(QString, delimiter);
    QFETCH(int, seed);

    static const char *const tokens[] = {
        "user@mail.example.com",
        "a@@example.com",
        "x@y@example.com",
        "mailto::x@example.com",
        "x@example.com/mailto:info",
        "j\xc3\xbcrgen@stra\xc3\x9f"
        "e.d\xc3\xa9",
        "plain",
        "@",
        "a@b",
        "mailto:a@b.cd",
        "me@home@example.net",
        "sales@.example",
        "a@b.",
        "\xff@x.y",
    };
    static const char *const separators[] = { " ", " ", ";", "::", "\r\n", "\n", "\r", "\t" };
    QRandomGenerator random { quint32(seed) };
    QByteArray content;
    const int pieces = random.bounded(1, 400);
    for (int piece = 0; piece < pieces; ++piece) {
        content += tokens[random.bounded(int(std::size(tokens)))];
        content += separators[random.bounded(int(std::size(separators)))];
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.txt"));
    QVERIFY(writeFile(path, content));
    QBuffer whole(&content);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const ScanSettings settings { delimiter, "|" };
    FoundList oneThreadFound;
    const ScanTally oneThread = scanStream(whole, settings, oneThreadFound);
    QFile input(path);
    QVERIFY(input.open(QIODevice::ReadOnly));
    FoundList twoThreadsFound;
    const ScanTally twoThreads = scanFile(input, settings, twoThreadsFound, 0);
    QCOMPARE(twoThreadsFound.bytes(), oneThreadFound.bytes());
    QCOMPARE(twoThreads.foundcount, oneThread.foundcount);
    QCOMPARE(twoThreadsFound.count(), oneThread.foundcount);
    QVERIFY(!twoThreads.failed());
}

void TestScans::clipboardScan_data()
{
    QTest::addColumn<QString>("text1");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<AddressEnd>("addressEnd");
    QTest::addColumn<Status>("status");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QByteArray>("staging");
    QTest::addColumn<QByteArray>("results");

    const QString sep = QStringLiteral("::");
    const QString three = QStringLiteral("a@b.cd\r\ne@f.gh\r\ni@j.kl");
    QTest::newRow("empty clipboard")
        << QString() << sep << AddressEnd::Separator << Status::NothingFound << qint64(0)
        << QByteArray("\r\n") << QByteArray();
    QTest::newRow("no candidate") << "hello world" << sep << AddressEnd::Separator
                                  << Status::NothingFound << qint64(0)
                                  << QByteArray("hello world\r\n") << QByteArray();
    QTest::newRow("three lines") << three << sep << AddressEnd::Separator << Status::Saved
                                 << qint64(3) << QByteArray("a@b.cd\r\ne@f.gh\r\ni@j.kl\r\n")
                                 << QByteArray("a@b.cd::e@f.gh::i@j.kl::\r\n");
    QTest::newRow("straight down ignores the separator")
        << three << sep << AddressEnd::LineBreak << Status::Saved << qint64(3)
        << QByteArray("a@b.cd\r\ne@f.gh\r\ni@j.kl\r\n")
        << QByteArray("a@b.cd\r\ne@f.gh\r\ni@j.kl\r\n\r\n");
    QTest::newRow("empty separator")
        << three << QString() << AddressEnd::Separator << Status::Saved << qint64(3)
        << QByteArray("a@b.cd\r\ne@f.gh\r\ni@j.kl\r\n") << QByteArray("a@b.cde@f.ghi@j.kl\r\n");
    QTest::newRow("LF and CR line ends, final line break")
        << "a@b.cd\ne@f.gh\ri@j.kl\n"
        << sep << AddressEnd::Separator << Status::Saved << qint64(3)
        << QByteArray("a@b.cd\ne@f.gh\ri@j.kl\n\r\n") << QByteArray("a@b.cd::e@f.gh::i@j.kl::\r\n");
    QTest::newRow("same address three times counts three")
        << "x@y.zz x@y.zz x@y.zz" << sep << AddressEnd::Separator << Status::Saved << qint64(3)
        << QByteArray("x@y.zz x@y.zz x@y.zz\r\n") << QByteArray("x@y.zz::x@y.zz::x@y.zz::\r\n");
    // Clipboard text is text: a U+FEFF at its start is no byte-order mark.
    QTest::newRow("U+FEFF at the start") << QStringLiteral("\uFEFFa@b.cd") << sep
                                         << AddressEnd::Separator << Status::Saved << qint64(1)
                                         << QByteArray("\xef\xbb\xbf"
                                                       "a@b.cd\r\n")
                                         << QByteArray("\xef\xbb\xbf"
                                                       "a@b.cd::\r\n");
    QTest::newRow("non-ASCII text")
        << "Grüße: jürgen@straße.de" << sep << AddressEnd::Separator << Status::Saved << qint64(1)
        << QByteArray("Grüße: jürgen@straße.de\r\n") << QByteArray("jürgen@straße.de::\r\n");
}

void TestScans::clipboardScan()
{
    QFETCH(QString, text1);
    QFETCH(QString, separator);
    QFETCH(AddressEnd, addressEnd);
    QFETCH(Status, status);
    QFETCH(qint64, count);
    QFETCH(QByteArray, staging);
    QFETCH(QByteArray, results);

    QTemporaryDir folder;
    const ScanOutcome outcome = doclipboard(text1, { " ", separator, addressEnd }, folder.path());
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.stagingError, QString());
    QCOMPARE(outcome.foundcount, count);
    QCOMPARE(readFile(folder.filePath(QLatin1String(stagingFileName))), staging);
    const QString resultsPath = folder.filePath(QLatin1String(resultsFileName));
    QCOMPARE(QFile::exists(resultsPath), !results.isEmpty());
    QCOMPARE(readFile(resultsPath), results);
}

// A staging file that cannot be written must not make the scan report anything but the
// text it was given.
void TestScans::clipboardScanWithoutStagingFile()
{
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(QLatin1String(stagingFileName)));
    const ScanOutcome outcome
        = doclipboard(QStringLiteral("now@current.org"), ScanSettings(), folder.path());
    QCOMPARE(outcome.status, Status::Saved);
    QCOMPARE(outcome.foundcount, 1);
    QCOMPARE(readFile(folder.filePath(QLatin1String(resultsFileName))),
        QByteArray("now@current.org::\r\n"));
    // The failure is passed on for the user to be told.
    QCOMPARE(outcome.stagingPath, folder.filePath(QLatin1String(stagingFileName)));
    QVERIFY(!outcome.stagingError.isEmpty());
}

QTEST_GUILESS_MAIN(TestScans)
#include "tst_scans.moc"
