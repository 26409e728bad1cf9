// skerrow-scan's options, records, names, counts and exit statuses, its output as a reader
// sees it while the input is still coming, and its manual page. Inputs and standard streams
// that fail, and folder trees, are in tst_scanfaults.

#include "filescan.h"
#include "harvestfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "programrun.h"
#include "qtconversions.h"
#include "testfiles.h"
#include "utf16text.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

class TestSkerrowScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scans_data();
    void scans();
    void exitStatus_data();
    void exitStatus();
    void sameRecordAsTheWindow_data();
    void sameRecordAsTheWindow();
    void wholeAddressesWhicheverWayTheFileIsRead_data();
    void wholeAddressesWhicheverWayTheFileIsRead();
    void utf16ByItsMarkInEveryMode_data();
    void utf16ByItsMarkInEveryMode();
    void encodingValues_data();
    void encodingValues();
    void readerSeesEachLineBeforeTheInputEnds_data();
    void readerSeesEachLineBeforeTheInputEnds();
    void helpAndVersion();
    void manualPageNamesEveryOption();

private:
    Run run(
        const QStringList &arguments, const QByteArray &input = {}, const QString &outputFile = {});
    QTemporaryDir m_folder;
};

namespace {

// 9.4 MiB whose first line holds, past half a MiB, ".@", 200 letters, ".cd." and a long run
// of letters: a token far longer than the blocks the scan classifies one by one, with a "."
// after its "@" that is no part of it when lines are cut at ".". Large enough to be scanned in
// chunks on several threads.
QByteArray longTokensText()
{
    QByteArray text = QByteArray(512 * 1024 - 100, 'x') + ".@" + QByteArray(200, 'b') + ".cd."
        + QByteArray(100'000, 'z') + '\n';
    text += (QByteArray(1023, 'z') + '\n').repeated(9216);
    return text;
}

} // namespace

Run TestSkerrowScan::run(
    const QStringList &arguments, const QByteArray &input, const QString &outputFile)
{
    return runProgram(
        QStringLiteral(SKERROW_SCAN_PATH), arguments, input, m_folder.path(), outputFile);
}

void TestSkerrowScan::initTestCase()
{
    QVERIFY(m_folder.isValid());
    const QList<std::pair<const char *, QByteArray>> fixtures = {
        { "two.txt", "Contact: user@example.com, info@example.org\r\n" },
        { "lf.txt", "a@example.com\nb@example.org\n" },
        { "none.txt", "nothing to see here\r\n" },
        { "semicolons.txt", "x@example.com;;y@mail.example.net;\r\n" },
        { "marked.txt",
            "\xef\xbb\xbf"
            "m@n.op" },
    };
    for (const auto &[name, content] : fixtures)
        QVERIFY(writeFile(m_folder.filePath(QLatin1String(name)), content));
    QVERIFY(writeFile(m_folder.filePath(QStringLiteral("long-tokens.txt")), longTokensText()));
}

void TestSkerrowScan::scans_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("one record per file, in order")
        << QStringList { "two.txt", "none.txt", "lf.txt" } << QByteArray()
        << QByteArray("user@example.com::info@example.org::\r\n"
                      "a@example.com::b@example.org::\r\n")
        << 0;
    QTest::newRow("nothing found")
        << QStringList { "none.txt" } << QByteArray() << QByteArray() << 1;
    QTest::newRow("standard input without FILE")
        << QStringList {} << QByteArray("mailto:info@example.com\r\n")
        << QByteArray("info@example.com::\r\n") << 0;
    QTest::newRow("dash is standard input, among files")
        << QStringList { "lf.txt", "-" } << QByteArray("z@q.rs")
        << QByteArray("a@example.com::b@example.org::\r\nz@q.rs::\r\n") << 0;
    QTest::newRow("split-by and separator")
        << QStringList { "--split-by", ";", "--separator", ", ", "semicolons.txt" } << QByteArray()
        << QByteArray("x@example.com, y@mail.exa, \r\n") << 0;
    QTest::newRow("empty separator") << QStringList { "--separator", "", "lf.txt" } << QByteArray()
                                     << QByteArray("a@example.comb@example.org\r\n") << 0;
    QTest::newRow("straight down")
        << QStringList { "--straight-down", "two.txt" } << QByteArray()
        << QByteArray("user@example.com\r\ninfo@example.org\r\n\r\n") << 0;
    QTest::newRow("-H: each record after its name; none for a scan without address")
        << QStringList { "-H", "two.txt", "none.txt", "-" } << QByteArray("z@q.rs")
        << QByteArray("two.txt:user@example.com::info@example.org::\r\n"
                      "(standard input):z@q.rs::\r\n")
        << 0;
    QTest::newRow("-c: every scan's count on a line, 0 included, named for several")
        << QStringList { "-c", "two.txt", "none.txt", "-" } << QByteArray("z@q.rs")
        << QByteArray("two.txt:2\nnone.txt:0\n(standard input):1\n") << 0;
    QTest::newRow("-ch: bare counts") << QStringList { "-ch", "two.txt", "none.txt", "-" }
                                      << QByteArray("z@q.rs") << QByteArray("2\n0\n1\n") << 0;
    QTest::newRow("-c finding nothing")
        << QStringList { "--count", "none.txt" } << QByteArray() << QByteArray("0\n") << 1;
    QTest::newRow("-c with names")
        << QStringList { "-cH", "lf.txt", "none.txt", "-" } << QByteArray()
        << QByteArray("lf.txt:2\nnone.txt:0\n(standard input):0\n") << 0;
    QTest::newRow("--no-filename after -H hides names")
        << QStringList { "--with-filename", "--no-filename", "lf.txt" } << QByteArray()
        << QByteArray("a@example.com::b@example.org::\r\n") << 0;
    QTest::newRow("-H after --no-filename shows them")
        << QStringList { "--no-filename", "-H", "lf.txt" } << QByteArray()
        << QByteArray("lf.txt:a@example.com::b@example.org::\r\n") << 0;
    // A byte-order mark is dropped at the first byte of an input and nowhere else; U+FEFF is
    // otherwise a character like any other, also as the split text.
    QTest::newRow("byte-order mark on standard input") << QStringList {}
                                                       << QByteArray("\xef\xbb\xbf"
                                                                     "a@b.cd\r\nu@x.\xef\xbb\xbf"
                                                                     "abc\r\n")
                                                       << QByteArray("a@b.cd::u@x.\xef\xbb\xbf"
                                                                     "ab::\r\n")
                                                       << 0;
    QTest::newRow("byte-order mark of each file")
        << QStringList { "marked.txt", "-", "marked.txt" }
        << QByteArray("\xef\xbb\xbf"
                      "q@r.st")
        << QByteArray("m@n.op::\r\nq@r.st::\r\nm@n.op::\r\n") << 0;
    // Cut at ".", no token holds a "." after its "@", however long it is.
    QTest::newRow("split by dot: token of 128 bytes up to the dot") << QStringList { "--split-by",
        "." } << "@" + QByteArray(127, '0') + ".\n" << QByteArray() << 1;
    QTest::newRow("split by dot: long token, then a domain")
        << QStringList { "--split-by", "." }
        << "see user@" + QByteArray(130, '0') + ".example.com\n"
        << QByteArray() << 1;
    QTest::newRow("split by dot: long tokens of a file scanned in chunks")
        << QStringList { "--split-by", ".", "long-tokens.txt" } << QByteArray() << QByteArray()
        << 1;
    QTest::newRow("split by dot: long tokens on standard input")
        << QStringList { "--split-by", "." } << longTokensText() << QByteArray() << 1;
    // --whole: each address as it stands, through every output mode of today.
    QTest::newRow("whole: records")
        << QStringList { "--whole", "two.txt", "semicolons.txt" } << QByteArray()
        << QByteArray("user@example.com::info@example.org::\r\n"
                      "x@example.com::y@mail.example.net::\r\n")
        << 0;
    QTest::newRow("whole: the cases the shortened form cuts")
        << QStringList { "--whole" }
        << QByteArray("bob@mail.example.org x@example.info dave@example.co.uk\r\n"
                      "(alice@example.com) a@x.org;b@y.net\n")
        << QByteArray("bob@mail.example.org::x@example.info::dave@example.co.uk::"
                      "alice@example.com::a@x.org::b@y.net::\r\n")
        << 0;
    QTest::newRow("whole: separator, straight down")
        << QStringList { "--whole", "--straight-down" }
        << QByteArray("<a href=\"mailto:info@example.com\">x@y</a> z@q.rs.")
        << QByteArray("info@example.com\r\nz@q.rs\r\n\r\n") << 0;
    QTest::newRow("whole: separator given")
        << QStringList { "--whole", "--separator", ", ", "lf.txt" } << QByteArray()
        << QByteArray("a@example.com, b@example.org, \r\n") << 0;
    QTest::newRow("whole: -c with names")
        << QStringList { "--whole", "-cH", "semicolons.txt", "none.txt", "-" }
        << QByteArray("a@b.c@d.e a@@b.c")
        << QByteArray("semicolons.txt:2\nnone.txt:0\n(standard input):1\n") << 0;
    QTest::newRow("whole: -H and --no-filename")
        << QStringList { "--whole", "-H", "--no-filename", "lf.txt", "-H", "marked.txt" }
        << QByteArray()
        << QByteArray("lf.txt:a@example.com::b@example.org::\r\n"
                      "marked.txt:m@n.op::\r\n")
        << 0;
    QTest::newRow("whole: nothing found")
        << QStringList { "--whole" } << QByteArray("user@localhost a@.b.c\r\n") << QByteArray()
        << 1;
    QTest::newRow("split by U+FEFF") << QStringList { "--split-by", QStringLiteral("\uFEFF") }
                                     << QByteArray("a@b.c\xef\xbb\xbf"
                                                   "d@e.f")
                                     << QByteArray("a@b.c::d@e.f::\r\n") << 0;
}

void TestSkerrowScan::scans()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, out);
    QFETCH(int, exitCode);

    const Run result = run(arguments, input);
    QCOMPARE(result.out, out);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.err, QByteArray());
}

void TestSkerrowScan::exitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("complaint"); // the one line on standard error; "" for none
    QTest::addColumn<QByteArray>("out");

    const QByteArray two = "user@example.com::info@example.org::\r\n";
    QTest::newRow("found") << QStringList { "two.txt" } << 0 << QByteArray() << two;
    QTest::newRow("none found") << QStringList { "none.txt" } << 1 << QByteArray() << QByteArray();
    QTest::newRow("missing file, among files that find")
        << QStringList { "two.txt", "missing.txt" } << 2
        << QByteArray("skerrow-scan: missing.txt: No such file or directory") << two;
    QTest::newRow("empty file name: no warning of Qt's own")
        << QStringList { "" } << 2 << QByteArray("skerrow-scan: : No such file or directory")
        << QByteArray();
    QTest::newRow("folder without -r")
        << QStringList { "." } << 2 << QByteArray("skerrow-scan: .: Is a directory")
        << QByteArray();
    // A usage error is found before anything is scanned.
    QTest::newRow("unknown option")
        << QStringList { "two.txt", "--bogus" } << 2
        << QByteArray("skerrow-scan: Unknown option 'bogus'. (--help lists the options)")
        << QByteArray();
    QTest::newRow("Qt's own help option is none of ours")
        << QStringList { "--help-all" } << 2
        << QByteArray("skerrow-scan: Unknown option 'help-all'. (--help lists the options)")
        << QByteArray();
    QTest::newRow("missing value")
        << QStringList { "two.txt", "--split-by" } << 2
        << QByteArray("skerrow-scan: Missing value after '--split-by'. (--help lists the options)")
        << QByteArray();
    QTest::newRow("value for an option without one")
        << QStringList { "--count=3", "two.txt" } << 2
        << QByteArray("skerrow-scan: Unexpected value after '--count'. (--help lists the options)")
        << QByteArray();
    QTest::newRow("--whole with --split-by")
        << QStringList { "--whole", "--split-by", ";", "two.txt" } << 2
        << QByteArray("skerrow-scan: --whole finds addresses without cutting lines into tokens, "
                      "and --split-by cannot be given with it")
        << QByteArray();
    QTest::newRow("contradictory options")
        << QStringList { "--straight-down", "--separator", ";", "two.txt" } << 2
        << QByteArray("skerrow-scan: --straight-down ends each address with CR LF, and "
                      "--separator cannot be given with it")
        << QByteArray();
}

// grep's statuses: 0 found, 1 none, 2 for any error, usage errors included; every error is
// one line on standard error.
void TestSkerrowScan::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, complaint);
    QFETCH(QByteArray, out);

    const Run result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.err, complaint.isEmpty() ? QByteArray() : complaint + '\n');
    QCOMPARE(result.out, out);
}

namespace {

// Text whose lines end in CR LF, CR or LF, with addresses, borrowed parts, mailto: tokens,
// characters outside ASCII and lines without "@", as the window and the scanner meet it.
QByteArray mixedText(quint32 seed, qsizetype size)
{
    static const QList<QByteArray> pieces { "user@mail.example.com", "x@y@example.org", "@",
        "mailto:info@example.net", "caf\xc3\xa9@d\xc3\xa9j\xc3\xa0.fr", "plain words", "a.b@",
        "@example.co.uk", "\xef\xbb\xbf", ";", "  ", "\t", "n@m", ".x" };
    static const QList<QByteArray> lineEnds { "\r\n", "\r", "\n", " " };
    QRandomGenerator random(seed);
    QByteArray text;
    while (text.size() < size) {
        text += pieces.at(random.bounded(int(pieces.size())));
        text += lineEnds.at(random.bounded(int(lineEnds.size())));
    }
    return text;
}

} // namespace

void TestSkerrowScan::sameRecordAsTheWindow_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");

    QTest::newRow("mixed text, the window's start values")
        << mixedText(1, 64 * 1024) << QStringList();
    QTest::newRow("mixed text, split by ; with separator ,")
        << mixedText(2, 64 * 1024) << QStringList { "--split-by", ";", "--separator", "," };
    QTest::newRow("mixed text, empty split text and separator")
        << mixedText(3, 64 * 1024) << QStringList { "--split-by", "", "--separator", "" };
    // A small file whose record is more than the scan ahead holds (8 MiB): the writer scans it
    // again itself.
    QByteArray dense;
    for (int i = 0; dense.size() < 2 * 1024 * 1024; ++i)
        dense += "someone" + QByteArray::number(i) + "@example.com\r\n";
    QTest::newRow("a record too large to hold ahead")
        << dense << QStringList { "--separator", QString(100, u'=') };
    // From 8 MiB a file is scanned in chunks on every processor.
    QTest::newRow("a file scanned in chunks") << mixedText(4, 20 * 1024 * 1024) << QStringList();
    QTest::newRow("nothing found") << QByteArray("no address\r\n") << QStringList();
}

// Whichever way the scanner takes a file (through the writer as it reads, through the scan
// ahead of several files, line by line, from standard input), it writes the record that the
// window's file scan appends to the results file for it.
void TestSkerrowScan::sameRecordAsTheWindow()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);

    const QString file = m_folder.filePath(QStringLiteral("same.txt"));
    QVERIFY(writeFile(file, content));
    ScanSettings settings;
    if (const qsizetype at = options.indexOf(QStringLiteral("--split-by")); at >= 0)
        settings.splitText = unitsOf(options.at(at + 1));
    if (const qsizetype at = options.indexOf(QStringLiteral("--separator")); at >= 0)
        settings.separator = unitsOf(options.at(at + 1));
    QTemporaryDir results;
    QVERIFY(results.isValid());
    const ScanOutcome outcome = loadvariables(pathOf(file), settings, pathOf(results.path()));
    QVERIFY(outcome.status == ScanOutcome::Status::Saved
        || outcome.status == ScanOutcome::Status::NothingFound);
    const QByteArray record = outcome.status == ScanOutcome::Status::Saved
        ? readFile(QDir(results.path()).filePath(QLatin1String(resultsFileName)))
        : QByteArray();
    const int exitCode = record.isEmpty() ? 1 : 0;

    const QList<std::pair<const char *, QStringList>> ways {
        { "one file", options + QStringList { file } },
        { "after another file, scanned ahead",
            options + QStringList { QStringLiteral("none.txt"), file } },
        { "line by line", options + QStringList { QStringLiteral("--line-buffered"), file } },
    };
    for (const auto &[way, arguments] : ways) {
        const Run result = run(arguments);
        QVERIFY2(result.out == record, way);
        QVERIFY2(result.exitCode == exitCode, way);
    }
    const Run fromInput = run(options, content);
    QVERIFY2(fromInput.out == record, "standard input");
    QCOMPARE(fromInput.exitCode, exitCode);
}

void TestSkerrowScan::wholeAddressesWhicheverWayTheFileIsRead_data()
{
    QTest::addColumn<QStringList>("arguments"); // "FILE" stands for the file's path
    QTest::addColumn<bool>("fromInput"); // the file on standard input
    QTest::addColumn<bool>("oneProcessor"); // run under taskset -c 0

    const QStringList whole { QStringLiteral("--whole") };
    QTest::newRow("named, scanned in chunks") << whole + QStringList { "FILE" } << false << false;
    QTest::newRow("pinned to one processor") << whole + QStringList { "FILE" } << false << true;
    QTest::newRow("standard input") << whole << true << false;
    QTest::newRow("after another file, scanned ahead")
        << whole + QStringList { "none.txt", "FILE" } << false << false;
    QTest::newRow("line by line") << whole + QStringList { "--line-buffered", "FILE" } << false
                                  << false;
    QTest::newRow("-r over its folder, names hidden")
        << whole + QStringList { "-r", "--no-filename", "whole-tree" } << false << false;
}

// A file of 20 MiB (scanned in chunks on every processor when it is named) whose lines end in
// every way and hold addresses among text that is no part of them, some cut short by a label
// of more than 63 bytes and some lines of many kilobytes: every way of reading it gives the
// record of the addresses it was built from.
void TestSkerrowScan::wholeAddressesWhicheverWayTheFileIsRead()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, fromInput);
    QFETCH(bool, oneProcessor);

    const QByteArray longLabel(70, 'k');
    // Each piece of text, and the addresses it holds.
    const QList<std::pair<QByteArray, QByteArray>> pieces {
        { "user@mail.example.com", "user@mail.example.com::" },
        { "(a@b.cd),", "a@b.cd::" },
        { "<mailto:q.r+s@t-u.example.co.uk?subject=x>", "q.r+s@t-u.example.co.uk::" },
        { "x@y", "" },
        { "words and more words", "" },
        { "caf\xc3\xa9@d\xc3\xa9j\xc3\xa0.fr", "" },
        { "a@b." + longLabel + "@c.de", "a@b." + longLabel.left(63) + "::kkkkkkk@c.de::" },
        { "a@@b.c", "" },
    };
    static const QList<QByteArray> between { " ", " ", "\n", "\r\n", "\r", "\t" };
    QDir folder(m_folder.path());
    QVERIFY(folder.mkpath(QStringLiteral("whole-tree")));
    const QString path = folder.filePath(QStringLiteral("whole-tree/whole.txt"));
    QByteArray content;
    QByteArray record;
    QRandomGenerator random { 11 };
    while (content.size() < 20 * 1024 * 1024) {
        const auto &[text, addresses] = pieces.at(random.bounded(int(pieces.size())));
        content += text;
        record += addresses;
        // Now and then a long run of pieces without a line end.
        content += random.bounded(1000) == 0 ? QByteArray(10'000, ' ')
                                             : between.at(random.bounded(int(between.size())));
    }
    record += "\r\n";
    QVERIFY(writeFile(path, content));
    arguments.replaceInStrings(QStringLiteral("FILE"), path);

    Run result;
    if (oneProcessor) {
        QProcess process;
        process.setWorkingDirectory(m_folder.path());
        process.start(QStringLiteral("taskset"),
            QStringList {
                QStringLiteral("-c"), QStringLiteral("0"), QStringLiteral(SKERROW_SCAN_PATH) }
                + arguments);
        QVERIFY(process.waitForFinished(60000));
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
    } else {
        result = run(arguments, fromInput ? content : QByteArray());
    }
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out == record,
        qPrintable(
            QStringLiteral("%1 bytes against %2").arg(result.out.size()).arg(record.size())));
}

void TestSkerrowScan::utf16ByItsMarkInEveryMode_data()
{
    // "FILE" stands for the file's path, "FOLDER" for the folder that holds it alone, "-" for
    // the file on standard input.
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("records") << QStringList { "FILE" };
    QTest::newRow("-o") << QStringList { "-o", "FILE" };
    QTest::newRow("--whole -o") << QStringList { "--whole", "-o", "FILE" };
    QTest::newRow("split by ; with a separator")
        << QStringList { "--split-by", ";", "--separator", "|", "FILE" };
    QTest::newRow("-c") << QStringList { "-c", "FILE" };
    QTest::newRow("-l") << QStringList { "-l", "FILE" };
    QTest::newRow("-L") << QStringList { "-L", "FILE" };
    // A UTF-16 NUL is a unit: the 0 bytes of ASCII text behind the mark are no sign of binary.
    QTest::newRow("-I -c") << QStringList { "-I", "-c", "FILE" };
    QTest::newRow("--line-buffered") << QStringList { "--line-buffered", "-o", "FILE" };
    QTest::newRow("standard input") << QStringList { "-o", "-" };
    QTest::newRow("-r") << QStringList { "-r", "-o", "FOLDER" };
}

// The same text saved as UTF-8 and as UTF-16 in either byte order behind its mark gives the
// same output in every mode, from a small file, from a file large enough to be scanned in
// chunks and from standard input. Without the mark, or with --encoding none, a UTF-16 file is
// the bytes it holds, in which no whole address is found.
void TestSkerrowScan::utf16ByItsMarkInEveryMode()
{
    QFETCH(QStringList, arguments);

    const QString text
        = QString::fromUtf8("Contact: user@example.com, info@mail.example.org\r\n"
                            "j\xc3\xbcrgen@stra\xc3\x9f"
                            "e.de;x@y@example.com\n"
                            "a\xf0\x9d\x84\x9e@b.cd \xe2\x82\xac@x.fr\rnothing here\r\n");
    // Counts and names may come out the same for the bytes: the addresses do not.
    const bool writesAddresses = !arguments.contains(QStringLiteral("-c"))
        && !arguments.contains(QStringLiteral("-l")) && !arguments.contains(QStringLiteral("-L"));
    QString large;
    while (large.size() < 5 * 1024 * 1024)
        large += text + QString(1000, QLatin1Char('w')) + QStringLiteral("\n");
    for (const QString &content : { text, large }) {
        const QList<std::pair<QString, QByteArray>> files {
            { QStringLiteral("utf8"), content.toUtf8() },
            { QStringLiteral("utf16le"), utf16Bytes(content, Utf16Order::LittleEndian) },
            { QStringLiteral("utf16be"), utf16Bytes(content, Utf16Order::BigEndian) },
            { QStringLiteral("unmarked-le"),
                utf16Bytes(content, Utf16Order::LittleEndian, Utf16Mark::Omitted) },
        };
        QByteArray utf8Output;
        for (const auto &file : files) {
            // Named, not bound, so that the lambda below can capture them.
            const QString &name = file.first;
            const QByteArray &bytes = file.second;
            QTemporaryDir folder;
            const QString path = folder.filePath(QStringLiteral("text.txt"));
            QVERIFY(writeFile(path, bytes));
            QStringList given = arguments;
            given.replaceInStrings(QStringLiteral("FILE"), path);
            given.replaceInStrings(QStringLiteral("FOLDER"), folder.path());
            const auto scan = [&](const QStringList &more) {
                Run result
                    = run(more + given, given.contains(QStringLiteral("-")) ? bytes : QByteArray());
                result.out.replace(path.toUtf8(), "NAME");
                return result;
            };
            const Run result = scan({});
            QCOMPARE(result.err, QByteArray());
            const QByteArray what
                = name.toUtf8() + ", " + QByteArray::number(bytes.size()) + " bytes";
            if (name == QLatin1String("utf8")) {
                QVERIFY2(result.exitCode == 0 || arguments.contains(QStringLiteral("-L")), what);
                utf8Output = result.out;
            } else if (name.startsWith(QLatin1String("utf16"))) {
                QVERIFY2(result.out == utf8Output, what);
                const Run asBytes = scan({ QStringLiteral("--encoding"), QStringLiteral("none") });
                QVERIFY2(!writesAddresses || asBytes.out != utf8Output, what);
            } else {
                const Run asBytes = scan({ QStringLiteral("--encoding"), QStringLiteral("none") });
                QVERIFY2(result.out == asBytes.out, what);
                QVERIFY2(!writesAddresses || result.out != utf8Output, what);
            }
        }
    }
    // Read as bytes, no whole address is found among the 0 bytes of each unit.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("unmarked.txt"));
    QVERIFY(writeFile(path, utf16Bytes(text, Utf16Order::BigEndian, Utf16Mark::Omitted)));
    const Run unmarked = run({ QStringLiteral("--whole"), QStringLiteral("-c"), path });
    QCOMPARE(unmarked.out, QByteArray("0\n"));
    QCOMPARE(unmarked.exitCode, 1);
}

void TestSkerrowScan::encodingValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    const QByteArray marked = "\xef\xbb\xbf"
                              "m@n.op";
    QTest::newRow("auto drops a UTF-8 mark")
        << QStringList { "--encoding", "auto" } << QByteArray("m@n.op::\r\n") << QByteArray() << 0;
    QTest::newRow("none keeps a UTF-8 mark, as ripgrep does")
        << QStringList { "--encoding=none" } << marked + "::\r\n"
        << QByteArray() << 0;
    QTest::newRow("the last one given counts")
        << QStringList { "--encoding=none", "--encoding", "auto" } << QByteArray("m@n.op::\r\n")
        << QByteArray() << 0;
    QTest::newRow("any other value is refused")
        << QStringList { "--encoding", "utf-16le" } << QByteArray()
        << QByteArray("--encoding takes auto or none, not 'utf-16le'. (--help lists the options)\n")
        << 2;
}

void TestSkerrowScan::encodingValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);

    const Run result = run(arguments,
        "\xef\xbb\xbf"
        "m@n.op");
    QCOMPARE(result.out, out);
    QCOMPARE(result.err.right(err.size()), err);
    QCOMPARE(result.exitCode, exitCode);
}

namespace {

// Reads from `descriptor` until `expected` has come whole; the bytes read. Waits for the
// scanner's output as long as it takes: the deadline only keeps a broken scanner from holding
// the test up for good, and is far above any scan's time.
QByteArray readUntil(int descriptor, QByteArrayView expected)
{
    QByteArray got;
    while (!got.contains(expected)) {
        pollfd readable { descriptor, POLLIN, 0 };
        if (::poll(&readable, 1, 60'000) != 1)
            break;
        char chunk[4096];
        const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count <= 0)
            break;
        got.append(chunk, count);
    }
    return got;
}

} // namespace

void TestSkerrowScan::readerSeesEachLineBeforeTheInputEnds_data()
{
    QTest::addColumn<bool>("terminal"); // output to a terminal rather than a pipe
    QTest::addColumn<QStringList>("arguments");
    // What the reader sees after the first line, after the third, and after the input's end.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("third");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<SavedAs>("savedAs"); // how the producer writes its text

    QTest::newRow("--line-buffered, into a pipe")
        << false << QStringList { QStringLiteral("--line-buffered") } << QByteArray("a@b.cd::")
        << QByteArray("e@f.gh::") << QByteArray("\r\n") << SavedAs::Utf8;
    QTest::newRow("-H --line-buffered, into a pipe")
        << false << QStringList { QStringLiteral("--line-buffered"), QStringLiteral("-H") }
        << QByteArray("(standard input):a@b.cd::") << QByteArray("e@f.gh::") << QByteArray("\r\n")
        << SavedAs::Utf8;
    QTest::newRow("into a terminal, without asking")
        << true << QStringList() << QByteArray("a@b.cd::") << QByteArray("e@f.gh::")
        << QByteArray("\r\n") << SavedAs::Utf8;
    // A UTF-16 line is handed on once its line end unit has come.
    QTest::newRow("UTF-16 BE into a terminal")
        << true << QStringList() << QByteArray("a@b.cd::") << QByteArray("e@f.gh::")
        << QByteArray("\r\n") << SavedAs::Utf16BigEndian;
    // An address line is whole when it arrives: a `while read` loop gets each at once.
    QTest::newRow("-o --line-buffered, into a pipe")
        << false << QStringList { QStringLiteral("-o"), QStringLiteral("--line-buffered") }
        << QByteArray("a@b.cd\n") << QByteArray("e@f.gh\n") << QByteArray() << SavedAs::Utf8;
    QTest::newRow("-o -H --line-buffered, into a pipe")
        << false << QStringList { QStringLiteral("-oH"), QStringLiteral("--line-buffered") }
        << QByteArray("(standard input):a@b.cd\n") << QByteArray("(standard input):e@f.gh\n")
        << QByteArray() << SavedAs::Utf8;
    QTest::newRow("-o --line-buffered, UTF-16 LE into a pipe")
        << false << QStringList { QStringLiteral("-o"), QStringLiteral("--line-buffered") }
        << QByteArray("a@b.cd\n") << QByteArray("e@f.gh\n") << QByteArray()
        << SavedAs::Utf16LittleEndian;
}

// A producer that writes a line and then waits (`tail -f`): the line's addresses reach the
// reader while the producer still holds the scanner's input open, and each further line's
// addresses as soon as that line is written; a record's CR LF comes at the end of the input.
void TestSkerrowScan::readerSeesEachLineBeforeTheInputEnds()
{
    QFETCH(bool, terminal);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, third);
    QFETCH(QByteArray, end);
    QFETCH(SavedAs, savedAs);

    // The mark comes with the first line alone.
    const auto written = [savedAs](const QString &text, Utf16Mark mark) {
        if (savedAs == SavedAs::Utf8)
            return text.toUtf8();
        return utf16Bytes(text,
            savedAs == SavedAs::Utf16LittleEndian ? Utf16Order::LittleEndian
                                                  : Utf16Order::BigEndian,
            mark);
    };
    const QByteArray firstLine = written(QStringLiteral("from a@b.cd\r\n"), Utf16Mark::Written);
    const QByteArray nextLines
        = written(QStringLiteral("no address\r\nto e@f.gh\r\n"), Utf16Mark::Omitted);

    int input[2];
    QCOMPARE(::pipe2(input, O_CLOEXEC), 0);
    int output[2]; // [0]: the test reads; [1]: the scanner writes
    if (terminal) {
        QCOMPARE(::openpty(&output[0], &output[1], nullptr, nullptr, nullptr), 0);
        // No translation of line ends on the way, so that the bytes are the scanner's.
        termios settings {};
        QCOMPARE(::tcgetattr(output[1], &settings), 0);
        ::cfmakeraw(&settings);
        QCOMPARE(::tcsetattr(output[1], TCSANOW, &settings), 0);
    } else {
        QCOMPARE(::pipe2(output, O_CLOEXEC), 0);
    }
    std::vector<QByteArray> storage { QByteArrayLiteral(SKERROW_SCAN_PATH) };
    for (const QString &argument : std::as_const(arguments))
        storage.push_back(argument.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);

    QCOMPARE(::write(input[1], firstLine.constData(), size_t(firstLine.size())),
        ssize_t(firstLine.size()));
    QCOMPARE(readUntil(output[0], first), first);
    QCOMPARE(::waitpid(child, nullptr, WNOHANG), pid_t(0));
    QCOMPARE(::write(input[1], nextLines.constData(), size_t(nextLines.size())),
        ssize_t(nextLines.size()));
    QCOMPARE(readUntil(output[0], third), third);
    QCOMPARE(::waitpid(child, nullptr, WNOHANG), pid_t(0));
    ::close(input[1]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // After the scanner's end, the rest of what it wrote.
    QCOMPARE(readUntil(output[0], QByteArray(1, '\xff')), end);
    ::close(output[0]);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestSkerrowScan::helpAndVersion()
{
    const Run help = run({ QStringLiteral("--help") });
    QCOMPARE(help.exitCode, 0);
    QCOMPARE(help.err, QByteArray());
    // The program's own name, not the path it was started by, and only its own options.
    QVERIFY2(
        help.out.startsWith("Usage: skerrow-scan [options] [FILE...]\n"), help.out.constData());
    QVERIFY(help.out.contains("--split-by <TEXT>"));
    QVERIFY(help.out.contains("--straight-down"));
    QVERIFY(!help.out.contains("--help-all"));
    QVERIFY(!help.out.contains("qmljsdebugger"));
    QVERIFY(help.out.contains("-h, --no-filename"));
    QVERIFY(help.out.contains("-V, --version"));
    // The options that mean nothing here are refused, not offered.
    QVERIFY(!help.out.contains("--invert-match"));
    for (const char *option : { "--version", "-V" }) {
        const Run version = run({ QLatin1String(option) });
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QByteArray("skerrow-scan " SKERROW_VERSION "\n"));
    }
}

// The manual page is written by hand; every option that --help offers must be in it.
void TestSkerrowScan::manualPageNamesEveryOption()
{
    const Run help = run({ QStringLiteral("--help") });
    QCOMPARE(help.exitCode, 0);
    QByteArray manual = readFile(QStringLiteral(SKERROW_SCAN_MANUAL));
    QVERIFY(!manual.isEmpty());
    // roff writes a hyphen of an option as \-.
    manual.replace("\\-", "-");
    // The options are named at the start of their lines of the help: "  -c, --count", "  -I".
    const QRegularExpression optionLine(
        QStringLiteral("^  -[\\w-]+(, --?[\\w-]+)*"), QRegularExpression::MultilineOption);
    const QRegularExpression optionName(QStringLiteral("--?[\\w-]+"));
    QStringList options;
    for (const QRegularExpressionMatch &line :
        optionLine.globalMatch(QString::fromUtf8(help.out))) {
        for (const QRegularExpressionMatch &name : optionName.globalMatch(line.captured()))
            options << name.captured();
    }
    QVERIFY2(options.size() >= 30, qPrintable(options.join(u' ')));
    for (const QString &option : std::as_const(options))
        QVERIFY2(manual.contains(option.toUtf8()), qPrintable(option));
}

QTEST_GUILESS_MAIN(TestSkerrowScan)
#include "tst_skerrowscan.moc"
