// The vector searches against plain loops written here: every helper over every length from 0
// to 40 units and every start offset from 0 to 15 (so that whole 16-byte blocks, the tails
// after them and unaligned loads all occur), with no hit, one hit at each position, several
// hits and hits everywhere. The plain-loop build (SKERROW_SCALAR_ONLY) runs the same table, so
// both ways of each helper are held to the same answers.

#include "rules/wholeaddress.h"
#include "vector/vectorsearch.h"

#include <QList>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

constexpr int longest = 40;
constexpr int lastStart = 15;
constexpr int guard = 16; // bytes or units on each side of the searched range

// Sets of hit positions for a range of `length`: none, each position alone, every third
// position from 0, 1 and 2 (several hits, in one block and across blocks), and all of them.
QList<QList<int>> hitPatterns(int length)
{
    QList<QList<int>> patterns { {} };
    for (int position = 0; position < length; ++position)
        patterns.append(QList<int> { position });
    for (int first = 0; first < 3 && first < length; ++first) {
        QList<int> every;
        for (int position = first; position < length; position += 3)
            every.append(position);
        patterns.append(every);
    }
    QList<int> all;
    for (int position = 0; position < length; ++position)
        all.append(position);
    patterns.append(all);
    return patterns;
}

// A buffer of `guard` + start + length + `guard` elements: `filler` in the range except at
// the hits, and `hit` in the guards, so that a helper looking outside its range is caught.
template<typename Element>
std::vector<Element> buffer(
    int start, int length, const QList<int> &hits, Element filler, Element hit)
{
    std::vector<Element> elements(std::size_t(guard + start + length + guard), hit);
    for (int i = 0; i < length; ++i)
        elements[std::size_t(guard + start + i)] = filler;
    for (const int position : hits)
        elements[std::size_t(guard + start + position)] = hit;
    return elements;
}

bool isAscii(unsigned value)
{
    return value < 0x80;
}

// Positions within the range; -1 for none.
template<typename Element> int indexIn(const Element *from, const Element *found)
{
    return found ? int(found - from) : -1;
}

QString where(int start, int length, const QList<int> &hits)
{
    QStringList positions;
    for (const int position : hits)
        positions.append(QString::number(position));
    return QStringLiteral("start %1, length %2, hits at {%3}")
        .arg(start)
        .arg(length)
        .arg(positions.join(QLatin1Char(',')));
}

} // namespace

#define SAME_AS_PLAIN_LOOP(helper, actual, expected)                                               \
    do {                                                                                           \
        const int got = (actual);                                                                  \
        const int want = (expected);                                                               \
        if (got != want)                                                                           \
            QFAIL(qPrintable(QStringLiteral("%1 gives %2, the plain loop %3; %4")                  \
                                 .arg(QLatin1String(helper))                                       \
                                 .arg(got)                                                         \
                                 .arg(want)                                                        \
                                 .arg(where(start, length, hits))));                               \
    } while (false)

class TestVectorSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void byteSearches_data();
    void byteSearches();
    void unitSearches_data();
    void unitSearches();
    void lineEndSearchesNoteNonAscii();
    void lineEndSearchOverLongRanges();
    void tokenBytes_data();
    void tokenBytes();
    void tokenBytesNearTheEnd_data();
    void tokenBytesNearTheEnd();
    void addressBytes();
    void addressBytesInAText();
    void copyBytes();
};

void TestVectorSearch::initTestCase()
{
#if defined(SKERROW_VECTOR_SEARCH)
    qInfo("testing the SSE2 loops and their plain tails");
#else
    qInfo("testing the plain loops alone");
#endif
}

void TestVectorSearch::byteSearches_data()
{
    QTest::addColumn<int>("filler");
    QTest::addColumn<int>("hit");

    QTest::newRow("LF among letters") << int('a') << int('\n');
    QTest::newRow("CR among letters") << int('a') << int('\r');
    QTest::newRow("CR among NUL bytes") << 0 << int('\r');
    QTest::newRow("0x80 among letters") << int('a') << 0x80;
    QTest::newRow("0xff among letters") << int('a') << 0xff;
    QTest::newRow("LF among 0xff bytes") << 0xff << int('\n');
    QTest::newRow("0x80 among bytes just below it") << 0x7f << 0x80;
    // One bit off a line end: 0x0c and 0x0e differ from LF and CR only in their low bits, and
    // 0x8a and 0x8d only in the top one.
    QTest::newRow("0x8d among 0x0e bytes") << 0x0e << 0x8d;
    QTest::newRow("LF among 0x8a bytes") << 0x8a << int('\n');
}

// findLineEnd, afterLastLineEnd, firstNonAscii and widenAscii.
void TestVectorSearch::byteSearches()
{
    QFETCH(int, filler);
    QFETCH(int, hit);

    for (int length = 0; length <= longest; ++length) {
        for (int start = 0; start <= lastStart; ++start) {
            for (const QList<int> &hits : hitPatterns(length)) {
                const std::vector<char> bytes
                    = buffer(start, length, hits, char(filler), char(hit));
                const char *from = bytes.data() + guard + start;
                const char *to = from + length;

                int firstLineEnd = -1;
                int lastLineEnd = -1;
                int lastHit = -1;
                int nonAscii = length;
                for (int i = length - 1; i >= 0; --i) {
                    if (from[i] == '\r' || from[i] == '\n') {
                        firstLineEnd = i;
                        if (lastLineEnd < 0)
                            lastLineEnd = i;
                    }
                    if (lastHit < 0 && from[i] == char(hit))
                        lastHit = i;
                    if (!isAscii(static_cast<unsigned char>(from[i])))
                        nonAscii = i;
                }
                SAME_AS_PLAIN_LOOP("findLineEnd",
                    indexIn(from, vectorsearch::findLineEnd(from, to)), firstLineEnd);
                SAME_AS_PLAIN_LOOP("afterLastLineEnd",
                    indexIn(from, vectorsearch::afterLastLineEnd(from, to)),
                    lastLineEnd < 0 ? -1 : lastLineEnd + 1);
                // With every byte before the range readable: the guard before it is all hits,
                // which must not be taken for the range's.
                SAME_AS_PLAIN_LOOP("afterLastLineEnd reading before the range",
                    indexIn(from, vectorsearch::afterLastLineEnd(from, to, bytes.data())),
                    lastLineEnd < 0 ? -1 : lastLineEnd + 1);
                SAME_AS_PLAIN_LOOP("findByteBackward",
                    indexIn(from,
                        vectorsearch::findByteBackward(
                            from, to, from, vectorsearch::ByteToFind(char(hit)))),
                    lastHit);
                SAME_AS_PLAIN_LOOP("findByteBackward reading before the range",
                    indexIn(from,
                        vectorsearch::findByteBackward(
                            from, to, bytes.data(), vectorsearch::ByteToFind(char(hit)))),
                    lastHit);
                SAME_AS_PLAIN_LOOP("firstNonAscii",
                    indexIn(from, vectorsearch::firstNonAscii(from, to)), nonAscii);

                // The units written, and a sentinel after them that must stay.
                std::vector<char16_t> units(std::size_t(longest + guard), u'\xbeef');
                const vectorsearch::Widened widened
                    = vectorsearch::widenAscii(from, to, units.data());
                SAME_AS_PLAIN_LOOP("widenAscii's stop", indexIn(from, widened.from), nonAscii);
                SAME_AS_PLAIN_LOOP(
                    "widenAscii's output end", int(widened.out - units.data()), nonAscii);
                for (int i = 0; i < int(units.size()); ++i) {
                    const char16_t expected
                        = i < nonAscii ? char16_t(static_cast<unsigned char>(from[i])) : u'\xbeef';
                    SAME_AS_PLAIN_LOOP(
                        "widenAscii's unit", int(units[std::size_t(i)]), int(expected));
                }
            }
        }
    }
}

void TestVectorSearch::unitSearches_data()
{
    QTest::addColumn<int>("filler");
    QTest::addColumn<int>("hit"); // also the unit that findUnit() and findUnitBackward() want

    QTest::newRow("@ among letters") << int('a') << int('@');
    QTest::newRow("0x80 among letters") << int('a') << 0x80;
    QTest::newRow("0xff among letters") << int('a') << 0xff;
    QTest::newRow("0xff80 among letters") << int('a') << 0xff80;
    QTest::newRow("0xd800 among letters") << int('a') << 0xd800;
    QTest::newRow("@ among 0xd800 units") << 0xd800 << int('@');
    // The units share a byte with the wanted one: only a 16-bit compare tells them apart.
    QTest::newRow("0x0040 among 0x4000 units") << 0x4000 << 0x0040;
    QTest::newRow("0xff80 among 0x80ff units") << 0x80ff << 0xff80;
    QTest::newRow("0x80 among units just below it") << 0x7f << 0x80;
    QTest::newRow("0x0100 among letters") << int('a') << 0x0100;
}

// findUnit, findUnitBackward and narrowAscii.
void TestVectorSearch::unitSearches()
{
    QFETCH(int, filler);
    QFETCH(int, hit);

    for (int length = 0; length <= longest; ++length) {
        for (int start = 0; start <= lastStart; ++start) {
            for (const QList<int> &hits : hitPatterns(length)) {
                const std::vector<char16_t> units
                    = buffer(start, length, hits, char16_t(filler), char16_t(hit));
                const char16_t *from = units.data() + guard + start;
                const char16_t *to = from + length;

                int first = -1;
                int last = -1;
                int nonAscii = length;
                for (int i = length - 1; i >= 0; --i) {
                    if (from[i] == char16_t(hit)) {
                        first = i;
                        if (last < 0)
                            last = i;
                    }
                    if (!isAscii(from[i]))
                        nonAscii = i;
                }
                SAME_AS_PLAIN_LOOP("findUnit",
                    indexIn(from, vectorsearch::findUnit(from, to, char16_t(hit))), first);
                SAME_AS_PLAIN_LOOP("findUnitBackward",
                    indexIn(from, vectorsearch::findUnitBackward(from, to, char16_t(hit))), last);
                // Wanting the filler finds it wherever no hit stands.
                int firstFiller = -1;
                for (int i = 0; i < length && firstFiller < 0; ++i) {
                    if (from[i] == char16_t(filler))
                        firstFiller = i;
                }
                SAME_AS_PLAIN_LOOP("findUnit of the filler",
                    indexIn(from, vectorsearch::findUnit(from, to, char16_t(filler))), firstFiller);

                std::vector<char> bytes(std::size_t(longest + guard), '\x5a');
                const vectorsearch::Narrowed narrowed
                    = vectorsearch::narrowAscii(from, to, bytes.data());
                SAME_AS_PLAIN_LOOP("narrowAscii's stop", indexIn(from, narrowed.from), nonAscii);
                SAME_AS_PLAIN_LOOP(
                    "narrowAscii's output end", int(narrowed.out - bytes.data()), nonAscii);
                for (int i = 0; i < int(bytes.size()); ++i) {
                    const char expected = i < nonAscii ? char(from[i]) : '\x5a';
                    SAME_AS_PLAIN_LOOP(
                        "narrowAscii's byte", int(bytes[std::size_t(i)]), int(expected));
                }
            }
        }
    }
}

// findLineEnd and afterLastLineEnd tell whether a byte on their side of the line end they find
// is not ASCII: with the line ends of every pattern, and one byte 0x80 at each other position
// (or none), so that it lies before, between and after line ends, in every block and tail.
void TestVectorSearch::lineEndSearchesNoteNonAscii()
{
    for (int length = 0; length <= longest; ++length) {
        for (int start = 0; start <= lastStart; ++start) {
            for (const QList<int> &hits : hitPatterns(length)) {
                for (int high = -1; high < length; ++high) {
                    if (hits.contains(high))
                        continue;
                    std::vector<char> bytes = buffer(start, length, hits, 'a', '\n');
                    const char *from = bytes.data() + guard + start;
                    const char *to = from + length;
                    if (high >= 0)
                        bytes[std::size_t(guard + start + high)] = char(0x80);
                    const int firstLineEnd = hits.isEmpty() ? length : hits.first();
                    const int lastLineEnd = hits.isEmpty() ? -1 : hits.last();

                    bool beforeFirst = false;
                    vectorsearch::findLineEnd(from, to, beforeFirst);
                    SAME_AS_PLAIN_LOOP("findLineEnd's non-ASCII note", int(beforeFirst),
                        int(high >= 0 && high < firstLineEnd));
                    bool afterLast = false;
                    vectorsearch::afterLastLineEnd(from, to, from, afterLast);
                    SAME_AS_PLAIN_LOOP("afterLastLineEnd's non-ASCII note", int(afterLast),
                        int(high > lastLineEnd));
                    // Reading before the range, whose guard holds line ends and is looked at
                    // through the shifted block.
                    bool afterLastReadingBefore = false;
                    vectorsearch::afterLastLineEnd(from, to, bytes.data(), afterLastReadingBefore);
                    SAME_AS_PLAIN_LOOP("afterLastLineEnd's non-ASCII note reading before the range",
                        int(afterLastReadingBefore), int(high > lastLineEnd));
                    // A note already made stays.
                    bool noted = true;
                    vectorsearch::findLineEnd(from, to, noted);
                    vectorsearch::afterLastLineEnd(from, to, from, noted);
                    SAME_AS_PLAIN_LOOP("a note already made", int(noted), 1);
                }
            }
        }
    }
}

// Past its first four blocks, findLineEnd passes over a range in groups of four blocks. Over
// every length up to three groups past those, and every group and block boundary in between:
// one line end (an LF, or a CR at odd positions) at each position, or none; and a byte 0x80 at
// each position with no line end, or one in the middle, or one at the last byte. The guards
// around the range hold line ends, which a search that looked past its range would find.
void TestVectorSearch::lineEndSearchOverLongRanges()
{
    constexpr int longRange = 4 * 16 + 3 * 64 + 15;
    for (int length = 0; length <= longRange; ++length) {
        for (const int start : { 0, 1, 15 }) {
            for (int lineEnd = -1; lineEnd < length; ++lineEnd) {
                for (int high = -1; high < length; ++high) {
                    const bool everyHighByte
                        = lineEnd < 0 || lineEnd == length / 2 || lineEnd == length - 1;
                    if (high == lineEnd || (high >= 0 && !everyHighByte))
                        continue;
                    const QList<int> hits = lineEnd < 0 ? QList<int>() : QList<int> { lineEnd };
                    std::vector<char> bytes = buffer(start, length, hits, 'a', '\n');
                    const char *from = bytes.data() + guard + start;
                    const char *to = from + length;
                    if (lineEnd % 2 == 1)
                        bytes[std::size_t(guard + start + lineEnd)] = '\r';
                    if (high >= 0)
                        bytes[std::size_t(guard + start + high)] = char(0x80);

                    bool nonAscii = false;
                    SAME_AS_PLAIN_LOOP("findLineEnd over a long range",
                        indexIn(from, vectorsearch::findLineEnd(from, to, nonAscii)), lineEnd);
                    SAME_AS_PLAIN_LOOP("its non-ASCII note", int(nonAscii),
                        int(high >= 0 && (lineEnd < 0 || high < lineEnd)));
                }
            }
        }
    }
}

void TestVectorSearch::tokenBytes_data()
{
    QTest::addColumn<int>("splitByte");

    QTest::newRow("space") << int(' ');
    QTest::newRow("comma") << int(',');
    QTest::newRow("dot, also in the dot mask") << int('.');
    QTest::newRow("colon, also in the colon mask") << int(':');
    QTest::newRow("NUL") << 0;
    QTest::newRow("0xff") << 0xff;
}

namespace {

// The bytes the rules look for in a token, with `splitByte` as the split byte.
vectorsearch::TokenBytesToFind tokenBytesToFind(int splitByte)
{
    return { vectorsearch::ByteToFind(char(splitByte)), vectorsearch::ByteToFind('@'),
        vectorsearch::ByteToFind('.'), vectorsearch::ByteToFind(':') };
}

} // namespace

// classifyTokenBytes: each of the four masks against a plain loop, for every pair of bytes of
// an alphabet as filler and hit (the wanted bytes, a letter, and bytes one bit off "@" and
// "."), every hit pattern of a block and every start offset.
void TestVectorSearch::tokenBytes()
{
    QFETCH(int, splitByte);

    const QList<char> alphabet { char(splitByte), '@', '.', ':', 'a', '\xc0', '\xae', '\x80' };
    constexpr int length = vectorsearch::tokenBlockSize;
    for (int start = 0; start <= lastStart; ++start) {
        for (const QList<int> &hits : hitPatterns(length)) {
            for (const char filler : alphabet) {
                for (const char hit : alphabet) {
                    if (hit == filler)
                        continue;
                    const std::vector<char> bytes = buffer(start, length, hits, filler, hit);
                    const char *from = bytes.data() + guard + start;
                    unsigned splitByteBits = 0;
                    unsigned atBits = 0;
                    unsigned dotBits = 0;
                    unsigned colonBits = 0;
                    for (int i = 0; i < length; ++i) {
                        splitByteBits |= from[i] == char(splitByte) ? 1u << i : 0;
                        atBits |= from[i] == '@' ? 1u << i : 0;
                        dotBits |= from[i] == '.' ? 1u << i : 0;
                        colonBits |= from[i] == ':' ? 1u << i : 0;
                    }
                    const vectorsearch::TokenBytes masks
                        = vectorsearch::classifyTokenBytes(from, tokenBytesToFind(splitByte));
                    SAME_AS_PLAIN_LOOP(
                        "the split byte mask", int(masks.splitByte), int(splitByteBits));
                    SAME_AS_PLAIN_LOOP("the @ mask", int(masks.at), int(atBits));
                    SAME_AS_PLAIN_LOOP("the dot mask", int(masks.dot), int(dotBits));
                    SAME_AS_PLAIN_LOOP("the colon mask", int(masks.colon), int(colonBits));
                }
            }
        }
    }
}

void TestVectorSearch::tokenBytesNearTheEnd_data()
{
    tokenBytes_data();
}

// classifyTokenBytes over a text [begin, end): the bytes from the end on count as the
// split byte, and no byte outside the text is read (the guards hold "@", ".", ":" and a letter,
// which would show in the masks). Every text length to 40 and every position in it.
void TestVectorSearch::tokenBytesNearTheEnd()
{
    QFETCH(int, splitByte);

    const char pattern[] = "a@b.c:d e,f";
    for (int length = 0; length <= longest; ++length) {
        std::vector<char> bytes(std::size_t(guard + length + guard));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = i < guard || i >= std::size_t(guard + length)
                ? "@.:x"[i % 4]
                : pattern[i % (sizeof pattern - 1)];
        const char *begin = bytes.data() + guard;
        const char *end = begin + length;
        for (int start = 0; start <= length; ++start) {
            const QList<int> hits { start };
            unsigned splitByteBits = 0;
            unsigned atBits = 0;
            unsigned dotBits = 0;
            unsigned colonBits = 0;
            for (int i = 0; i < vectorsearch::tokenBlockSize; ++i) {
                const bool inText = start + i < length;
                const char byte = inText ? begin[start + i] : char(splitByte);
                splitByteBits |= byte == char(splitByte) ? 1u << i : 0;
                atBits |= inText && byte == '@' ? 1u << i : 0;
                dotBits |= inText && byte == '.' ? 1u << i : 0;
                colonBits |= inText && byte == ':' ? 1u << i : 0;
            }
            const vectorsearch::TokenBytes masks = vectorsearch::classifyTokenBytes(
                begin, begin + start, end, tokenBytesToFind(splitByte));
            SAME_AS_PLAIN_LOOP("the split byte mask", int(masks.splitByte), int(splitByteBits));
            SAME_AS_PLAIN_LOOP("the @ mask", int(masks.at), int(atBits));
            SAME_AS_PLAIN_LOOP("the dot mask", int(masks.dot), int(dotBits));
            SAME_AS_PLAIN_LOOP("the colon mask", int(masks.colon), int(colonBits));
        }
    }
}

namespace {

// The kinds of address byte that a plain loop over `bytes` gives, one bit per byte; bytes
// outside [0, size) are of no kind.
struct PlainAddressBytes
{
    unsigned local = 0;
    unsigned label = 0;
    unsigned edge = 0;
    unsigned dot = 0;
};

PlainAddressBytes plainAddressBytes(const char *text, int size, int from)
{
    PlainAddressBytes masks;
    for (int i = 0; i < vectorsearch::addressBlockSize; ++i) {
        if (from + i < 0 || from + i >= size)
            continue;
        const char byte = text[from + i];
        masks.local |= wholeaddress::localPartBytes.contains(byte) ? 1u << i : 0;
        masks.label |= wholeaddress::labelBytes.contains(byte) ? 1u << i : 0;
        masks.edge |= wholeaddress::labelEdgeBytes.contains(byte) ? 1u << i : 0;
        masks.dot |= byte == '.' ? 1u << i : 0;
    }
    return masks;
}

} // namespace

// classifyLabelBytes and classifyLocalPartBytes, with the classes of the whole-address rules,
// against the classes' plain tests, for every byte value at every place of a block, among
// fillers of each kind and of none; and the classes themselves on the bytes that decide them.
void TestVectorSearch::addressBytes()
{
    QVERIFY(
        wholeaddress::localPartBytes.contains('\'') && wholeaddress::localPartBytes.contains('`'));
    QVERIFY(
        wholeaddress::localPartBytes.contains('~') && wholeaddress::localPartBytes.contains('.'));
    QVERIFY(
        !wholeaddress::localPartBytes.contains('(') && !wholeaddress::localPartBytes.contains('"'));
    QVERIFY(!wholeaddress::localPartBytes.contains('@')
        && !wholeaddress::localPartBytes.contains('\\'));
    QVERIFY(!wholeaddress::localPartBytes.contains(0)
        && !wholeaddress::localPartBytes.contains('\x80'));
    QVERIFY(wholeaddress::labelBytes.contains('-') && !wholeaddress::labelEdgeBytes.contains('-'));
    QVERIFY(!wholeaddress::labelBytes.contains('_') && !wholeaddress::labelBytes.contains('.'));
    QVERIFY(
        wholeaddress::labelEdgeBytes.contains('Z') && !wholeaddress::labelEdgeBytes.contains('['));
    QVERIFY(
        wholeaddress::labelEdgeBytes.contains('0') && !wholeaddress::labelEdgeBytes.contains(':'));

    const int length = vectorsearch::addressBlockSize;
    const QList<int> hits;
    for (const char filler : { 'a', '-', '.', ' ', '\xe0' }) {
        for (int value = 0; value < 256; ++value) {
            for (int start = 0; start < length; ++start) {
                char block[vectorsearch::addressBlockSize];
                std::fill(std::begin(block), std::end(block), filler);
                block[start] = char(value);
                const PlainAddressBytes plain = plainAddressBytes(block, length, 0);
                const vectorsearch::LabelBytes label
                    = vectorsearch::classifyLabelBytes(block, wholeaddress::domainBytes);
                SAME_AS_PLAIN_LOOP("the local mask",
                    int(vectorsearch::classifyLocalPartBytes(block, wholeaddress::localPartBytes)
                            .local),
                    int(plain.local));
                SAME_AS_PLAIN_LOOP("the label mask", int(label.label), int(plain.label));
                SAME_AS_PLAIN_LOOP("the edge mask", int(label.edge), int(plain.edge));
                SAME_AS_PLAIN_LOOP("the dot mask", int(label.dot), int(plain.dot));
            }
        }
    }
}

// classifyInText: the 16 bytes from every position of texts of every length to 40, from 15
// bytes before the text's start to its end, with bytes of every kind around the text, which
// would show in the masks if they were read.
void TestVectorSearch::addressBytesInAText()
{
    const char pattern[] = "a.b-c@d\"e(f)g h'i";
    const QList<int> hits;
    for (int length = 0; length <= longest; ++length) {
        std::vector<char> bytes(std::size_t(guard + length + guard), 'a');
        for (int i = 0; i < length; ++i)
            bytes[std::size_t(guard + i)] = pattern[i % (sizeof pattern - 1)];
        const char *text = bytes.data() + guard;
        for (int start = -(vectorsearch::addressBlockSize - 1); start <= length; ++start) {
            const PlainAddressBytes plain = plainAddressBytes(text, length, start);
            const vectorsearch::LabelBytes label
                = vectorsearch::classifyInText(text, length, start, [](const char *block) {
                      return vectorsearch::classifyLabelBytes(block, wholeaddress::domainBytes);
                  });
            const vectorsearch::LocalPartBytes local
                = vectorsearch::classifyInText(text, length, start, [](const char *block) {
                      return vectorsearch::classifyLocalPartBytes(
                          block, wholeaddress::localPartBytes);
                  });
            SAME_AS_PLAIN_LOOP("the local mask", int(local.local), int(plain.local));
            SAME_AS_PLAIN_LOOP("the label mask", int(label.label), int(plain.label));
            SAME_AS_PLAIN_LOOP("the edge mask", int(label.edge), int(plain.edge));
            SAME_AS_PLAIN_LOOP("the dot mask", int(label.dot), int(plain.dot));
        }
    }
}

// copyBytes against the bytes it was given, for every length to 40 and every start offset,
// with a sentinel after the copy that must stay.
void TestVectorSearch::copyBytes()
{
    for (int length = 0; length <= longest; ++length) {
        for (int start = 0; start <= lastStart; ++start) {
            const QList<int> hits;
            std::vector<char> from(std::size_t(guard + start + length + guard));
            for (std::size_t i = 0; i < from.size(); ++i)
                from[i] = char('A' + i % 53);
            std::vector<char> out(std::size_t(start + length + guard), '\x5a');
            const char *source = from.data() + guard + start;
            const char *copyEnd
                = vectorsearch::copyBytes(out.data() + start, source, std::size_t(length));
            SAME_AS_PLAIN_LOOP("copyBytes's end", int(copyEnd - out.data()), start + length);
            for (int i = 0; i < int(out.size()); ++i) {
                const bool copied = i >= start && i < start + length;
                SAME_AS_PLAIN_LOOP("copyBytes's byte", int(out[std::size_t(i)]),
                    int(copied ? source[i - start] : '\x5a'));
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestVectorSearch)
#include "tst_vectorsearch.moc"
