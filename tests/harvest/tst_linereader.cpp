#include "reader/linereader.h"

#include <QTest>

#include "qtconversions.h"

#include <algorithm>

using Lines = QList<QByteArray>;

// Every case runs through buffers so small that line ends, CR LF pairs and the "@" fall on
// the edges of a read, as well as through the usual buffer.
static const QList<qsizetype> bufferSizes = { 1, 2, 3, 5, LineReader::DefaultBufferSize };

static Lines readAllLines(const QByteArray &content, qsizetype bufferSize)
{
    MemoryDevice device(bytesOf(content));
    LineReader reader(device, LineReader::ByteOrderMark::Keep, bufferSize);
    Lines lines;
    while (const auto line = reader.readline())
        lines.append(fromBytes(*line));
    return lines;
}

// The lines holding `needle`, and in `needleOffsets` where the reader says each one's first
// needle lies.
static Lines readLinesContaining(const QByteArray &content, char needle, qsizetype bufferSize,
    QList<qsizetype> *needleOffsets = nullptr)
{
    MemoryDevice device(bytesOf(content));
    LineReader reader(device, LineReader::ByteOrderMark::Keep, bufferSize);
    Lines lines;
    while (const auto line = reader.nextLineContaining(needle)) {
        lines.append(fromBytes(*line));
        if (needleOffsets)
            needleOffsets->append(reader.firstNeedleOffset());
    }
    return lines;
}

class TestLineReader : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void linesContainingNeedle_data() { lines_data(); }
    void linesContainingNeedle();
    void lineLongerThanBufferIsWhole();
    void linesOfManyMebibytesAreWhole_data();
    void linesOfManyMebibytesAreWhole();
    void tellsWhetherALineIsAscii_data();
    void tellsWhetherALineIsAscii();
    void bufferKeepsItsBytesAsItGrows_data() { linesOfManyMebibytesAreWhole_data(); }
    void bufferKeepsItsBytesAsItGrows();
    void byteOrderMark_data();
    void byteOrderMark();
};

void TestLineReader::lines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Lines>("expected");

    QTest::newRow("empty input has no lines") << QByteArray() << Lines {};
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << Lines { "a", "b" };
    QTest::newRow("final CR LF adds no empty line") << QByteArray("a\r\n") << Lines { "a" };
    QTest::newRow("CR alone") << QByteArray("a\rb") << Lines { "a", "b" };
    QTest::newRow("lone CR LF is one empty line") << QByteArray("\r\n") << Lines { "" };
    QTest::newRow("empty line between") << QByteArray("a\r\n\r\nb\r\n") << Lines { "a", "", "b" };
    QTest::newRow("CR then CR LF") << QByteArray("a\r\r\nb") << Lines { "a", "", "b" };
    QTest::newRow("LF alone ends a line") << QByteArray("a@x\nb\n") << Lines { "a@x", "b" };
    QTest::newRow("LF then CR are two line ends") << QByteArray("a\n\rb") << Lines { "a", "", "b" };
    QTest::newRow("CR CR") << QByteArray("\r\r") << Lines { "", "" };
    QTest::newRow("last line without line end")
        << QByteArray("a@b.c\r\nd@e.f") << Lines { "a@b.c", "d@e.f" };
    QTest::newRow("NUL bytes are ordinary")
        << QByteArray("a\0@b\r\n\0", 7) << Lines { QByteArray("a\0@b", 4), QByteArray("\0", 1) };
    QTest::newRow("mixed, with @ near line ends")
        << QByteArray("@\r\n@@\r\rx\n\n@y\r\n@") << Lines { "@", "@@", "", "x", "", "@y", "@" };
}

void TestLineReader::lines()
{
    QFETCH(QByteArray, content);
    QFETCH(Lines, expected);

    for (qsizetype bufferSize : bufferSizes) {
        QCOMPARE(readAllLines(content, bufferSize), expected);
    }
}

void TestLineReader::linesContainingNeedle()
{
    QFETCH(QByteArray, content);
    QFETCH(Lines, expected);

    Lines withNeedle;
    QList<qsizetype> firstNeedles;
    for (const QByteArray &line : expected) {
        if (line.contains('@')) {
            withNeedle.append(line);
            firstNeedles.append(line.indexOf('@'));
        }
    }
    for (qsizetype bufferSize : bufferSizes) {
        QList<qsizetype> needleOffsets;
        QCOMPARE(readLinesContaining(content, '@', bufferSize, &needleOffsets), withNeedle);
        QCOMPARE(needleOffsets, firstNeedles);
    }
}

void TestLineReader::tellsWhetherALineIsAscii_data()
{
    QTest::addColumn<QByteArray>("content");

    // The byte 0x80 or 0xff at every place a search could miss it or wrongly count it: before
    // and after the "@", right next to the line ends, alone on a line of its own between lines
    // that are ASCII, and in lines longer than the 16-byte blocks and than the buffer.
    const QByteArray block(20, 'x');
    QTest::newRow("ASCII only") << QByteArray("a@b.c\r\nplain\nz@\r@");
    QTest::newRow("before the @") << QByteArray("ab\x80@c\r\nd@e\r\n");
    QTest::newRow("after the @") << QByteArray("a@b\xff\nd@e\n");
    QTest::newRow("right after a line end") << QByteArray("a@b\r\n\x80x@y\r\n\xff\n@\xff");
    QTest::newRow("right before a line end") << QByteArray("a@\x80\r\nb@\n\x80\r@z");
    QTest::newRow("on a line between ASCII lines")
        << QByteArray("a@b\n\xc3\xa9t\xc3\xa9\nc@d\n" + block + "\x80" + block + "\ne@f");
    QTest::newRow("far from the @ in long lines") << QByteArray(block + "\x80" + block + "@" + block
        + "\r\n" + block + "@" + block + block + "\xff" + block + "\r\n" + block + "@" + block);
    QTest::newRow("in a line longer than the buffer") << QByteArray(QByteArray(300, 'y') + "\x80"
        + QByteArray(300, 'y') + "@\n@" + QByteArray(700, 'z') + "\n");
}

// The reader's word on each line against the line's bytes, through both ways of reading.
void TestLineReader::tellsWhetherALineIsAscii()
{
    QFETCH(QByteArray, content);

    const auto isAscii = [](std::string_view line) {
        return std::all_of(line.begin(), line.end(),
            [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
    };
    // Buffers of 16 and 64 bytes make the searches stop at block bounds and go on after a read.
    for (qsizetype bufferSize : bufferSizes + QList<qsizetype> { 16, 64 }) {
        for (const bool withNeedle : { false, true }) {
            MemoryDevice device(bytesOf(content));
            LineReader reader(device, LineReader::ByteOrderMark::Keep, bufferSize);
            int lines = 0;
            while (
                const auto line = withNeedle ? reader.nextLineContaining('@') : reader.readline()) {
                ++lines;
                if (reader.lineIsAscii() != isAscii(*line)) {
                    QFAIL(qPrintable(QStringLiteral("line %1 (%2) with a buffer of %3 bytes, %4")
                                         .arg(lines)
                                         .arg(QString::fromLatin1(fromBytes(*line).toHex()))
                                         .arg(bufferSize)
                                         .arg(withNeedle ? "read by needle" : "read whole")));
                }
            }
            QVERIFY(lines > 0);
        }
    }
}

void TestLineReader::lineLongerThanBufferIsWhole()
{
    const QByteArray longLine = QByteArray(5000, 'x') + '@' + QByteArray(5000, 'y');
    const QByteArray content
        = "first\r\n" + longLine + "\r\n" + QByteArray(3000, 'z') + "\r\nlast@";
    for (qsizetype bufferSize : { qsizetype(16), qsizetype(4096) }) {
        QCOMPARE(readAllLines(content, bufferSize),
            (Lines { "first", longLine, QByteArray(3000, 'z'), "last@" }));
        QList<qsizetype> needleOffsets;
        QCOMPARE(readLinesContaining(content, '@', bufferSize, &needleOffsets),
            (Lines { longLine, "last@" }));
        QCOMPARE(needleOffsets, (QList<qsizetype> { 5000, 4 }));
    }
}

// Letters in a pattern that repeats only every 26 * 4096 bytes, so that a byte moved or lost
// on the way shows.
static char patternByte(qsizetype index)
{
    return char('a' + (index * 7 + index / 4096) % 26);
}

void TestLineReader::linesOfManyMebibytesAreWhole_data()
{
    QTest::addColumn<qsizetype>("bufferSize");
    // The buffer grows by doubling in ordinary memory, from there into a mapping of its own,
    // then within that mapping (and, grown further, into a larger mapping).
    QTest::newRow("starting small") << qsizetype(1000);
    // Mapped from the start, and not a whole number of 2 MiB pages.
    QTest::newRow("starting at 3 MiB") << qsizetype(3 * 1024 * 1024 + 5);
}

void TestLineReader::linesOfManyMebibytesAreWhole()
{
    QFETCH(qsizetype, bufferSize);
    QByteArray longLine(13 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype index = 0; index < longLine.size(); ++index)
        longLine[index] = patternByte(index);
    longLine[9 * 1024 * 1024] = '@';
    const QByteArray content = "first\n" + longLine + "\r\nlast@";
    QCOMPARE(readAllLines(content, bufferSize), (Lines { "first", longLine, "last@" }));
    QList<qsizetype> needleOffsets;
    QCOMPARE(readLinesContaining(content, '@', bufferSize, &needleOffsets),
        (Lines { longLine, "last@" }));
    QCOMPARE(needleOffsets, (QList<qsizetype> { longLine.indexOf('@'), 4 }));
}

// A buffer grown past 100 MiB, so past its first mapping into a larger one, keeps every byte
// written at each size on the way. Only the first and last 4 KiB of each size are written, so
// that the test holds little memory.
void TestLineReader::bufferKeepsItsBytesAsItGrows()
{
    QFETCH(qsizetype, bufferSize);
    QList<std::pair<qsizetype, qsizetype>> written; // ranges [begin, end)
    LineBuffer buffer(bufferSize);
    for (qsizetype previous = 0;;) {
        const qsizetype size = buffer.size();
        QVERIFY(size > previous);
        const qsizetype edge = qMin<qsizetype>(4096, size - previous);
        for (const auto &range :
            { std::pair(previous, previous + edge), std::pair(size - edge, size) }) {
            for (qsizetype index = range.first; index < range.second; ++index)
                buffer.data()[index] = patternByte(index);
            written.append(range);
        }
        for (const auto &[begin, end] : written) {
            for (qsizetype index = begin; index < end; ++index) {
                if (buffer.constData()[index] != patternByte(index))
                    QFAIL(qPrintable(
                        QStringLiteral("byte %1 changed at a size of %2").arg(index).arg(size)));
            }
        }
        if (size > 100 * 1024 * 1024)
            break;
        previous = size;
        buffer.grow();
    }
}

void TestLineReader::byteOrderMark_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Lines>("dropped"); // the lines of an input whose mark is dropped
    QTest::addColumn<Lines>("kept");

    const QByteArray mark = "\xef\xbb\xbf";
    QTest::newRow("mark at the first byte")
        << mark + "a@b.cd\r\nx" << Lines { "a@b.cd", "x" } << Lines { mark + "a@b.cd", "x" };
    QTest::newRow("mark alone") << mark << Lines {} << Lines { mark };
    QTest::newRow("mark, then a line end") << mark + "\r\n" << Lines { "" } << Lines { mark };
    QTest::newRow("second mark is text")
        << mark + mark + "a" << Lines { mark + "a" } << Lines { mark + mark + "a" };
    QTest::newRow("mark on a later line is text")
        << "a\r\n" + mark + "b" << Lines { "a", mark + "b" } << Lines { "a", mark + "b" };
    QTest::newRow("two bytes of a mark")
        << QByteArray("\xef\xbb") << Lines { "\xef\xbb" } << Lines { "\xef\xbb" };
}

// Only the very first bytes of a whole input can be a byte-order mark, however the reads
// cut them.
void TestLineReader::byteOrderMark()
{
    QFETCH(QByteArray, content);
    QFETCH(Lines, dropped);
    QFETCH(Lines, kept);

    for (qsizetype bufferSize : bufferSizes) {
        for (const auto byteOrderMark :
            { LineReader::ByteOrderMark::Drop, LineReader::ByteOrderMark::Keep }) {
            MemoryDevice device(bytesOf(content));
            LineReader reader(device, byteOrderMark, bufferSize);
            Lines lines;
            while (const auto line = reader.readline())
                lines.append(fromBytes(*line));
            QCOMPARE(lines, byteOrderMark == LineReader::ByteOrderMark::Drop ? dropped : kept);
        }
    }
}

QTEST_APPLESS_MAIN(TestLineReader)
#include "tst_linereader.moc"
