// RecordWriter, the sink that writes a scan's record to a file descriptor: what reaches the
// file after each take(), after finish() and after discard(), in every mode, with a leader, and
// what a failing write does. The descriptor is a file in a temporary folder, read back between
// calls.

#include "platform/platform.h"
#include "recordwriter.h"

#include <QTemporaryDir>
#include <QTest>

#include "filesizelimit.h"
#include "qtconversions.h"
#include "testfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using Mode = RecordWriter::Mode;
Q_DECLARE_METATYPE(Mode)

namespace {

// A file opened for writing, with its descriptor, closed when the object goes.
class OutputFile
{
public:
    explicit OutputFile(const QString &path)
        : m_path(path)
        , m_descriptor(::open(
              QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
    }
    ~OutputFile()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    int descriptor() const { return m_descriptor; }
    QByteArray content() const { return readFile(m_path); }

private:
    QString m_path;
    int m_descriptor;
};

} // namespace

class TestRecordWriter : public QObject
{
    Q_OBJECT

private slots:
    void writesAsTheModeSays_data();
    void writesAsTheModeSays();
    void discardWritesNothingMore_data();
    void discardWritesNothingMore();
    void leaderGoesOnceBeforeTheFirstAddress_data();
    void leaderGoesOnceBeforeTheFirstAddress();
    void addressLinesEachAfterTheLeader_data();
    void addressLinesEachAfterTheLeader();
    void scanWithoutAddressWritesNothing_data();
    void scanWithoutAddressWritesNothing();
    void fullDiskIsReportedByFinish_data();
    void fullDiskIsReportedByFinish();
    void nothingIsWrittenAfterAFailedWrite();
};

void TestRecordWriter::writesAsTheModeSays_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<QList<QByteArray>>("pieces"); // each taken as one address
    QTest::addColumn<QList<int>>("written"); // bytes in the file after each take

    const QList<QByteArray> three { "a@b.cd::", "e@f.gh::", "i@j.kl::" };
    QTest::newRow("whole record: nothing before finish")
        << Mode::WholeRecord << 1 << three << QList<int> { 0, 0, 0 };
    QTest::newRow("whole record: a record larger than the default buffer")
        << Mode::WholeRecord << int(RecordWriter::DefaultBufferSize)
        << QList<QByteArray> { QByteArray(RecordWriter::DefaultBufferSize, 'a') + "@b.cd::",
               "e@f.gh::" }
        << QList<int> { 0, 0 };
    QTest::newRow("streaming: held while it fits the buffer")
        << Mode::Streaming << int(RecordWriter::DefaultBufferSize) << three
        << QList<int> { 0, 0, 0 };
    QTest::newRow("streaming: a full buffer is held, and goes out with the next piece")
        << Mode::Streaming << 16 << three << QList<int> { 0, 0, 24 };
    QTest::newRow("streaming: what is held goes out with the piece that overflows it")
        << Mode::Streaming << 10 << three << QList<int> { 0, 16, 16 };
    QTest::newRow("streaming: a piece larger than the buffer goes out at once")
        << Mode::Streaming << 4 << three << QList<int> { 8, 16, 24 };
    QTest::newRow("line by line: each line's addresses go out as the line ends")
        << Mode::LineByLine << int(RecordWriter::DefaultBufferSize) << three
        << QList<int> { 8, 16, 24 };
    QTest::newRow("streaming: a large record in pieces")
        << Mode::Streaming << int(RecordWriter::DefaultBufferSize)
        << QList<QByteArray> { QByteArray(40'000, 'a') + "@b.cd::",
               QByteArray(40'000, 'e') + "@f.gh::", "i@j.kl::" }
        << QList<int> { 0, 80'014, 80'014 };
}

// finish() writes what is still held and the record's CR LF, so that the file holds the
// whole record once, in order, whatever went out before.
void TestRecordWriter::writesAsTheModeSays()
{
    QFETCH(Mode, mode);
    QFETCH(int, bufferSize);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<int>, written);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    OutputFile output(folder.filePath(QStringLiteral("record")));
    QVERIFY(output.descriptor() >= 0);
    RecordWriter writer(output.descriptor(), mode, bufferSize);
    QByteArray record;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        writer.take(bytesOf(pieces[i]), 1);
        record += pieces[i];
        QCOMPARE(writer.count(), qint64(i + 1));
        QCOMPARE(output.content(), record.first(written[i]));
    }
    QCOMPARE(writer.finish(), std::string());
    QCOMPARE(output.content(), record + "\r\n");
}

void TestRecordWriter::discardWritesNothingMore_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("written"); // bytes written before discard()

    QTest::newRow("whole record") << Mode::WholeRecord << 0;
    QTest::newRow("streaming") << Mode::Streaming << 16;
}

// What was held is dropped; what went out already stays, with no CR LF after it.
void TestRecordWriter::discardWritesNothingMore()
{
    QFETCH(Mode, mode);
    QFETCH(int, written);

    QTemporaryDir folder;
    const QByteArray record = "a@b.cd::e@f.gh::i@j.kl::";
    OutputFile output(folder.filePath(QStringLiteral("record")));
    {
        RecordWriter writer(output.descriptor(), mode, 10);
        writer.take(bytesOf(record.first(8)), 1);
        writer.take(bytesOf(record.sliced(8, 8)), 1);
        writer.take(bytesOf(record.sliced(16)), 1);
        writer.discard();
        QCOMPARE(output.content(), record.first(written));
    }
    QCOMPARE(output.content(), record.first(written));
}

void TestRecordWriter::leaderGoesOnceBeforeTheFirstAddress_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("bufferSize");

    QTest::newRow("whole record") << Mode::WholeRecord << int(RecordWriter::DefaultBufferSize);
    QTest::newRow("streaming, written in several writes") << Mode::Streaming << 4;
    QTest::newRow("line by line") << Mode::LineByLine << int(RecordWriter::DefaultBufferSize);
}

// The leader (a file's name) starts the record once, however many writes the record takes,
// and a scan that finds nothing writes no leader either.
void TestRecordWriter::leaderGoesOnceBeforeTheFirstAddress()
{
    QFETCH(Mode, mode);
    QFETCH(int, bufferSize);

    QTemporaryDir folder;
    OutputFile output(folder.filePath(QStringLiteral("record")));
    {
        RecordWriter nothing(output.descriptor(), mode, bufferSize);
        nothing.setLeader("empty.txt:");
        QCOMPARE(nothing.finish(), std::string());
    }
    RecordWriter writer(output.descriptor(), mode, bufferSize);
    writer.setLeader("name.txt:");
    writer.take("a@b.cd::", 1);
    writer.take("e@f.gh::", 1);
    QCOMPARE(writer.finish(), std::string());
    QCOMPARE(output.content(), QByteArray("name.txt:a@b.cd::e@f.gh::\r\n"));
}

void TestRecordWriter::addressLinesEachAfterTheLeader_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<QByteArray>("leader");

    QTest::newRow("whole, named") << Mode::WholeRecord << int(RecordWriter::DefaultBufferSize)
                                  << QByteArray("n.txt:");
    QTest::newRow("streaming in several writes, named")
        << Mode::Streaming << 4 << QByteArray("n.txt\0");
    QTest::newRow("line by line, named")
        << Mode::LineByLine << int(RecordWriter::DefaultBufferSize) << QByteArray("n.txt:");
    QTest::newRow("streaming, no name") << Mode::Streaming << 4 << QByteArray();
}

// Laid out as address lines, each address (which the scan ends with LF) stands after the
// leader, however the lines are taken and written, and nothing follows the last one.
void TestRecordWriter::addressLinesEachAfterTheLeader()
{
    QFETCH(Mode, mode);
    QFETCH(int, bufferSize);
    QFETCH(QByteArray, leader);

    QTemporaryDir folder;
    OutputFile output(folder.filePath(QStringLiteral("lines")));
    RecordWriter writer(output.descriptor(), mode, bufferSize);
    writer.setLeader(leader.toStdString());
    writer.setLayout(RecordWriter::Layout::AddressLines);
    writer.take("a@b.cd\ne@f.gh\n", 2); // two addresses of one input line
    writer.take("i@j.kl\n", 1);
    QCOMPARE(writer.finish(), std::string());
    QCOMPARE(writer.count(), qint64(3));
    QCOMPARE(output.content(), leader + "a@b.cd\n" + leader + "e@f.gh\n" + leader + "i@j.kl\n");
}

void TestRecordWriter::scanWithoutAddressWritesNothing_data()
{
    QTest::addColumn<Mode>("mode");

    QTest::newRow("whole record") << Mode::WholeRecord;
    QTest::newRow("streaming") << Mode::Streaming;
    QTest::newRow("line by line") << Mode::LineByLine;
}

void TestRecordWriter::scanWithoutAddressWritesNothing()
{
    QFETCH(Mode, mode);

    QTemporaryDir folder;
    OutputFile output(folder.filePath(QStringLiteral("record")));
    RecordWriter writer(output.descriptor(), mode, 1);
    QCOMPARE(writer.count(), 0);
    QCOMPARE(writer.finish(), std::string());
    QCOMPARE(output.content(), QByteArray(""));
    QVERIFY(!output.content().isNull());
}

void TestRecordWriter::fullDiskIsReportedByFinish_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("bufferSize");

    QTest::newRow("whole record") << Mode::WholeRecord << int(RecordWriter::DefaultBufferSize);
    QTest::newRow("streaming, held until finish")
        << Mode::Streaming << int(RecordWriter::DefaultBufferSize);
    QTest::newRow("streaming, written as it goes") << Mode::Streaming << 4;
}

void TestRecordWriter::fullDiskIsReportedByFinish()
{
    QFETCH(Mode, mode);
    QFETCH(int, bufferSize);

    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        QSKIP("no /dev/full here");
    RecordWriter writer(full, mode, bufferSize);
    writer.take("a@b.cd::", 1);
    writer.take("e@f.gh::", 1);
    const std::string reason = writer.finish();
    ::close(full);
    QCOMPARE(reason, platform::errorText(ENOSPC));
    QCOMPARE(writer.count(), 2);
}

// A write that fails part-way, as on a disk that fills up, is the last: later takes write
// nothing even when there is room again, and finish() reports the failure and adds no CR LF.
void TestRecordWriter::nothingIsWrittenAfterAFailedWrite()
{
    QTemporaryDir folder;
    OutputFile output(folder.filePath(QStringLiteral("record")));
    RecordWriter writer(output.descriptor(), Mode::Streaming, 4);
    {
        FileSizeLimit limit;
        QVERIFY(limit.limitTo(12));
        writer.take("a@b.cd::", 1);
        QCOMPARE(output.content(), QByteArray("a@b.cd::"));
        writer.take("e@f.gh::", 1);
        QCOMPARE(output.content(), QByteArray("a@b.cd::e@f."));
    }
    writer.take("i@j.kl::", 1);
    QCOMPARE(writer.count(), 3);
    QCOMPARE(writer.finish(), platform::errorText(EFBIG));
    QCOMPARE(output.content(), QByteArray("a@b.cd::e@f."));
}

QTEST_GUILESS_MAIN(TestRecordWriter)
#include "tst_recordwriter.moc"
