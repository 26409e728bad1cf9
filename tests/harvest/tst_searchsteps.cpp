#include "rules/scanrules.h"
#include "rules/searchsteps.h"
#include "rules/wholeaddress.h"
#include "text/encodedtext.h"

#include <QTest>

#include <algorithm>
#include <cstdint>

#include "qtconversions.h"

// The rules look at each unit of a line a fixed number of times, whatever the line: the steps
// their searches take (rules/searchsteps.h) stay within a fixed multiple of the line's length
// and of what the scan appends, for lines shaped to make a search look at the same units again.
// Steps, not time: a slow machine cannot fail this, nor a fast one hide a search that grows
// with the square of the line.

namespace {

// The steps allowed for each unit of a line and each byte appended. Shaping a token reads
// blocks of 16 bytes, which on tokens of one or two bytes is up to 16 steps a byte; the other
// searches add a few more.
constexpr double stepsPerUnit = 40;
// The line lengths tried, each four times the one before: a search that looks at the rest of
// the line once per token costs a thousand steps a byte at the largest, for the tokens below.
constexpr int lengths[] = { 4 << 10, 16 << 10, 64 << 10, 256 << 10 };

ScanSettings settingsFor(const QString &splitText, AddressForm form)
{
    ScanSettings settings;
    settings.splitText = splitText.toStdU16String();
    settings.separator = u"|";
    settings.addressForm = form;
    return settings;
}

// `head`, then `token` over and over up to `length` bytes in all, then `tail`.
QByteArray lineOf(
    const QByteArray &head, const QByteArray &token, const QByteArray &tail, qsizetype length)
{
    QByteArray line = head;
    line.reserve(length + token.size());
    while (line.size() + tail.size() < length)
        line += token;
    line.truncate(std::max(head.size(), length - tail.size()));
    return line + tail;
}

// The steps one scan of `line` takes and the bytes it appends, on the path named by `path`:
// "bytes" (the ASCII path), "units" (the line decoded to 16-bit text) or "whole" (the
// whole-address rules).
struct Cost
{
    std::uint64_t steps = 0;
    std::size_t appended = 0;
};

Cost scanCost(const QByteArray &line, const QString &splitText, const QString &path)
{
    const bool whole = path == QLatin1String("whole");
    const PreparedSettings settings(
        settingsFor(splitText, whole ? AddressForm::Whole : AddressForm::Shortened));
    scanstate state;
    EncodedText found;
    searchsteps::reset();
    if (whole) {
        WholeAddressScanner(settings, found).scan(bytesOf(line));
    } else if (path == QLatin1String("bytes")) {
        scanAsciiLine(bytesOf(line), settings, state, found);
    } else {
        const QString units = QString::fromLatin1(line);
        scanline(unitsOf(units), settings, state, found);
    }
    return { searchsteps::taken(), std::size_t(found.size()) };
}

} // namespace

class TestSearchSteps : public QObject
{
    Q_OBJECT

private slots:
    void stepsStayLinear_data();
    void stepsStayLinear();
};

void TestSearchSteps::stepsStayLinear_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("splitText");

    const QString space = QStringLiteral(" ");
    const QByteArray longToken = "a@" + QByteArray(127, 'b') + ' ';
    QTest::newRow("long tokens, the only dot at the end")
        << QByteArray() << longToken << QByteArray(" .") << space;
    QTest::newRow("long tokens, a dot every 64 KiB")
        << QByteArray() << QByteArray(longToken).repeated(500) + ". " << QByteArray() << space;
    QTest::newRow("one long token, the only dot at the end")
        << QByteArray("a@") << QByteArray("b") << QByteArray(".") << space;
    QTest::newRow("tokens of @") << QByteArray() << QByteArray("@ ") << QByteArray(" .") << space;
    QTest::newRow("tokens of .") << QByteArray("a@ ") << QByteArray(". ") << QByteArray() << space;
    QTest::newRow("tokens of mailto:")
        << QByteArray("a@ ") << QByteArray("mailto: ") << QByteArray(" .") << space;
    QTest::newRow("mailto tokens that keep the domain part")
        << QByteArray("a@b.") + QByteArray(1000, 'c') + ' ' << QByteArray("@.mailto: ")
        << QByteArray() << space;
    QTest::newRow("runs of @.") << QByteArray() << QByteArray("@.") << QByteArray() << space;
    QTest::newRow("@ and . tokens") << QByteArray() << QByteArray("@ . ") << QByteArray() << space;
    QTest::newRow("tokens of 4 KiB, the dot near the end")
        << QByteArray() << "a@" + QByteArray(4090, 'b') + ".cc " << QByteArray() << space;
    QTest::newRow("split text of 127 a and a b over a")
        << QByteArray("x@ ") << QByteArray("a") << QByteArray() << QString(127, u'a') + u'b';
    QTest::newRow("split text of 1000 a and a b over a")
        << QByteArray("x@ ") << QByteArray("a") << QByteArray() << QString(1000, u'a') + u'b';
    QTest::newRow("split text that overlaps itself")
        << QByteArray("x@y.z ") << QByteArray("ab") << QByteArray() << QStringLiteral("ababac");
    QTest::newRow("split text of several units between long tokens")
        << QByteArray() << longToken + "--" << QByteArray(" .") << QStringLiteral("--");
}

void TestSearchSteps::stepsStayLinear()
{
    if (!searchsteps::counted)
        QSKIP("this build does not count steps (SKERROW_COUNT_STEPS)");
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, tail);
    QFETCH(QString, splitText);

    for (const QString &path :
        { QStringLiteral("bytes"), QStringLiteral("units"), QStringLiteral("whole") }) {
        for (const int length : lengths) {
            const QByteArray line = lineOf(head, token, tail, length);
            const Cost cost = scanCost(line, splitText, path);
            const double allowed = stepsPerUnit * double(line.size() + cost.appended + 1);
            if (double(cost.steps) > allowed) {
                QFAIL(qPrintable(QStringLiteral("%1 path, %2 bytes: %3 steps for %4 appended, "
                                                "more than %5 a byte")
                                     .arg(path)
                                     .arg(line.size())
                                     .arg(cost.steps)
                                     .arg(cost.appended)
                                     .arg(stepsPerUnit)));
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestSearchSteps)
#include "tst_searchsteps.moc"
