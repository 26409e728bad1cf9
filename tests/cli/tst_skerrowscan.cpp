// skerrow-scan's options, records and exit statuses. Inputs and standard streams that fail
// are in tst_scanfaults.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class TestSkerrowScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scans_data();
    void scans();
    void helpAndVersion();

private:
    Run run(
        const QStringList &arguments, const QByteArray &input = {}, const QString &outputFile = {});
    QTemporaryDir m_folder;
};

Run TestSkerrowScan::run(
    const QStringList &arguments, const QByteArray &input, const QString &outputFile)
{
    QProcess process;
    process.setWorkingDirectory(m_folder.path());
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(QStringLiteral(SKERROW_SCAN_PATH), arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    Run result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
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
        << QStringList { "--straight-down", "--separator", "::", "two.txt" } << QByteArray()
        << QByteArray("user@example.com\r\ninfo@example.org\r\n\r\n") << 0;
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

void TestSkerrowScan::helpAndVersion()
{
    const Run help = run({ QStringLiteral("--help") });
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("--split-by <TEXT>"));
    QVERIFY(help.out.contains("--straight-down"));
    const Run version = run({ QStringLiteral("--version") });
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("skerrow-scan "));
}

QTEST_GUILESS_MAIN(TestSkerrowScan)
#include "tst_skerrowscan.moc"
