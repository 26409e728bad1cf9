// The file and clipboard scans as the window runs them, the chunked file scan, and scans
// followed and cancelled through a control. What
// they do when an input, the results file or the staging file fails is in tst_faults.

#include "clipboardscan.h"
#include "descriptordevice.h"
#include "filescan.h"
#include "platform/platform.h"
#include "scan/chunkedscan.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"
#include "textconversion.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sched.h>

#include "qtconversions.h"
#include "testfiles.h"
#include "utf16text.h"

using Status = ScanOutcome::Status;
Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(AddressEnd)

namespace {

const QByteArray earlierRecords = "older@example.com::\r\nold@example.org::\r\n";

// What a scan leaves in the results file: the record after what the file held, or no file at
// all when there was none and nothing was found.
void checkResultsFile(const QString &path, bool existedBefore, const QByteArray &record)
{
    const QByteArray expected = (existedBefore ? earlierRecords : QByteArray()) + record;
    QCOMPARE(QFile::exists(path), !expected.isEmpty());
    QCOMPARE(readFile(path), expected);
}

} // namespace

class TestScans : public QObject
{
    Q_OBJECT

private slots:
    void fileScan_data();
    void fileScan();
    void fileScanTwiceAppendsTwoRecords();
    void resultsFileAsItsOwnInput();
    void textInEachEncoding_data();
    void textInEachEncoding();
    void chunkedScanGivesTheOneThreadRecord_data();
    void chunkedScanGivesTheOneThreadRecord();
    void firstChunkReachesTheSinkAlone();
    void cancelStopsAScan_data();
    void cancelStopsAScan();
    void threadsFollowTheProcessorsAllowed_data();
    void threadsFollowTheProcessorsAllowed();
    void followedScans_data();
    void followedScans();
    void serialScansAreEachAFreshScan();
    void clipboardScan_data();
    void clipboardScan();
};

void TestScans::fileScan_data()
{
    // "<link>" (to a file of the content below), or the name of a file of the content below
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QByteArray>("results"); // empty: no results file

    const QString file = QStringLiteral("input.txt");
    QTest::newRow("no file chosen")
        << QString() << QByteArray() << Status::NoFileChosen << QByteArray();
    QTest::newRow("link to a file")
        << "<link>" << QByteArray("a@b.cd") << Status::Saved << QByteArray("a@b.cd::\r\n");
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
    QTest::newRow("NUL bytes only")
        << file << QByteArray(1 << 20, '\0') << Status::NothingFound << QByteArray();
    QTest::newRow("address among NUL bytes")
        << file << QByteArray(5000, '\0') + "z@a.bc" + QByteArray(5000, '\0') << Status::Saved
        << QByteArray(5000, '\0') + "z@a.bc" + QByteArray(1, '\0') + "::\r\n";
    QTest::newRow("invalid UTF-8, a sequence cut short at the end")
        << file << QByteArray("\xc3\x28@\xff.\xfe\xed\r\n\xe2\x82") << Status::Saved
        << QByteArray("\xef\xbf\xbd(@\xef\xbf\xbd.\xef\xbf\xbd\xef\xbf\xbd::\r\n");
    // FF FE at the first byte would be a UTF-16 mark: the space before keeps them bytes.
    QTest::newRow("invalid UTF-8 and NUL bytes")
        << file << QByteArray(" \xff\xfe@ex.com\0 z@a.b\r\n\0\0\0", 22) << Status::Saved
        << QByteArray("\xef\xbf\xbd\xef\xbf\xbd@ex.com::z@a.b::\r\n");
    QTest::newRow("UTF-16 with its mark, NUL units, half a unit at the end")
        << file << QByteArray("\xff\xfe@\0e\0x\0.\0c\0\0\0 \0z\0@\0a\0.\0b\0\r\0\n\0\0", 31)
        << Status::Saved << QByteArray("@ex.c\0::z@a.b::\r\n", 17);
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

// Each input is scanned in a folder without a results file and in one whose results file
// holds earlier records.
void TestScans::fileScan()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, content);
    QFETCH(Status, status);
    QFETCH(QByteArray, results);

    for (const bool resultsFileExisted : { false, true }) {
        QTemporaryDir folder;
        const QString resultsPath = folder.filePath(QLatin1String(resultsFileName));
        if (resultsFileExisted)
            QVERIFY(writeFile(resultsPath, earlierRecords));
        QString path = input;
        if (input == QLatin1String("<link>")) {
            const QString target = folder.filePath(QStringLiteral("target.txt"));
            QVERIFY(writeFile(target, content));
            path = folder.filePath(QStringLiteral("link.txt"));
            QVERIFY(QFile::link(target, path));
        } else if (!input.isEmpty()) {
            path = folder.filePath(input);
            QVERIFY(writeFile(path, content));
        }

        const ScanOutcome outcome
            = loadvariables(pathOf(path), ScanSettings(), pathOf(folder.path()));
        QCOMPARE(outcome.status, status);
        QCOMPARE(fromMessage(outcome.errorString), QString());
        QCOMPARE(fromPath(outcome.path), status == Status::Saved ? resultsPath : QString());
        checkResultsFile(resultsPath, resultsFileExisted, results);
    }
}

void TestScans::fileScanTwiceAppendsTwoRecords()
{
    QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("input.txt"));
    QVERIFY(writeFile(input, "a@example.com b@example.org\r\n"));
    for (int run = 0; run < 2; ++run) {
        const ScanOutcome outcome
            = loadvariables(pathOf(input), { u" ", u";" }, pathOf(folder.path()));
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
    QCOMPARE(loadvariables(pathOf(results), { u"::", u"::" }, pathOf(folder.path())).status,
        Status::Saved);
    QCOMPARE(readFile(results), QByteArray("a@example.com::\r\na@example.com::\r\n"));
}

void TestScans::textInEachEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("record"); // the record, in UTF-8, that the text gives

    QTest::newRow("values carry from line to line")
        << QStringLiteral("x@y@example.com\r\nuser@mail.example.com\r\nx@y@example.com")
        << QByteArray("x@m.::user@mail.exa::x@m.exa::\r\n");
    QTest::newRow("CR lines") << QStringLiteral("a@example.com\rb@example.org\r")
                              << QByteArray("a@example.com::b@example.org::\r\n");
    QTest::newRow("LF lines, nothing to find on some")
        << QStringLiteral("To:\nuser@example first.last@example\nz@a.bc\n")
        << QByteArray("z@a.bc::\r\n");
    QTest::newRow("letters beyond ASCII") << QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                               "e an j\xc3\xbcrgen@stra\xc3\x9f"
                                                               "e.de!\r\n\xe2\x82\xac@x.fr")
                                          << QByteArray("j\xc3\xbcrgen@stra\xc3\x9f"
                                                        "e.de!::\xe2\x82\xac@x.fr::\r\n");
    QTest::newRow("surrogate pair") << QString::fromUtf8("a\xf0\x9d\x84\x9e@b.cd x\r\n")
                                    << QByteArray("a\xf0\x9d\x84\x9e@b.cd::\r\n");
    // U+FFFD to the rules, as in the window's clipboard text.
    QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xd834) + QStringLiteral("@b.cd")
                                    << QByteArray("a\xef\xbf\xbd@b.cd::\r\n");
    QTest::newRow("nothing found") << QStringLiteral("no address here\r\n") << QByteArray();
}

// The same text saved as UTF-8 (with and without its mark) and as UTF-16 in either byte order
// behind its mark gives one record through every file scan, the one the window's clipboard
// scan gives for it; without its mark, UTF-16 is read as the bytes it is.
void TestScans::textInEachEncoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, record);

    QTemporaryDir folder;
    const ScanOutcome fromClipboard
        = doclipboard(unitsOf(text), ScanSettings(), pathOf(folder.path()));
    QCOMPARE(fromClipboard.status, record.isEmpty() ? Status::NothingFound : Status::Saved);
    checkResultsFile(folder.filePath(QLatin1String(resultsFileName)), false, record);

    // As the core writes the text (a lone surrogate as U+FFFD, where QString writes "?").
    const QByteArray utf8 = fromBytes(encodeText(unitsOf(text)));
    const QList<std::pair<const char *, QByteArray>> marked {
        { "UTF-8", utf8 },
        { "UTF-8 with its mark", "\xef\xbb\xbf" + utf8 },
        { "UTF-16 LE", utf16Bytes(text, Utf16Order::LittleEndian) },
        { "UTF-16 BE", utf16Bytes(text, Utf16Order::BigEndian) },
    };
    const ParallelScan chunks { 0, 7, 3, 1 << 20, 2, 2, 1 << 20, 5 };
    for (const auto &[name, content] : marked) {
        QTemporaryDir scanFolder;
        const QString path = scanFolder.filePath(QStringLiteral("input.txt"));
        QVERIFY(writeFile(path, content));
        const ScanOutcome outcome
            = loadvariables(pathOf(path), ScanSettings(), pathOf(scanFolder.path()));
        QVERIFY2(outcome.status == fromClipboard.status, name);
        QVERIFY2(readFile(scanFolder.filePath(QLatin1String(resultsFileName))) == record, name);

        const QByteArray addresses = record.chopped(qMin<qsizetype>(record.size(), 2));
        MemoryDevice stream(bytesOf(content));
        FoundList streamed;
        QCOMPARE(scanStream(stream, ScanSettings(), streamed), std::string());
        QVERIFY2(fromBytes(streamed.bytes()) == addresses, name);
        const OpenedFile input = openRegularFile(pathOf(path));
        FoundList chunked;
        QVERIFY(!scanFile(input.descriptor, ScanSettings(), chunked, nullptr, chunks).failed());
        QVERIFY2(fromBytes(chunked.bytes()) == addresses, name);
    }

    // Without a mark, and with the marks' reading turned off, nothing is decoded: the bytes
    // give what they give read as they are, as clipboard text (whose U+FEFF is a character).
    ScanSettings rawBytes;
    rawBytes.encoding = InputEncoding::RawBytes;
    const QList<std::pair<QByteArray, ScanSettings>> unread {
        { utf16Bytes(text, Utf16Order::LittleEndian, Utf16Mark::Omitted), ScanSettings() },
        { utf16Bytes(text, Utf16Order::BigEndian, Utf16Mark::Omitted), ScanSettings() },
        { utf16Bytes(text, Utf16Order::LittleEndian), rawBytes },
        { "\xef\xbb\xbf" + utf8, rawBytes },
    };
    for (const auto &[content, settings] : unread) {
        MemoryDevice asBytes(bytesOf(content));
        FoundList expected;
        QVERIFY(!scanDevice(asBytes, settings, expected, LineReader::ByteOrderMark::Keep).failed());
        MemoryDevice stream(bytesOf(content));
        FoundList streamed;
        QCOMPARE(scanStream(stream, settings, streamed), std::string());
        QCOMPARE(fromBytes(streamed.bytes()), fromBytes(expected.bytes()));
        QTemporaryDir scanFolder;
        const QString path = scanFolder.filePath(QStringLiteral("input.txt"));
        QVERIFY(writeFile(path, content));
        const OpenedFile input = openRegularFile(pathOf(path));
        FoundList chunked;
        QVERIFY(!scanFile(input.descriptor, settings, chunked, nullptr, chunks).failed());
        QCOMPARE(fromBytes(chunked.bytes()), fromBytes(expected.bytes()));
    }
}

void TestScans::chunkedScanGivesTheOneThreadRecord_data()
{
    QTest::addColumn<QString>("splitText");
    QTest::addColumn<int>("seed");
    QTest::addColumn<bool>("oneLine");
    QTest::addColumn<bool>("wholeAddresses"); // rather than the shortened ones
    QTest::addColumn<SavedAs>("savedAs");

    // Random files of tokens whose addresses depend on the values earlier tokens left, so that
    // the lines after a chunk boundary come out right only when the chunks are joined correctly.
    // A file of one line can only be shared out by cutting inside it.
    for (const char *splitText : { " ", ";", "\t", "::", "" }) {
        for (int seed = 0; seed < 25; ++seed) {
            QTest::addRow("split by '%s', file %d", splitText, seed)
                << QString::fromLatin1(splitText) << seed << false << false << SavedAs::Utf8;
        }
        for (int seed = 0; seed < 10; ++seed) {
            QTest::addRow("split by '%s', one-line file %d", splitText, seed)
                << QString::fromLatin1(splitText) << seed << true << false << SavedAs::Utf8;
        }
    }
    // Whole addresses carry nothing from line to line, and a long line is cut after a space.
    for (int seed = 0; seed < 15; ++seed) {
        QTest::addRow("whole addresses, file %d", seed)
            << QString() << seed << false << true << SavedAs::Utf8;
        QTest::addRow("whole addresses, one-line file %d", seed)
            << QString() << seed << true << true << SavedAs::Utf8;
    }
    // A UTF-16 file is cut between units, after a line end or the split text; some end in
    // half a unit.
    for (const char *splitText : { " ", ";", "::", "" }) {
        for (int seed = 0; seed < 8; ++seed) {
            const SavedAs order
                = seed % 2 == 0 ? SavedAs::Utf16LittleEndian : SavedAs::Utf16BigEndian;
            QTest::addRow("split by '%s', UTF-16 file %d", splitText, seed)
                << QString::fromLatin1(splitText) << seed << false << false << order;
            QTest::addRow("split by '%s', one-line UTF-16 file %d", splitText, seed)
                << QString::fromLatin1(splitText) << seed << true << false << order;
        }
    }
    for (int seed = 0; seed < 6; ++seed) {
        const SavedAs order = seed % 2 == 0 ? SavedAs::Utf16LittleEndian : SavedAs::Utf16BigEndian;
        QTest::addRow("whole addresses, UTF-16 file %d", seed)
            << QString() << seed << false << true << order;
        QTest::addRow("whole addresses, one-line UTF-16 file %d", seed)
            << QString() << seed << true << true << order;
    }
}

// Each file is scanned with several ways of sharing it: chunks from a few bytes (most of them
// never learn every value) to larger than the file, workers that must stop ahead after every
// line or never, one to three threads and one to four chunks in flight, and a search for a
// place to end a chunk that gives up at once or after a few bytes, which leaves the lines it
// gives up on to the calling thread.
void TestScans::chunkedScanGivesTheOneThreadRecord()
{
    QFETCH(QString, splitText);
    QFETCH(int, seed);
    QFETCH(bool, oneLine);
    QFETCH(bool, wholeAddresses);
    QFETCH(SavedAs, savedAs);

    static const char *const tokens[] = {
        "user@mail.example.com",
        "a@@example.com",
        "x@y@example.com",
        "mailto::x@example.com",
        "x@example.com/mailto:info",
        ("j\xc3\xbcrgen@stra\xc3\x9f"
         "e.d\xc3\xa9"),
        "plain",
        "@",
        "a@b",
        "mailto:a@b.cd",
        "me@home@example.net",
        "sales@.example",
        "a@b.",
        "\xff@x.y",
    };
    // For whole addresses: labels around 63 bytes, whose cut matters, and hyphens.
    static const char *const wholeTokens[] = {
        "user@mail.example.com",
        "x@a.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb@c.d",
        "x@bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.c",
        "a@b.c-.d@e.f",
        "(q@r.st)",
        "a@@b.c",
        "a@b.",
        "\xff@x.y",
        "@",
    };
    // The line ends come last, so that a one-line file leaves them out.
    static const char *const separators[]
        = { " ", " ", ";", "::", "\t", " ; ", "\r\n", "\n", "\r" };
    const int separatorCount = int(std::size(separators)) - (oneLine ? 3 : 0);
    QRandomGenerator random { quint32(seed) };
    QByteArray content = seed % 5 == 0 ? QByteArray("\xef\xbb\xbf") : QByteArray();
    const int pieces = random.bounded(1, 400);
    for (int piece = 0; piece < pieces; ++piece) {
        content += wholeAddresses ? wholeTokens[random.bounded(int(std::size(wholeTokens)))]
                                  : tokens[random.bounded(int(std::size(tokens)))];
        content += separators[random.bounded(separatorCount)];
    }

    // A UTF-16 file gives what its text in UTF-8 gives.
    QByteArray file = content;
    if (savedAs != SavedAs::Utf8) {
        if (content.startsWith("\xef\xbb\xbf"))
            content.remove(0, 3);
        file = savedBytes(content, savedAs);
        content = QString::fromUtf8(content).toUtf8();
        if (seed % 3 == 0) {
            file += '@';
            content += "\xef\xbf\xbd";
        }
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.txt"));
    QVERIFY(writeFile(path, file));
    MemoryDevice whole(bytesOf(content));
    ScanSettings settings { splitText.toStdU16String(), u"|" };
    if (wholeAddresses)
        settings.addressForm = AddressForm::Whole;
    FoundList oneThreadFound;
    const ScanTally oneThread
        = scanDevice(whole, settings, oneThreadFound, LineReader::ByteOrderMark::Drop);

    struct Layout
    {
        std::int64_t chunkSize;
        std::ptrdiff_t lineEndSearch;
        std::ptrdiff_t heldLimit;
        int threads;
        int chunksInFlight;
        std::int64_t cutSearch = 1 << 20;
        // as long as the others
        std::int64_t firstChunkSize = std::numeric_limits<std::int64_t>::max();
    };
    const Layout layouts[] = {
        { 1, 1, 1 << 20, 2, 4 },
        { 7, 3, 1, 2, 1 },
        { 64, 64 * 1024, 1 << 20, 3, 2 },
        { 64, 16, 20, 2, 4 },
        { 1000, 1, 1, 3, 4 },
        { 1 << 20, 64 * 1024, 1 << 20, 2, 4 },
        { 1, 1, 1 << 20, 2, 4, 0 },
        { 7, 3, 1, 2, 1, 5 },
        { 64, 16, 20, 3, 4, 40 },
        { 64, 16, 20, 2, 4, 1 << 20, 5 },
        { 1000, 1, 1, 3, 4, 1 << 20, 1 },
    };
    for (const Layout &layout : layouts) {
        const OpenedFile input = openRegularFile(pathOf(path));
        QVERIFY(!input.failed());
        ScanControl control;
        FoundList chunkedFound(&control);
        const ScanTally chunked = scanFile(input.descriptor, settings, chunkedFound, &control,
            { 0, layout.chunkSize, layout.lineEndSearch, layout.heldLimit, layout.threads,
                layout.chunksInFlight, layout.cutSearch, layout.firstChunkSize });
        const QByteArray what = QByteArray::number(layout.chunkSize) + "-byte chunks, "
            + QByteArray::number(layout.cutSearch) + "-byte cut search, first chunk at most "
            + QByteArray::number(layout.firstChunkSize);
        QVERIFY2(!chunked.failed(), what);
        QVERIFY2(chunkedFound.bytes() == oneThreadFound.bytes(), what);
        QCOMPARE(chunked.foundcount, oneThread.foundcount);
        QCOMPARE(chunkedFound.count(), oneThread.foundcount);
        QCOMPARE(control.addressesFound(), oneThread.foundcount);
        QCOMPARE(control.bytesRead(), qint64(file.size()));
    }
}

// Writes `line` repeated `count` times to a file in `folder` and opens it for reading; the file
// tells why when it cannot be written or opened.
OpenedFile openRepeatedLines(const QTemporaryDir &folder, const QByteArray &line, int count)
{
    const QString path = folder.filePath(QStringLiteral("lines.txt"));
    if (!writeFile(path, line.repeated(count))) {
        OpenedFile notWritten;
        notWritten.error = "cannot be written";
        return notWritten;
    }
    return openRegularFile(pathOf(path));
}

// A sink that notes how many addresses each hand-over brought.
class HandOverSink final : public AddressSink
{
public:
    QList<std::int64_t> counts;

protected:
    void lineEnded(std::int64_t count) override
    {
        counts.append(count);
        forgetHeld();
    }
};

// The first chunk is shorter than the others, and its addresses come in a hand-over of their
// own: the lines up to the first line end at or after its length.
void TestScans::firstChunkReachesTheSinkAlone()
{
    const QByteArray line = "user@example.com\n";
    const int lines = 2000;
    QTemporaryDir folder;
    const OpenedFile input = openRepeatedLines(folder, line, lines);
    QVERIFY2(!input.failed(), input.error.c_str());
    ParallelScan layout;
    layout.parallelFrom = 0;
    layout.chunkSize = 4096;
    layout.firstChunkSize = 512;
    layout.threads = 2;
    HandOverSink sink;
    const ScanTally tally = scanFile(input.descriptor, ScanSettings(), sink, nullptr, layout);
    QVERIFY(!tally.failed());
    QCOMPARE(tally.foundcount, qint64(lines));
    // The line whose end is the first at or after byte firstChunkSize - 1 ends the chunk.
    const qint64 firstChunkLines = (layout.firstChunkSize - 1) / line.size() + 1;
    QCOMPARE(sink.counts.first(), firstChunkLines);
    // The chunks after it are longer. (A chunk's lines up to the one that sets every working
    // value come on their own, scanned again from the values the chunk before left.)
    const std::int64_t largest = *std::max_element(sink.counts.cbegin(), sink.counts.cend());
    QVERIFY2(largest > 4 * firstChunkLines, QByteArray::number(largest));
}

// A sink that cancels the scan it receives from as soon as the first address arrives.
class CancellingSink final : public AddressSink
{
public:
    explicit CancellingSink(ScanControl &control)
        : m_control(control)
    {
    }
    std::int64_t count = 0;

protected:
    void lineEnded(std::int64_t added) override
    {
        count += added;
        m_control.cancel();
    }

private:
    ScanControl &m_control;
};

// A cancelled scan stops at its next read, on one thread and on several, and reports why.
void TestScans::cancelStopsAScan_data()
{
    QTest::addColumn<qint64>("parallelFrom");
    QTest::newRow("one thread") << std::numeric_limits<qint64>::max();
    QTest::newRow("chunks on two threads") << qint64(0);
}

void TestScans::cancelStopsAScan()
{
    QFETCH(qint64, parallelFrom);

    // Far more than the reader and the chunks in flight read ahead.
    const int lines = 400'000;
    QTemporaryDir folder;
    const OpenedFile input = openRepeatedLines(folder, "a@example.com b@example.org\n", lines);
    QVERIFY2(!input.failed(), input.error.c_str());
    ScanControl control;
    CancellingSink sink(control);
    ParallelScan layout;
    layout.parallelFrom = parallelFrom;
    layout.chunkSize = 256 * 1024;
    layout.threads = 2;
    const ScanTally tally = scanFile(input.descriptor, ScanSettings(), sink, &control, layout);
    QVERIFY(tally.failed());
    QCOMPARE(tally.readError, platform::errorText(ECANCELED));
    QCOMPARE(tally.errorNumber, ECANCELED);
    QVERIFY(sink.count > 0);
    QVERIFY2(sink.count < 2 * lines / 2, QByteArray::number(sink.count));
    QVERIFY(control.bytesRead() < input.size / 2);
}

int threadsOfThisProcess()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// A sink that notes the most threads the process had whenever a line's addresses arrived.
class ThreadCountingSink final : public AddressSink
{
public:
    int mostThreads = 0;

protected:
    void lineEnded(std::int64_t) override
    {
        mostThreads = qMax(mostThreads, threadsOfThisProcess());
    }
};

// A large file takes one thread per processor the process may run on, not one per processor
// of the machine: pinned to one, it is scanned on the calling thread alone.
void TestScans::threadsFollowTheProcessorsAllowed_data()
{
    QTest::addColumn<bool>("pinned");
    QTest::newRow("every processor") << false;
    QTest::newRow("pinned to one processor") << true;
}

void TestScans::threadsFollowTheProcessorsAllowed()
{
    QFETCH(bool, pinned);

    cpu_set_t allowed;
    QCOMPARE(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        QSKIP("this process may run on one processor only");
    QTemporaryDir folder;
    const OpenedFile input = openRepeatedLines(folder, "a@example.com b@example.org\n", 20'000);
    QVERIFY2(!input.failed(), input.error.c_str());
    // Many small chunks, few in flight: the workers still wait for the hand-overs while the
    // sink is told of the first lines.
    ParallelScan layout;
    layout.parallelFrom = 0;
    layout.chunkSize = 4096;
    layout.chunksInFlight = 2;
    ThreadCountingSink sink;
    // The test library has threads of its own.
    const int threadsBefore = threadsOfThisProcess();
    if (pinned) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        QCOMPARE(::sched_setaffinity(0, sizeof one, &one), 0);
    }
    const ScanTally tally = scanFile(input.descriptor, ScanSettings(), sink, nullptr, layout);
    QCOMPARE(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
    QVERIFY(!tally.failed());
    QCOMPARE(tally.foundcount, qint64(40'000));
    if (pinned)
        QCOMPARE(sink.mostThreads, threadsBefore);
    else
        QCOMPARE_GT(sink.mostThreads, threadsBefore);
}

// The window's scans with a control: the control follows them to the end, and once it is
// cancelled nothing is saved, while the clipboard text is still staged.
void TestScans::followedScans_data()
{
    QTest::addColumn<bool>("clipboard");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("file scan") << false << false;
    QTest::newRow("file scan cancelled") << false << true;
    QTest::newRow("clipboard scan") << true << false;
    QTest::newRow("clipboard scan cancelled") << true << true;
}

void TestScans::followedScans()
{
    QFETCH(bool, clipboard);
    QFETCH(bool, cancel);

    const QByteArray text = "a@example.com b@example.org\r\nc@example.net\r\n";
    QTemporaryDir folder;
    const QString resultsPath = folder.filePath(QLatin1String(resultsFileName));
    const QString inputPath = folder.filePath(QStringLiteral("input.txt"));
    QVERIFY(writeFile(resultsPath, earlierRecords));
    QVERIFY(writeFile(inputPath, text));
    ScanControl control;
    if (cancel)
        control.cancel();
    const ScanSettings settings;
    const ScanOutcome outcome = clipboard
        ? doclipboard(unitsOf(QString::fromLatin1(text.chopped(2))), settings,
            pathOf(folder.path()), &control)
        : loadvariables(pathOf(inputPath), settings, pathOf(folder.path()), &control);

    QCOMPARE(control.totalBytes(), qint64(text.size()));
    if (cancel) {
        QCOMPARE(outcome.status, Status::Cancelled);
        QCOMPARE(readFile(resultsPath), earlierRecords);
        QCOMPARE(control.addressesFound(), qint64(0));
    } else {
        QCOMPARE(outcome.status, Status::Saved);
        QCOMPARE(outcome.foundcount, qint64(3));
        QCOMPARE(readFile(resultsPath),
            earlierRecords + "a@example.com::b@example.org::c@example.net::\r\n");
        QCOMPARE(control.addressesFound(), qint64(3));
        QCOMPARE(control.bytesRead(), qint64(text.size()));
    }
    if (clipboard)
        QCOMPARE(readFile(folder.filePath(QLatin1String(stagingFileName))), text);
}

// One StreamScanner over inputs in turn gives each what a scan of its own gives: nothing of
// one input (its unfinished line, its working values, a buffer grown for a long line, a read
// error, the byte-order mark dropped) reaches the next.
void TestScans::serialScansAreEachAFreshScan()
{
    const QList<QByteArray> inputs {
        "\xef\xbb\xbf"
        "a@b.cd x@y.zz\r\nunfinished q@",
        "r.st mailto:m@n.op\n",
        "lone@",
        QByteArray(3 * 1024 * 1024, 'w') + " long@line.example.com\nnext@line.org\n",
        "\xef\xbb\xbf"
        "mark@first.byte.org\r\n",
        utf16Bytes(QStringLiteral("w@utf.sixteen x\r\nunfinished q@"), Utf16Order::LittleEndian),
        "r.st after@utf16.org\n",
        utf16Bytes(QStringLiteral("be@utf.sixteen\r"), Utf16Order::BigEndian) + "\n",
        "",
        "e@f.gh",
    };
    const ScanSettings settings;
    StreamScanner serial(settings);
    for (const QByteArray &input : inputs) {
        QByteArray content = input;
        MemoryDevice alone(bytesOf(content));
        FoundList expected;
        QCOMPARE(scanStream(alone, settings, expected), std::string());
        MemoryDevice inTurn(bytesOf(content));
        FoundList found;
        QCOMPARE(serial.scan(inTurn, found), std::string());
        QCOMPARE(fromBytes(found.bytes()), fromBytes(expected.bytes()));
        QCOMPARE(found.count(), expected.count());
    }
    // A failed read ends that input alone.
    DescriptorDevice closed(-1);
    FoundList none;
    QCOMPARE(serial.scan(closed, none), platform::errorText(EBADF));
    MemoryDevice after("after@failure.org\n");
    FoundList found;
    QCOMPARE(serial.scan(after, found), std::string());
    QCOMPARE(fromBytes(found.bytes()), QByteArray("after@failure.org::"));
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
    QTest::newRow("no text") << QString() << sep << AddressEnd::Separator << Status::NothingFound
                             << qint64(0) << QByteArray("\r\n") << QByteArray();
    QTest::newRow("empty text") << QStringLiteral("") << sep << AddressEnd::Separator
                                << Status::NothingFound << qint64(0) << QByteArray("\r\n")
                                << QByteArray();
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
    QTest::newRow("CR, LF and CR LF line ends, final CR LF")
        << QStringLiteral("a@b.cd\re@f.gh\ni@j.kl\r\nm@n.op\r\n") << sep << AddressEnd::Separator
        << Status::Saved << qint64(4) << QByteArray("a@b.cd\re@f.gh\ni@j.kl\r\nm@n.op\r\n\r\n")
        << QByteArray("a@b.cd::e@f.gh::i@j.kl::m@n.op::\r\n");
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
    // The suffix keeps three 16-bit units: the last is half a surrogate pair, written as U+FFFD.
    QTest::newRow("non-ASCII text")
        << QStringLiteral("Grüße, 😀: jürgen@straße.de ✉ 😀@😀.😀😀") << sep << AddressEnd::Separator
        << Status::Saved << qint64(2) << QByteArray("Grüße, 😀: jürgen@straße.de ✉ 😀@😀.😀😀\r\n")
        << QByteArray("jürgen@straße.de::😀@😀.😀\xef\xbf\xbd::\r\n");
}

// Each text is scanned in a folder without staging and results files, and in one where both
// hold what earlier scans left: the staging file is replaced, the results file appended to.
void TestScans::clipboardScan()
{
    QFETCH(QString, text1);
    QFETCH(QString, separator);
    QFETCH(AddressEnd, addressEnd);
    QFETCH(Status, status);
    QFETCH(qint64, count);
    QFETCH(QByteArray, staging);
    QFETCH(QByteArray, results);

    for (const bool filesExisted : { false, true }) {
        QTemporaryDir folder;
        const QString stagingPath = folder.filePath(QLatin1String(stagingFileName));
        const QString resultsPath = folder.filePath(QLatin1String(resultsFileName));
        if (filesExisted) {
            QVERIFY(writeFile(stagingPath, "then@earlier.org and a longer text than any here\r\n"));
            QVERIFY(writeFile(resultsPath, earlierRecords));
        }
        const ScanOutcome outcome = doclipboard(unitsOf(text1),
            { u" ", separator.toStdU16String(), addressEnd }, pathOf(folder.path()));
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.foundcount, count);
        QCOMPARE(fromPath(outcome.path), status == Status::Saved ? resultsPath : QString());
        QCOMPARE(fromMessage(outcome.errorString), QString());
        QCOMPARE(fromPath(outcome.stagingPath), QString());
        QCOMPARE(fromMessage(outcome.stagingError), QString());
        QCOMPARE(readFile(stagingPath), staging);
        checkResultsFile(resultsPath, filesExisted, results);
    }
}

QTEST_GUILESS_MAIN(TestScans)
#include "tst_scans.moc"
