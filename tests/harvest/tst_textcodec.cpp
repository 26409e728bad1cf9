// The core's own UTF-8 decoder and encoder (text/textcodec.h) against Qt's, which the program
// used before and whose results every record written so far follows: the same units for every
// byte string, invalid ones included, and the same bytes for every string of 16-bit units,
// unpaired surrogates included.

#include "text/textcodec.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include "qtconversions.h"

namespace {

constexpr QStringConverter::Flags qtFlags
    = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;

QString qtDecode(const QByteArray &bytes)
{
    return QStringDecoder(QStringConverter::System, qtFlags).decode(bytes);
}

QByteArray qtEncode(const QString &text)
{
    return QStringEncoder(QStringConverter::System, qtFlags).encode(text);
}

// Appends the UTF-8 form of `point` as an encoder would write it, whether or not it is valid
// (a surrogate, or past U+10FFFF with the 4-byte pattern), so that the decoder meets it.
void appendSequence(QByteArray &bytes, char32_t point)
{
    if (point < 0x80) {
        bytes += char(point);
    } else if (point < 0x800) {
        bytes += char(0xc0 | (point >> 6));
        bytes += char(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
        bytes += char(0xe0 | (point >> 12));
        bytes += char(0x80 | ((point >> 6) & 0x3f));
        bytes += char(0x80 | (point & 0x3f));
    } else {
        bytes += char(0xf0 | ((point >> 18) & 0x07));
        bytes += char(0x80 | ((point >> 12) & 0x3f));
        bytes += char(0x80 | ((point >> 6) & 0x3f));
        bytes += char(0x80 | (point & 0x3f));
    }
}

// A byte string of `length` bytes, mostly beyond ASCII: stray continuation bytes, lead bytes of
// every length with or without what should follow them, whole sequences (valid, surrogates,
// past U+10FFFF), a byte-order mark, and some ASCII between them.
QByteArray randomBytes(QRandomGenerator &random, int length)
{
    QByteArray bytes;
    while (bytes.size() < length) {
        switch (random.bounded(10)) {
        case 0:
            bytes += char(random.bounded(0x80));
            break;
        case 1:
            bytes += "@.\r\n"[random.bounded(4)];
            break;
        case 2: // a continuation byte
            bytes += char(0x80 + random.bounded(0x40));
            break;
        case 3: // a lead byte, C0 to FF
            bytes += char(0xc0 + random.bounded(0x40));
            break;
        case 4: // any byte from 0x80 on
            bytes += char(0x80 + random.bounded(0x80));
            break;
        case 5: // a valid code point of 2, 3 or 4 bytes
            appendSequence(bytes, char32_t(0x80 + random.bounded(0x10ffff - 0x80 + 1)));
            break;
        case 6: { // a code point near an edge of a length, a surrogate, or the last one
            static const char32_t edges[]
                = { 0x7f, 0x80, 0x7ff, 0x800, 0xd7ff, 0xd800, 0xdbff, 0xdc00, 0xdfff, 0xe000,
                      0xfeff, 0xfffd, 0xfffe, 0xffff, 0x10000, 0x10ffff, 0x110000, 0x1fffff };
            appendSequence(bytes,
                edges[random.bounded(int(std::size(edges)))] + char32_t(random.bounded(3)) - 1);
            break;
        }
        case 7: { // a valid sequence cut short
            QByteArray whole;
            appendSequence(whole, char32_t(0x800 + random.bounded(0x10ffff - 0x800 + 1)));
            bytes += whole.first(random.bounded(1, int(whole.size())));
            break;
        }
        case 8: // an overlong form of a small code point
            if (random.bounded(2) == 0) {
                bytes += char(0xc0 | random.bounded(2));
                bytes += char(0x80 + random.bounded(0x40));
            } else {
                bytes += "\xe0";
                bytes += char(0x80 + random.bounded(0x20));
                bytes += char(0x80 + random.bounded(0x40));
            }
            break;
        default:
            bytes += "\xef\xbb\xbf";
            break;
        }
    }
    return bytes.first(length);
}

// What a failure shows: bytes in hexadecimal, and 16-bit text as its units in hexadecimal.
QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QString hexOf(const QString &text)
{
    QStringList units;
    for (const QChar unit : text)
        units.append(QString::number(unit.unicode(), 16));
    return units.join(u' ');
}

// 16-bit text rich in surrogates, paired and not.
QString randomUnits(QRandomGenerator &random, int length)
{
    QString text;
    for (int index = 0; index < length; ++index) {
        switch (random.bounded(6)) {
        case 0:
            text += QChar(char16_t(random.bounded(0x80)));
            break;
        case 1:
            text += QChar(char16_t(0xd800 + random.bounded(0x400))); // high
            break;
        case 2:
            text += QChar(char16_t(0xdc00 + random.bounded(0x400))); // low
            break;
        default:
            text += QChar(char16_t(random.bounded(0x10000)));
            break;
        }
    }
    return text;
}

} // namespace

class TestTextCodec : public QObject
{
    Q_OBJECT

private slots:
    void decodesAsQtDoes_data();
    void decodesAsQtDoes();
    void decodesRandomBytesAsQtDoes();
    void lineDecoderGivesTheSameUnits();
    void encodesAsQtDoes_data();
    void encodesAsQtDoes();
    void encodesRandomUnitsAsQtDoes();
};

void TestTextCodec::decodesAsQtDoes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // what Qt gives, written out to show the rule

    const QString r = QStringLiteral("\uFFFD");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ASCII and NUL") << QByteArray("a@b\0.c", 6) << QString::fromUtf8("a@b\0.c", 6);
    QTest::newRow("smallest of each length")
        << QByteArray("\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80")
        << QStringLiteral("\u0080\u0800") + QString::fromUcs4(U"\U00010000", 1);
    QTest::newRow("largest of each length")
        << QByteArray("\x7f\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf")
        << QStringLiteral("\u007f\u07ff\uffff") + QString::fromUcs4(U"\U0010FFFF", 1);
    QTest::newRow("around the surrogates")
        << QByteArray("\xed\x9f\xbf\xee\x80\x80") << QStringLiteral("\ud7ff\ue000");
    QTest::newRow("noncharacters are characters")
        << QByteArray("\xef\xb7\x90\xef\xbf\xbe") << QStringLiteral("\ufdd0\ufffe");
    QTest::newRow("overlong 2-byte (C0, C1)") << QByteArray("\xc0\x80\xc1\xbf") << r + r + r + r;
    QTest::newRow("overlong 3-byte") << QByteArray("\xe0\x80\x80\xe0\x9f\xbf") << r.repeated(6);
    QTest::newRow("overlong 4-byte")
        << QByteArray("\xf0\x80\x80\x80\xf0\x8f\xbf\xbf") << r.repeated(8);
    QTest::newRow("encoded surrogates") << QByteArray("\xed\xa0\x80\xed\xbf\xbf") << r.repeated(6);
    QTest::newRow("encoded surrogate pair")
        << QByteArray("\xed\xa0\xbd\xed\xb8\x80") << r.repeated(6);
    QTest::newRow("past U+10FFFF, F4") << QByteArray("\xf4\x90\x80\x80") << r.repeated(4);
    QTest::newRow("past U+10FFFF, F5 to F7")
        << QByteArray("\xf5\x80\x80\x80\xf7\xbf\xbf\xbf") << r.repeated(8);
    QTest::newRow("5- and 6-byte forms")
        << QByteArray("\xf8\x88\x80\x80\x80\xfc\x84\x80\x80\x80\x80") << r.repeated(11);
    QTest::newRow("FE and FF") << QByteArray("\xfe\xff") << r + r;
    QTest::newRow("stray continuation bytes") << QByteArray("a\x80\xbf z") << "a" + r + r + " z";
    QTest::newRow("2-byte cut short at the end") << QByteArray("ab\xc3") << "ab" + r;
    QTest::newRow("3-byte cut short at the end") << QByteArray("ab\xe2\x82") << "ab" + r + r;
    QTest::newRow("4-byte cut short at the end")
        << QByteArray("ab\xf0\x9f\x98") << "ab" + r + r + r;
    QTest::newRow("cut short before ASCII") << QByteArray("\xe2\x82@x") << r + r + "@x";
    QTest::newRow("cut short before a lead byte")
        << QByteArray("\xf0\x9f\xc3\xa9") << r + r + QStringLiteral("é");
    QTest::newRow("lead byte, then a bad second continuation")
        << QByteArray("\xe2\x41\x82") << r + "A" + r;
    QTest::newRow("byte-order mark at the start is kept") << QByteArray("\xef\xbb\xbf"
                                                                        "a")
                                                          << QStringLiteral("\ufeffa");
    QTest::newRow("byte-order mark inside") << QByteArray("a\xef\xbb\xbf"
                                                          "b")
                                            << QStringLiteral("a\ufeffb");
    QTest::newRow("two byte-order marks")
        << QByteArray("\xef\xbb\xbf\xef\xbb\xbf") << QStringLiteral("\ufeff\ufeff");
    QTest::newRow("byte-order mark cut short") << QByteArray("\xef\xbb") << r + r;
    QTest::newRow("a sequence after invalid bytes")
        << QByteArray("\xff\xf0\x9f\x98\x80") << r + QString::fromUcs4(U"\U0001F600", 1);
}

void TestTextCodec::decodesAsQtDoes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    QCOMPARE(qtDecode(bytes), expected);
    QCOMPARE(fromUnits(decodeText(bytesOf(bytes))), expected);
}

// Every length up to 300 bytes, many strings of each.
void TestTextCodec::decodesRandomBytesAsQtDoes()
{
    QRandomGenerator random(29);
    for (int length = 0; length <= 300; ++length) {
        for (int round = 0; round < 40; ++round) {
            const QByteArray bytes = randomBytes(random, length);
            const QString decoded = fromUnits(decodeText(bytesOf(bytes)));
            if (decoded != qtDecode(bytes)) {
                QFAIL(qPrintable(QStringLiteral("bytes %1 give %2, Qt's decoder %3")
                                     .arg(hexOf(bytes), hexOf(decoded), hexOf(qtDecode(bytes)))));
            }
        }
    }
}

// The scan's decoder of lines, told of the ASCII prefix or not, and reused from line to line.
void TestTextCodec::lineDecoderGivesTheSameUnits()
{
    QRandomGenerator random(30);
    LineDecoder decoder;
    for (int round = 0; round < 2000; ++round) {
        const QByteArray bytes
            = QByteArray(random.bounded(40), 'a') + randomBytes(random, random.bounded(200));
        const std::string_view view = bytesOf(bytes);
        const QString expected = qtDecode(bytes);
        QCOMPARE(fromUnits(decoder.decode(view)), expected);
        QCOMPARE(fromUnits(decoder.decode(view, asciiPrefixLength(view))), expected);
    }
}

void TestTextCodec::encodesAsQtDoes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray r = "\xef\xbf\xbd";
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("ASCII") << QStringLiteral("a@b.cd") << QByteArray("a@b.cd");
    QTest::newRow("each length") << QStringLiteral("\u00e9\u20ac")
            + QString::fromUcs4(U"\U0001F600", 1)
                                 << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    QTest::newRow("high surrogate at the end") << QStringLiteral("a\xd83d") << "a" + r;
    QTest::newRow("low surrogate at the start") << QStringLiteral("\xde00z") << r + "z";
    QTest::newRow("high surrogate before ASCII") << QStringLiteral("\xd83dx") << r + "x";
    QTest::newRow("two high surrogates, then a low")
        << QStringLiteral("\xd83d\xd83d\xde00") << r + "\xf0\x9f\x98\x80";
    QTest::newRow("U+FEFF at the start") << QStringLiteral("\ufeffa")
                                         << QByteArray("\xef\xbb\xbf"
                                                       "a");
}

void TestTextCodec::encodesAsQtDoes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);

    QCOMPARE(qtEncode(text), expected);
    QCOMPARE(fromBytes(encodeText(unitsOf(text))), expected);
}

void TestTextCodec::encodesRandomUnitsAsQtDoes()
{
    QRandomGenerator random(31);
    for (int length = 0; length <= 300; ++length) {
        for (int round = 0; round < 20; ++round) {
            const QString text = randomUnits(random, length);
            const std::string encoded = encodeText(unitsOf(text));
            QVERIFY(std::ptrdiff_t(encoded.size()) <= maximumEncodedSize(text.size()));
            if (fromBytes(encoded) != qtEncode(text)) {
                QFAIL(qPrintable(
                    QStringLiteral("units %1 give %2, Qt's encoder %3")
                        .arg(hexOf(text), hexOf(fromBytes(encoded)), hexOf(qtEncode(text)))));
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestTextCodec)
#include "tst_textcodec.moc"
