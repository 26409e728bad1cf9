#include "linereader.h"

#include <QBuffer>
#include <QTest>

using Lines = QList<QByteArray>;

// Every case runs through buffers so small that line ends, CR LF pairs and the "@" fall on
// the edges of a read, as well as through the usual buffer.
static const QList<qsizetype> bufferSizes = { 1, 2, 3, 5, LineReader::DefaultBufferSize };

static Lines readAllLines(const QByteArray &content, qsizetype bufferSize)
{
    QBuffer device;
    device.setData(content);
    device.open(QIODevice::ReadOnly);
    LineReader reader(device, LineReader::ByteOrderMark::Keep, bufferSize);
    Lines lines;
    while (const auto line = reader.readline())
        lines.append(line->toByteArray());
    return lines;
}

// The lines holding `needle`, and in `needleOffsets` where the reader says each one's first
// needle lies.
static Lines readLinesContaining(const QByteArray &content, char needle, qsizetype bufferSize,
    QList<qsizetype> *needleOffsets = nullptr)
{
    QBuffer device;
    device.setData(content);
    device.open(QIODevice::ReadOnly);
    LineReader reader(device, LineReader::ByteOrderMark::Keep, bufferSize);
    Lines lines;
    while (const auto line = reader.nextLineContaining(needle)) {
        lines.append(line->toByteArray());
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
            QBuffer device(&content);
            QVERIFY(device.open(QIODevice::ReadOnly));
            LineReader reader(device, byteOrderMark, bufferSize);
            Lines lines;
            while (const auto line = reader.readline())
                lines.append(line->toByteArray());
            QCOMPARE(lines, byteOrderMark == LineReader::ByteOrderMark::Drop ? dropped : kept);
        }
    }
}

QTEST_APPLESS_MAIN(TestLineReader)
#include "tst_linereader.moc"
