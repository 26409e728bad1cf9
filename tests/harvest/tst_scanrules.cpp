#include "rules/scanrules.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"
#include "text/encodedtext.h"

#include <QRandomGenerator>
#include <QTest>

#include "corevalues.h"
#include "qtconversions.h"

#include <algorithm>

namespace {

// The rules' view of a scan that cuts at `splitText` and writes `separator` after each address.
PreparedSettings rules(QStringView splitText, QStringView separator)
{
    return PreparedSettings({ std::u16string(splitText.utf16(), std::size_t(splitText.size())),
        std::u16string(separator.utf16(), std::size_t(separator.size())) });
}

bool isAsciiText(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

class TestScanRules : public QObject
{
    Q_OBJECT

private slots:
    void reducetoken_data();
    void reducetoken();
    void scanline_data();
    void scanline();
    void stateCarriesAcrossLines_data();
    void stateCarriesAcrossLines();
    void asciiPathGivesWhatTheUnitPathGives_data();
    void asciiPathGivesWhatTheUnitPathGives();
    void separatorIsWrittenAsGiven();
    void nonAsciiTextIsKeptAndCountedInUnits();
};

void TestScanRules::reducetoken_data()
{
    QTest::addColumn<QString>("before"); // a token reduced just before, in the same scan
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("address");

    const QString fresh;
    const QString subdomain = QStringLiteral("user@mail.example.com");
    QTest::newRow("plain") << fresh << "user@example.com"
                           << "user@example.com";
    QTest::newRow("first two labels, three letters of the second")
        << fresh << subdomain << "user@mail.exa";
    QTest::newRow("trailing comma dropped") << fresh << "user@example.com,"
                                            << "user@example.com";
    QTest::newRow("trailing dot dropped") << fresh << "info@example.org."
                                          << "info@example.org";
    QTest::newRow("angle brackets: opening kept") << fresh << "<info@example.org>"
                                                  << "<info@example.org";
    QTest::newRow("empty first label") << fresh << "sales@.example"
                                       << "sales@.exa";
    QTest::newRow("two @: tail as long as the middle piece") << fresh << "me@home@example.net"
                                                             << "me@.net";
    QTest::newRow("two @: one-letter tail, no suffix yet") << fresh << "x@y@example.com"
                                                           << "x@m.";
    QTest::newRow("two @: suffix kept from before") << subdomain << "x@y@example.com"
                                                    << "x@m.exa";
    QTest::newRow("empty domain part keeps domain, fresh") << fresh << "a@@example.com"
                                                           << "a@";
    QTest::newRow("empty domain part keeps domain") << subdomain << "a@@example.com"
                                                    << "a@mail.exa";
    QTest::newRow("mailto") << fresh << "mailto:info@example.com"
                            << "info@example.com";
    QTest::newRow("mailto inside markup") << fresh << "href='mailto:info@example.com'>"
                                          << "info@example.com";
    QTest::newRow("mailto ends at the next colon")
        << fresh << "mailto:info@example.com?subject=hi:there"
        << "info@example.com";
    QTest::newRow("MAILTO is the plain rule") << fresh << "MAILTO:info@example.com"
                                              << "MAILTO:info@example.com";
    QTest::newRow("mailto: first colon is not mailto's") << fresh << "see:mailto:info@example.com"
                                                         << "mailto@";
    QTest::newRow("mailto without @ keeps domain, fresh") << fresh << "x@example.com/mailto:info"
                                                          << "info@";
    QTest::newRow("mailto without @ keeps domain") << subdomain << "x@example.com/mailto:info"
                                                   << "info@mail.exa";
    QTest::newRow("mailto with empty colon piece, fresh") << fresh << "mailto::x@example.com"
                                                          << "@";
    QTest::newRow("mailto with empty colon piece keeps both")
        << subdomain << "mailto::x@example.com"
        << "user@mail.exa";
    QTest::newRow("suffix shorter than three") << fresh << "a@b.c"
                                               << "a@b.c";
    QTest::newRow("dot right after @") << fresh << "a@.b"
                                       << "a@.b";
    QTest::newRow("empty second label empties suffix") << subdomain << "a@b."
                                                       << "a@b.";
}

void TestScanRules::reducetoken()
{
    QFETCH(QString, before);
    QFETCH(QString, token);
    QFETCH(QString, address);

    scanstate state;
    QString found;
    if (!before.isEmpty())
        found += fromUnits(::reducetoken(unitsOf(before), state).toUnits()) + QStringLiteral("::");
    QCOMPARE(fromUnits(::reducetoken(unitsOf(token), state).toUnits()), address);
    found += address + QStringLiteral("::");

    // The same tokens in ASCII lines, where most candidates are written straight from the
    // line's bytes and their values are copied to the state only when the line ends: in one
    // line, and each on a line of its own.
    if (!isAsciiText(before + token))
        return;
    const QStringList oneLine { before.isEmpty() ? token : before + u' ' + token };
    const QStringList twoLines = before.isEmpty() ? oneLine : QStringList { before, token };
    for (const QStringList &lines : { oneLine, twoLines }) {
        scanstate asciiState;
        EncodedText asciiFound;
        for (const QString &line : lines)
            ::scanAsciiLine(bytesOf(line.toLatin1()), rules(u" ", u"::"), asciiState, asciiFound);
        QCOMPARE(fromUnits(asciiFound.text()), found);
        QCOMPARE(asciiState, state);
    }
}

void TestScanRules::scanline_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("splitText");
    QTest::addColumn<QString>("found");
    QTest::addColumn<int>("count");

    const QString space = QStringLiteral(" ");
    QTest::newRow("two addresses in prose") << "Contact: user@example.com, info@example.org"
                                            << space << "user@example.com::info@example.org::" << 2;
    QTest::newRow("empty token between two spaces skipped")
        << "user@example.com  info@example.org" << space
        << "user@example.com::info@example.org::" << 2;
    QTest::newRow("empty line") << QString() << space << QString() << 0;
    QTest::newRow("spaces only") << "    " << space << QString() << 0;
    QTest::newRow("spaces only, empty split text") << "   " << QString() << QString() << 0;
    QTest::newRow("no candidate: no dot after @")
        << "first.last@example user@example" << space << QString() << 0;
    QTest::newRow("empty split text: whole trimmed line is one token")
        << "  user@example.com info@example.org " << QString() << "user@info@example.org::" << 1;
    QTest::newRow("semicolons with empty pieces") << "x@example.com;;y@example.net;"
                                                  << ";"
                                                  << "x@example.com::y@example.net::" << 2;
    QTest::newRow("spaces around tokens trimmed") << " , a@example.com , c@example.org "
                                                  << ","
                                                  << "a@example.com::c@example.org::" << 2;
    QTest::newRow("tab is not trimmed")
        << "\tuser@example.com" << space << "\tuser@example.com::" << 1;
    QTest::newRow("tab does not split")
        << "a@example.com\tb@example.org" << space << "a@b@example.org::" << 1;
    QTest::newRow("two-character split text absent") << "user@example.com@example.org"
                                                     << "XX"
                                                     << "user@example.org::" << 1;
    QTest::newRow("occurrences do not overlap") << "a@b.cxxxd@e.f"
                                                << "xx"
                                                << "a@b.c::xd@e.f::" << 2;
    QTest::newRow("split text is case-sensitive") << "a@b.cXd@e.f"
                                                  << "x"
                                                  << "a@d@e.f::" << 1;
    // Cut at "@", no token keeps an "@", so none is a candidate.
    QTest::newRow("@ as the split text leaves no candidate") << "b.cd e@f.gh a@b.c"
                                                             << "@" << QString() << 0;
    QTest::newRow("dot as the split text leaves no candidate") << "a@b.c d@e.f"
                                                               << "." << QString() << 0;
    QTest::newRow("lone LF stays inside the token")
        << "a@example.com\nb@example.org" << space << "a@b@example.org::" << 1;
    QTest::newRow("Latin-1 letters")
        << "Grüße an jürgen@straße.dé, bye" << space << "jürgen@straße.dé,::" << 1;
    QTest::newRow("split text beyond ASCII never cuts ASCII text") << "a@b.c d@e.f"
                                                                   << "\u20ac"
                                                                   << "a@d@e.f::" << 1;
    QTest::newRow("two-unit split text, partial match at the end") << "a@b.c;;d@e.f;"
                                                                   << ";;"
                                                                   << "a@b.c::d@e.f;::" << 2;
    QTest::newRow("values carry between tokens of one line")
        << "user@mail.example.com a@@example.com mailto:b@c.de x@y@example.com" << space
        << "user@mail.exa::a@mail.exa::b@c.de::x@m.de::" << 4;
    QTest::newRow("tokens longer than a block of sixteen bytes")
        << "<a href=\"mailto:first.second.third@mail.example-domain.co.uk?subject=a:b\">Name</a> "
           "to someone.with.long.name+tag@a.very-long-subdomain.example.org."
        << space << "first.second.third@mail.exa::someone.with.long.name+tag@a.ver::" << 2;
    // Tokens longer than the one pass over their blocks (128 bytes) are searched for their end
    // and their "." instead; a line with no "." after such a token's "@" has no candidate left.
    const QString letters(200, QLatin1Char('a'));
    QTest::newRow("long token without a dot, nothing after it")
        << "x@" + letters + " y@b" << space << QString() << 0;
    QTest::newRow("long token without a dot, a candidate after it")
        << "x@" + letters + " u@b.cd" << space << "u@b.cd::" << 1;
    QTest::newRow("long token without a dot, cut at a comma")
        << "x@" + letters + ",u@b.cd" << QStringLiteral(",") << "u@b.cd::" << 1;
    QTest::newRow("two long tokens without a dot, then a candidate")
        << "x@" + letters + " y@" + letters + " d@e.fg" << space << "d@e.fg::" << 1;
    QTest::newRow("candidate, then a long token without a dot")
        << "d@e.fg x@" + letters << space << "d@e.fg::" << 1;
    QTest::newRow("long token with its dot past the blocks")
        << "x@" + letters + ".com rest" << space << "x@" + letters + ".com::" << 1;
    QTest::newRow("long token with its @ past the blocks")
        << "u" + letters + "@c.de f@g.hi" << space << "u" + letters + "@c.de::f@g.hi::" << 2;
    QTest::newRow("long mailto token")
        << "mailto:" + letters + "@b.cd" << space << letters + "@b.cd::" << 1;
    // Cut at ".", no token keeps a "." after its "@": tokens past the blocks looked at one by
    // one must not run on across the split text to the "." that ends them.
    QTest::newRow("dot split text, token of 128 bytes ending at a dot")
        << "@" + QString(127, u'0') + "." << QStringLiteral(".") << QString() << 0;
    QTest::newRow("dot split text, long token, then a domain")
        << "see user@" + QString(130, u'0') + ".example.com" << QStringLiteral(".") << QString()
        << 0;
    QTest::newRow("same address counted each time")
        << "a@example.com a@example.com a@example.com" << space
        << "a@example.com::a@example.com::a@example.com::" << 3;
}

void TestScanRules::scanline()
{
    QFETCH(QString, line);
    QFETCH(QString, splitText);
    QFETCH(QString, found);
    QFETCH(int, count);

    scanstate state;
    EncodedText foundlist;
    QCOMPARE(::scanline(unitsOf(line), rules(splitText, u"::"), state, foundlist), count);
    QCOMPARE(fromUnits(foundlist.text()), found);

    // ASCII text is scanned as bytes, without decoding; it must give the same.
    if (isAsciiText(line)) {
        const QByteArray ascii = line.toLatin1();
        scanstate asciiState;
        EncodedText asciiFound;
        QCOMPARE(::scanAsciiLine(bytesOf(ascii), rules(splitText, u"::"), asciiState, asciiFound),
            count);
        QCOMPARE(fromUnits(asciiFound.text()), found);
        // The same when the caller tells where the line's first "@" is, as the file scan does.
        if (ascii.contains('@')) {
            scanstate toldState;
            EncodedText toldFound;
            QCOMPARE(::scanAsciiLine(bytesOf(ascii), rules(splitText, u"::"), toldState, toldFound,
                         ascii.indexOf('@')),
                count);
            QCOMPARE(fromUnits(toldFound.text()), found);
            QCOMPARE(toldState, asciiState);
        }
    }
}

void TestScanRules::stateCarriesAcrossLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("found");

    QTest::newRow("values carry from line to line") << QStringList { "x@y@example.com",
        "user@mail.example.com", "x@y@example.com" } << "x@m.::user@mail.exa::x@m.exa::";
    QTest::newRow("first line alone") << QStringList { "x@y@example.com" } << "x@m.::";
    QTest::newRow("lines without candidates change nothing")
        << QStringList { "user@mail.example.com", "no address here", "", "a@@example.com" }
        << "user@mail.exa::a@mail.exa::";
    QTest::newRow("ASCII values kept into a non-ASCII line")
        << QStringList { "user@mail.example.com", "ü@x@example.com", "mailto::é@b.cd" }
        << "user@mail.exa::ü@m.exa::ü@m.exa::";
    QTest::newRow("non-ASCII values kept into an ASCII line") << QStringList {
        "jürgen@straße.dé", "x@y@example.com", "a@@example.com", "x@example.com/mailto:info x@y.z"
    } << "jürgen@straße.dé::x@m.dé::a@m.dé::info@m.dé::x@y.z::";
}

void TestScanRules::stateCarriesAcrossLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, found);

    scanstate state;
    EncodedText foundlist;
    for (const QString &line : lines)
        ::scanline(unitsOf(line), rules(u" ", u"::"), state, foundlist);
    QCOMPARE(fromUnits(foundlist.text()), found);

    // As the file scan does it: ASCII lines as bytes, the others decoded.
    scanstate mixedState;
    EncodedText mixedFound;
    for (const QString &line : lines) {
        if (isAsciiText(line))
            ::scanAsciiLine(bytesOf(line.toLatin1()), rules(u" ", u"::"), mixedState, mixedFound);
        else
            ::scanline(unitsOf(line), rules(u" ", u"::"), mixedState, mixedFound);
    }
    QCOMPARE(fromUnits(mixedFound.text()), found);
    QCOMPARE(mixedState, state);

    // As the scans do it: the lines read from one buffer, where the last values of an ASCII
    // line stay views of its bytes until the state is needed or the buffer changes. Buffers
    // of a few bytes change under nearly every line.
    const QByteArray bytes = lines.join(u'\n').toUtf8();
    for (const qsizetype bufferSize : { 1, 3, 16, 4096 }) {
        MemoryDevice device(bytesOf(bytes));
        LineReader reader(device, LineReader::ByteOrderMark::Keep, bufferSize);
        scanstate readState;
        FoundList readFound;
        const ScanTally tally = scanLines(reader, rules(u" ", u"::"), readState, readFound);
        QVERIFY(!tally.failed());
        QCOMPARE(fromUnits(readFound.text()), found);
        QCOMPARE(readState, state);
    }
}

void TestScanRules::asciiPathGivesWhatTheUnitPathGives_data()
{
    QTest::addColumn<QString>("splitText");

    // Every one-byte split text, those the rules give a meaning of their own ("@", ".", ":",
    // space) among them; the empty one, which leaves the trimmed line one token; and two
    // characters, which take the general split.
    for (int byte = 0; byte < 0x80; ++byte)
        QTest::addRow("split by byte 0x%02x", byte) << QString(QChar(byte));
    QTest::newRow("empty split text") << QString();
    for (const char *splitText : { "::", ". ", "@@", "xx", " @" })
        QTest::addRow("split by '%s'", splitText) << QString::fromLatin1(splitText);
}

// Random ASCII lines through the path that scans them as bytes, from bit masks of the tokens'
// blocks, and through the path that scans decoded 16-bit text: each line appends the same
// bytes and count, and leaves the same working values, which carry from line to line. The
// tokens run from 1 to 300 bytes, past the 128 bytes from which the byte path searches a
// token instead of classifying its blocks, and are made of the bytes the rules look for.
void TestScanRules::asciiPathGivesWhatTheUnitPathGives()
{
    QFETCH(QString, splitText);

    static const char *const pieces[] = { "a", "bc", "x", "0", ".", ".", "@", "@", ":",
        "mailto:", "mailto", "MAILTO:", " ", "  ", "\t", "-", "com", "user" };
    QRandomGenerator random(quint32(qHash(splitText)));
    const QByteArray splitBytes = splitText.toLatin1();
    // Each token draws on some of the pieces only, so that long runs without a ".", an "@", a
    // colon or the split text come up as often as short ones.
    const auto randomToken = [&random, &splitBytes] {
        QList<QByteArray> drawn { "a" };
        for (const char *piece : pieces) {
            if (random.bounded(2))
                drawn.append(piece);
        }
        if (random.bounded(2))
            drawn.append(splitBytes);
        const int length = random.bounded(1, 301);
        QByteArray token;
        while (token.size() < length)
            token += drawn.at(random.bounded(int(drawn.size())));
        return token.left(length);
    };

    const PreparedSettings settings = rules(splitText, u"|");
    scanstate asciiState;
    scanstate unitState;
    EncodedText asciiFound;
    EncodedText unitFound;
    // The byte path lends the state views of its lines, which stay here until it ends.
    QList<QByteArray> lines;
    AsciiLineScanner ascii(settings, asciiState, asciiFound);
    for (int lineNumber = 0; lineNumber < 60; ++lineNumber) {
        QByteArray line;
        for (int token = random.bounded(1, 6); token > 0; --token)
            line += randomToken() + (splitBytes.isEmpty() ? QByteArray(" ") : splitBytes);
        line.chop(random.bounded(2));
        lines.append(line);

        const std::ptrdiff_t asciiCount = ascii.scan(bytesOf(lines.last()));
        const std::ptrdiff_t unitCount
            = ::scanline(unitsOf(QString::fromLatin1(line)), settings, unitState, unitFound);
        const QByteArray what = "line " + QByteArray::number(lineNumber) + ": " + line;
        QVERIFY2(asciiCount == unitCount, what);
        QVERIFY2(asciiFound.bytes() == unitFound.bytes(), what);
        QVERIFY2(asciiState == unitState, what);
    }
    asciiState.keepLentValues();
    lines.clear();
    QCOMPARE(asciiState, unitState);
    // Lines cut at "@" or "." hold no candidate; any other split text leaves some, or the
    // comparison proves little.
    QCOMPARE(unitFound.isEmpty(), splitText == u"@" || splitText == u".");
}

void TestScanRules::separatorIsWrittenAsGiven()
{
    scanstate state;
    EncodedText foundlist;
    const QString line = QStringLiteral("a@example.com b@example.org");
    QCOMPARE(::scanline(unitsOf(line), rules(u" ", u""), state, foundlist), 2);
    QCOMPARE(fromUnits(foundlist.text()), QStringLiteral("a@example.comb@example.org"));

    EncodedText straightDown;
    ::scanline(unitsOf(line), rules(u" ", u"\r\n"), state, straightDown);
    QCOMPARE(fromBytes(straightDown.bytes()), QByteArray("a@example.com\r\nb@example.org\r\n"));
}

void TestScanRules::nonAsciiTextIsKeptAndCountedInUnits()
{
    scanstate state;
    EncodedText foundlist;
    // Three 16-bit units of the second label are kept: "ü", "ß" and the high half of the
    // surrogate pair, which cannot be written on its own and becomes U+FFFD.
    const QString line = QStringLiteral("jürgen@straße.üß😀x.de");
    QCOMPARE(::scanline(unitsOf(line), rules(u" ", u"::"), state, foundlist), 1);
    QCOMPARE(fromUnits(foundlist.text()), QStringLiteral("jürgen@straße.üß\uFFFD::"));
    QCOMPARE(state.suffix.size(), 3);
}

QTEST_APPLESS_MAIN(TestScanRules)
#include "tst_scanrules.moc"
