// The values the rules work with and hand on: WorkingText (ASCII bytes or 16-bit units in one
// storage), EncodedText (addresses as the bytes they will be written as) and FoundList (the
// sink that collects a whole scan).

#include "sink/foundlist.h"
#include "text/encodedtext.h"
#include "text/workingtext.h"

#include <QTest>

#include "qtconversions.h"

#include <string>
#include <string_view>
#include <utility>

using Kind = WorkingText::Kind;
// addColumn<Kind>() and QFETCH(Kind, ...) carry the kind through a QVariant, which needs it
// declared as a meta type. The macro specialises a template of Qt's, so it has to stay outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(Kind)

namespace {

// What a value holds, as the kind visit() handed it out as and the text.
struct Seen
{
    // Taken from the branch visit() ran, not from kind(), so that CHECK_HOLDS can hold the two
    // against each other.
    Kind kind;
    QString text;
};

Seen seen(const WorkingText &value)
{
    // The lambda is instantiated once per view type. `if constexpr` drops the other branch, which
    // would not compile: fromLatin1() takes no 16-bit units. Whatever is not a std::string_view
    // counts as Utf16.
    return value.visit([](auto text) {
        if constexpr (std::is_same_v<decltype(text), std::string_view>)
            return Seen { Kind::Ascii, QString::fromLatin1(text.data(), qsizetype(text.size())) };
        else
            return Seen { Kind::Utf16, fromUnits(text) };
    });
}

// A value of `kind` holding `text` (ASCII text for Kind::Ascii).
WorkingText workingText(Kind kind, const QString &text)
{
    WorkingText value;
    if (kind == Kind::Ascii) {
        // Characters beyond Latin-1 would be lost here, so the table rows must give plain ASCII
        // text with Kind::Ascii. The view below points into `bytes`, which is gone when the branch
        // ends, while the value is returned and read later.
        const QByteArray bytes = text.toLatin1();
        value.assign(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } else {
        value.assign(unitsOf(text));
    }
    return value;
}

// A macro and not a function, because a failing QCOMPARE returns from the function it stands in:
// here that ends the test itself and reports the test's line. `value` is evaluated several times,
// so pass a plain variable, not a call. Sizes are counted in units of the held kind, which equals
// QString's size for both: "ü😀" is 3, as the emoji takes a surrogate pair.
#define CHECK_HOLDS(value, expectedKind, expectedText)                                             \
    do {                                                                                           \
        const Seen held = seen(value);                                                             \
        QCOMPARE(held.kind, expectedKind);                                                         \
        QCOMPARE((value).kind(), expectedKind);                                                    \
        QCOMPARE(held.text, expectedText);                                                         \
        QCOMPARE((value).size(), qsizetype(QString(expectedText).size()));                         \
        QCOMPARE((value).isEmpty(), QString(expectedText).isEmpty());                              \
        QCOMPARE(fromUnits((value).toUnits()), expectedText);                                      \
    } while (false)

// 49 characters, so 49 bytes as ASCII.
const QString longAscii = QStringLiteral("a-value-longer-than-the-first-storage@example.com");
// 46 units, with the emoji counting as two. It mixes units below 0x100 with a surrogate pair, so a
// value cut down to bytes would not compare equal.
const QString longUnits = QStringLiteral("jürgen.straße.😀-longer-than-the-first-storage");

} // namespace

// Qt Test runs each private slot as a test. A slot with a `_data` twin runs once for every row the
// twin adds, while the last three have no table and run once. The tests share no state, so they
// can run alone or in any order.
class TestTextValues : public QObject
{
    Q_OBJECT

private slots:
    void assignHandsOutTheKindGiven_data();
    void assignHandsOutTheKindGiven();
    void assignJoined_data();
    void assignJoined();
    void copiesAreIndependent_data();
    void copiesAreIndependent();
    void movedFromValueIsEmptyAndUsable_data();
    void movedFromValueIsEmptyAndUsable();
    void equalityIgnoresTheKind_data();
    void equalityIgnoresTheKind();

    void encodedTextAppendsEachKind();
    void movedFromEncodedTextIsEmptyAndUsable();
    void foundListCountsWhatItTakes();
};

void TestTextValues::assignHandsOutTheKindGiven_data()
{
    // Column names and types must match the QFETCH lines of the test, which looks them up by name
    // at run time.
    QTest::addColumn<Kind>("firstKind");
    QTest::addColumn<QString>("first");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("text");

    // Each value replaces one assigned before it, so that the storage is reused, outgrown, or
    // changes kind.
    const QString none;
    QTest::newRow("empty ASCII") << Kind::Ascii << none << Kind::Ascii << QString();
    QTest::newRow("empty 16-bit") << Kind::Ascii << none << Kind::Utf16 << QString();
    QTest::newRow("ASCII") << Kind::Ascii << none << Kind::Ascii << "user@example.com";
    // A plain literal streamed into a row becomes a QString decoded from UTF-8, so this source has
    // to be compiled with UTF-8 literals.
    QTest::newRow("16-bit") << Kind::Ascii << none << Kind::Utf16 << "jürgen@straße.de";
    QTest::newRow("16-bit after ASCII") << Kind::Ascii << longAscii << Kind::Utf16 << "ü";
    QTest::newRow("ASCII after 16-bit") << Kind::Utf16 << longUnits << Kind::Ascii << "abc";
    QTest::newRow("ASCII outgrowing ASCII") << Kind::Ascii << "ab" << Kind::Ascii << longAscii;
    QTest::newRow("16-bit outgrowing ASCII") << Kind::Ascii << "ab" << Kind::Utf16 << longUnits;
    // 33 bytes fill sixteen and a half 16-bit units, so a size kept in whole units would come out
    // wrong.
    QTest::newRow("ASCII of odd length in 16-bit storage")
        << Kind::Utf16 << longUnits << Kind::Ascii << longAscii.left(33);
    // The kind follows the assign() overload used, not the characters: "plain" given as units
    // stays Utf16.
    QTest::newRow("ASCII held as 16-bit") << Kind::Ascii << none << Kind::Utf16 << "plain";
}

void TestTextValues::assignHandsOutTheKindGiven()
{
    QFETCH(Kind, firstKind);
    QFETCH(QString, first);
    QFETCH(Kind, kind);
    QFETCH(QString, text);

    WorkingText value = workingText(firstKind, first);
    CHECK_HOLDS(value, firstKind, first);
    // Assigns from a temporary, so the move assignment replaces a value already known to hold
    // `first`.
    value = workingText(kind, text);
    CHECK_HOLDS(value, kind, text);
    // Assigned in place, without a temporary.
    WorkingText inPlace = workingText(firstKind, first);
    // Here assign() itself meets the storage and kind left by `first`, which the move above may
    // bypass.
    if (kind == Kind::Ascii) {
        const QByteArray bytes = text.toLatin1();
        inPlace.assign(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } else {
        inPlace.assign(unitsOf(text));
    }
    CHECK_HOLDS(inPlace, kind, text);
}

void TestTextValues::assignJoined_data()
{
    QTest::addColumn<Kind>("firstKind");
    QTest::addColumn<QString>("first");
    QTest::addColumn<Kind>("lastKind");
    QTest::addColumn<QString>("last");
    QTest::addColumn<Kind>("kind"); // of the joined value

    QTest::newRow("ASCII . ASCII: stays bytes")
        << Kind::Ascii << "mail" << Kind::Ascii << "exa" << Kind::Ascii;
    QTest::newRow("ASCII . 16-bit") << Kind::Ascii << "mail" << Kind::Utf16 << "dé" << Kind::Utf16;
    QTest::newRow("16-bit . ASCII")
        << Kind::Utf16 << "straße" << Kind::Ascii << "de" << Kind::Utf16;
    QTest::newRow("16-bit . 16-bit")
        << Kind::Utf16 << "straße" << Kind::Utf16 << "😀" << Kind::Utf16;
    // One 16-bit part is enough to make the result 16-bit, even though "mail.exa" would fit in
    // bytes.
    QTest::newRow("ASCII text as 16-bit . ASCII")
        << Kind::Utf16 << "mail" << Kind::Ascii << "exa" << Kind::Utf16;
    // The separator is written even between empty parts: the joined value is ".", of size 1.
    QTest::newRow("empty . empty") << Kind::Ascii << "" << Kind::Ascii << "" << Kind::Ascii;
    QTest::newRow("empty 16-bit . empty") << Kind::Utf16 << "" << Kind::Ascii << "" << Kind::Utf16;
    QTest::newRow("long ASCII . long 16-bit")
        << Kind::Ascii << longAscii << Kind::Utf16 << longUnits << Kind::Utf16;
    QTest::newRow("long ASCII . long ASCII")
        << Kind::Ascii << longAscii << Kind::Ascii << longAscii << Kind::Ascii;
}

// The domain is joined from the first label, "." and the suffix; it stays bytes only when
// both parts are bytes.
void TestTextValues::assignJoined()
{
    QFETCH(Kind, firstKind);
    QFETCH(QString, first);
    QFETCH(Kind, lastKind);
    QFETCH(QString, last);
    QFETCH(Kind, kind);

    const WorkingText suffix = workingText(lastKind, last);
    // The expected text is joined by QString, independently of the code under test.
    const QString joined = first + u'.' + last;
    // Into a fresh value, and into one that held something longer of the other kind.
    for (const bool reused : { false, true }) {
        // The reused value starts with 92 units when bytes are expected, or with 98 bytes when
        // units are, so leftovers of the old text or kind would show in the checks.
        WorkingText domain;
        if (reused)
            domain = workingText(kind == Kind::Ascii ? Kind::Utf16 : Kind::Ascii,
                kind == Kind::Ascii ? longUnits + longUnits : longAscii + longAscii);
        if (firstKind == Kind::Ascii) {
            const QByteArray bytes = first.toLatin1();
            domain.assignJoined(
                std::string_view(bytes.constData(), std::size_t(bytes.size())), '.', suffix);
        } else {
            domain.assignJoined(unitsOf(first), '.', suffix);
        }
        CHECK_HOLDS(domain, kind, joined);
        // Joining only reads the suffix: it must keep its kind and text, and the second round of
        // the loop uses it again.
        CHECK_HOLDS(suffix, lastKind, last);
    }
}

void TestTextValues::copiesAreIndependent_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("text");

    QTest::newRow("ASCII") << Kind::Ascii << longAscii;
    QTest::newRow("16-bit") << Kind::Utf16 << longUnits;
    QTest::newRow("empty") << Kind::Ascii << QString();
}

void TestTextValues::copiesAreIndependent()
{
    QFETCH(Kind, kind);
    QFETCH(QString, text);

    const WorkingText original = workingText(kind, text);
    WorkingText constructed(original);
    CHECK_HOLDS(constructed, kind, text);
    // For the ASCII and empty rows this also makes the copy assignment change the target's kind.
    WorkingText assigned = workingText(Kind::Utf16, QStringLiteral("was here before"));
    assigned = original;
    CHECK_HOLDS(assigned, kind, text);

    // If a copy shared its storage with the original, overwriting the copy would show in
    // `original`.
    constructed.assign(std::string_view("changed"));
    assigned.assign(std::u16string_view(u"changed too"));
    CHECK_HOLDS(original, kind, text);

    WorkingText self = workingText(kind, text);
    // The reference gives a copy assignment onto itself without a literal `self = self`, which
    // compilers warn about. An assignment that dropped its old storage before reading the source
    // would lose the text here.
    const WorkingText &sameValue = self;
    self = sameValue;
    CHECK_HOLDS(self, kind, text);
}

void TestTextValues::movedFromValueIsEmptyAndUsable_data()
{
    // Rows go to the test whose data slot is running, so calling the other slot fills this test's
    // table with the same three rows.
    copiesAreIndependent_data();
}

void TestTextValues::movedFromValueIsEmptyAndUsable()
{
    QFETCH(Kind, kind);
    QFETCH(QString, text);

    WorkingText source = workingText(kind, text);
    WorkingText constructed(std::move(source));
    CHECK_HOLDS(constructed, kind, text);
    // The standard library leaves a moved-from string unspecified. WorkingText is held to more: it
    // must be empty, and ready for use.
    QVERIFY(source.isEmpty());
    QCOMPARE(source.size(), 0);
    // Only the text is compared: which kind a moved-from value reports is left open.
    QCOMPARE(seen(source).text, QString());
    // Usable as a new value: assigned, copied, joined and moved again.
    source.assign(std::u16string_view(u"é@x"));
    CHECK_HOLDS(source, Kind::Utf16, QStringLiteral("é@x"));

    WorkingText assigned = workingText(Kind::Ascii, longAscii);
    assigned = std::move(constructed);
    CHECK_HOLDS(assigned, kind, text);
    QVERIFY(constructed.isEmpty());
    QCOMPARE(seen(constructed).text, QString());
    constructed = source;
    CHECK_HOLDS(constructed, Kind::Utf16, QStringLiteral("é@x"));
    WorkingText emptied = workingText(kind, text);
    WorkingText taker(std::move(emptied));
    // "a" is bytes, so the result takes the kind of `taker`, which now holds the moved text. The
    // empty row gives "a." as ASCII.
    emptied.assignJoined(std::string_view("a"), '.', taker);
    CHECK_HOLDS(emptied, kind, QStringLiteral("a.") + text);

    // Moved onto itself, a value keeps what it held.
    WorkingText &same = assigned;
    // A move that takes the source's storage and then resets the source would leave this value
    // empty. The reference avoids the compiler warning for a literal self-move.
    assigned = std::move(same);
    CHECK_HOLDS(assigned, kind, text);
}

void TestTextValues::equalityIgnoresTheKind_data()
{
    QTest::addColumn<Kind>("leftKind");
    QTest::addColumn<QString>("left");
    QTest::addColumn<Kind>("rightKind");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same ASCII") << Kind::Ascii << "abc" << Kind::Ascii << "abc" << true;
    QTest::newRow("ASCII and the same as 16-bit")
        << Kind::Ascii << "abc" << Kind::Utf16 << "abc" << true;
    QTest::newRow("16-bit and the same as ASCII")
        << Kind::Utf16 << "abc" << Kind::Ascii << "abc" << true;
    QTest::newRow("same 16-bit") << Kind::Utf16 << "ü😀" << Kind::Utf16 << "ü😀" << true;
    QTest::newRow("empty of both kinds") << Kind::Ascii << "" << Kind::Utf16 << "" << true;
    QTest::newRow("different ASCII") << Kind::Ascii << "abc" << Kind::Ascii << "abd" << false;
    QTest::newRow("different across kinds")
        << Kind::Ascii << "abc" << Kind::Utf16 << "abd" << false;
    // The shorter text matches as far as it goes, so the sizes have to decide.
    QTest::newRow("prefix") << Kind::Ascii << "ab" << Kind::Utf16 << "abc" << false;
    QTest::newRow("ASCII prefix") << Kind::Ascii << "abc" << Kind::Ascii << "ab" << false;
    QTest::newRow("empty and not") << Kind::Utf16 << "" << Kind::Ascii << "a" << false;
}

void TestTextValues::equalityIgnoresTheKind()
{
    QFETCH(Kind, leftKind);
    QFETCH(QString, left);
    QFETCH(Kind, rightKind);
    QFETCH(QString, right);
    QFETCH(bool, equal);

    const WorkingText a = workingText(leftKind, left);
    const WorkingText b = workingText(rightKind, right);
    // Compared both ways round, since a mixed pair reaches the operator with its kinds swapped.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
}

void TestTextValues::encodedTextAppendsEachKind()
{
    EncodedText text;
    QVERIFY(text.isEmpty());
    QCOMPARE(text.size(), 0);
    text.append(std::string_view("a@b.cd"));
    text.append(std::string_view("::"));
    // A default view has a null data pointer and size 0, and must add nothing.
    text.append(std::string_view());
    text.append(std::u16string_view(u"jürgen@straße.de"));
    // Half a surrogate pair has no UTF-8 form: it is written as U+FFFD.
    text.append(std::u16string_view(u"\xd83d|"));
    text.append(workingText(Kind::Ascii, QStringLiteral("x@y.z")));
    text.append(workingText(Kind::Utf16, QStringLiteral("😀")));
    // The literal is split after \x9f because a hex escape takes every hex digit that follows, and
    // the "e" of "e.de" is one.
    const QByteArray expected = "a@b.cd::j\xc3\xbcrgen@stra\xc3\x9f"
                                "e.de\xef\xbf\xbd|x@y.z\xf0\x9f\x98\x80";
    QCOMPARE(fromBytes(text.bytes()), expected);
    // The size counts UTF-8 bytes, not characters: 39 here, with ü and ß taking two each, U+FFFD
    // three and the emoji four.
    QCOMPARE(text.size(), expected.size());
    QVERIFY(!text.isEmpty());
    QCOMPARE(fromUnits(text.text()), QString::fromUtf8(expected));

    // Cleared, it is empty and takes more as before.
    text.clear();
    QVERIFY(text.isEmpty());
    QCOMPARE(text.bytes().size(), 0);
    text.append(std::string_view("again"));
    QCOMPARE(fromBytes(text.bytes()), QByteArray("again"));

    // More than the first storage holds.
    EncodedText large;
    QByteArray all;
    for (int i = 0; i < 1000; ++i) {
        // Pieces are 22 to 24 bytes long, 23890 in all, so the storage has to grow while it holds
        // text, and earlier pieces must survive that.
        const QByteArray piece = "someone" + QByteArray::number(i) + "@example.com::";
        large.append(bytesOf(piece));
        all += piece;
    }
    QCOMPARE(fromBytes(large.bytes()), all);
}

void TestTextValues::movedFromEncodedTextIsEmptyAndUsable()
{
    EncodedText source;
    source.append(std::string_view("a@b.cd::"));
    EncodedText constructed(std::move(source));
    QCOMPARE(fromBytes(constructed.bytes()), QByteArray("a@b.cd::"));
    QCOMPARE(source.size(), 0);
    QVERIFY(source.isEmpty());
    QCOMPARE(source.bytes().size(), 0);
    source.append(std::u16string_view(u"é@f.gh::"));
    QCOMPARE(fromBytes(source.bytes()), QByteArray("\xc3\xa9@f.gh::"));

    EncodedText assigned;
    assigned.append(std::string_view("held before"));
    // The target already holds text, which the move must replace and not append to.
    assigned = std::move(source);
    QCOMPARE(fromBytes(assigned.bytes()), QByteArray("\xc3\xa9@f.gh::"));
    QCOMPARE(source.size(), 0);
    QVERIFY(source.isEmpty());
    QCOMPARE(source.bytes().size(), 0);
    // Were the storage still shared after the move, this append would write over the text
    // `assigned` took.
    source.append(std::string_view("x@y.z::"));
    QCOMPARE(fromBytes(source.bytes()), QByteArray("x@y.z::"));
    // The text moved away is not touched by what the moved-from one takes.
    QCOMPARE(fromBytes(assigned.bytes()), QByteArray("\xc3\xa9@f.gh::"));
    QCOMPARE(fromBytes(constructed.bytes()), QByteArray("a@b.cd::"));
}

void TestTextValues::foundListCountsWhatItTakes()
{
    FoundList found;
    QVERIFY(found.isEmpty());
    QCOMPARE(found.count(), 0);
    QCOMPARE(found.bytes().size(), 0);

    // Filled through the base class reference, while the results are read from the FoundList
    // itself.
    AddressSink &sink = found;
    sink.take("a@b.cd::", 1);
    // One call can bring several addresses, and a repeated one is kept and counted: 1 + 3 + 1
    // gives the 5 expected below.
    sink.take("e@f.gh::e@f.gh::i@j.kl::", 3);
    sink.take("j\xc3\xbcrgen@stra\xc3\x9f"
              "e.de::",
        1);
    QVERIFY(!found.isEmpty());
    QCOMPARE(found.count(), 5);
    const QByteArray expected = "a@b.cd::e@f.gh::e@f.gh::i@j.kl::j\xc3\xbcrgen@stra\xc3\x9f"
                                "e.de::";
    QCOMPARE(fromBytes(found.bytes()), expected);
    QCOMPARE(fromUnits(found.text()), QString::fromUtf8(expected));
}

// Runs the tests without creating an application object, as nothing here needs an event loop. The
// moc output is included after it because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_APPLESS_MAIN(TestTextValues)
#include "tst_textvalues.moc"
