#include "resultsstore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

#include <csignal>
#include <sys/resource.h>

class TestResultsStore : public QObject
{
    Q_OBJECT

private slots:
    void appendsRecords_data();
    void appendsRecords();
    void unwritableFolderIsReported();
    void fullDiskIsReportedAndFileKept();
    void partialWriteIsCutBack();
};

void TestResultsStore::appendsRecords_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("missing file is created with the record")
        << false << QByteArray() << QList<QByteArray> { "a@b.cd::e@f.gh::" }
        << QByteArray("a@b.cd::e@f.gh::\r\n");
    QTest::newRow("records follow one another, oldest first")
        << true << QByteArray("old::\r\n") << QList<QByteArray> { "one::", "two::" }
        << QByteArray("old::\r\none::\r\ntwo::\r\n");
    QTest::newRow("record continues a last line without line end")
        << true << QByteArray("no line end") << QList<QByteArray> { "x@y.z::" }
        << QByteArray("no line endx@y.z::\r\n");
    QTest::newRow("straight-down record ends with an empty line")
        << false << QByteArray() << QList<QByteArray> { "a@b.cd\r\ne@f.gh\r\n" }
        << QByteArray("a@b.cd\r\ne@f.gh\r\n\r\n");
    QTest::newRow("empty separator: addresses back to back")
        << false << QByteArray() << QList<QByteArray> { "a@b.cde@f.gh" }
        << QByteArray("a@b.cde@f.gh\r\n");
}

void TestResultsStore::appendsRecords()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, before);
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QByteArray, after);

    QTemporaryDir folder;
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    if (fileExists)
        QVERIFY(writeFile(path, before));
    for (const QByteArray &text : texts) {
        const SaveResult result = savevariables(text, folder.path());
        QVERIFY2(result.saved, qPrintable(result.errorString));
        QCOMPARE(result.path, path);
    }
    QCOMPARE(readFile(path), after);
}

void TestResultsStore::unwritableFolderIsReported()
{
    QTemporaryDir folder;
    const QString notAFolder = folder.filePath(QStringLiteral("plain-file"));
    QVERIFY(writeFile(notAFolder, "x"));
    const SaveResult result = savevariables("a@b.cd::", notAFolder);
    QVERIFY(!result.saved);
    QCOMPARE(result.path, notAFolder + QLatin1String("/EmailsFoundFile.txt"));
    QVERIFY(!result.errorString.isEmpty());
}

void TestResultsStore::fullDiskIsReportedAndFileKept()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    QTemporaryDir folder;
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    const SaveResult result = savevariables("a@b.cd::", folder.path());
    QVERIFY(!result.saved);
    QCOMPARE(result.path, path);
    QCOMPARE(result.errorString, qt_error_string(ENOSPC));
}

// A file size limit makes the write stop part-way, as a disk that fills up during the write
// would: the record must not be left half-written.
void TestResultsStore::partialWriteIsCutBack()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QLatin1String(resultsFileName));
    const QByteArray before = "earlier record::\r\n";
    QVERIFY(writeFile(path, before));

    rlimit oldLimit {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = oldLimit;
    limit.rlim_cur = rlim_t(before.size() + 10);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const SaveResult result = savevariables(QByteArray(100, 'x'), folder.path());
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!result.saved);
    QCOMPARE(result.errorString, qt_error_string(EFBIG));
    QCOMPARE(readFile(path), before);
}

QTEST_GUILESS_MAIN(TestResultsStore)
#include "tst_resultsstore.moc"
