// The library's interface as another program sees it: linked against libskerrow.so, through
// include/skerrow/ alone. Every entry point and every sink is run over one table of texts, so
// that the interface cannot give one answer through one door and another through the next.

#include "testfiles.h"
#include "utf16text.h"

#include <skerrow/skerrow.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

Q_DECLARE_METATYPE(skerrow::AddressEnd)
Q_DECLARE_METATYPE(skerrow::AddressForm)
Q_DECLARE_METATYPE(skerrow::ErrorCode)

namespace {

std::string bytesOf(const QByteArray &bytes)
{
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::u16string unitsOf(const QString &text)
{
    return std::u16string(
        reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size()));
}

QByteArray arrayOf(const std::string &bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

skerrow::Settings settingsOf(const QByteArray &split, const QByteArray &separator,
    skerrow::AddressEnd end, skerrow::AddressForm form)
{
    const auto made = skerrow::Settings::fromUtf8(bytesOf(split), bytesOf(separator), end, form);
    if (!made)
        qFatal("settings refused: %s", made.error().message().c_str());
    return made.value();
}

// Lines for the scans in parts: tokens that borrow pieces from the ones before them, on their
// own line and first on a line (x@@y.zz), values that are not ASCII, invalid UTF-8, every kind of
// line end, CR and LF apart, empty lines, a long line and a last line without its end; a byte-order
// mark first.
QByteArray textInParts()
{
    const QList<QByteArray> lines = {
        "Write to anna.berg@lists.example.com or info@example.org today",
        "user@mail.example.com a@@example.com @example.org b@ and c@@",
        "comma,split@by.example,other@by.example,,x@@y.zz",
        "caf\xc3\xa9@caf\xc3\xa9.example na\xc3\xafve@@text.example",
        "bad bytes \xff\xfe then x@y.zz and \xe2\x82@@q.rs",
        "<a href='mailto:desk@example.net'>the desk</a> mailto:@@",
        "plain words and no address at all",
        "",
        QByteArray("long ") + QByteArray(600, 'w') + " tail@long.example " + QByteArray(90, 'v'),
        "whole.one@example.co.uk;two@x.org (three@y.net) @@@..",
        "x@@y.zz first on its line borrows the domain of the line before",
        "@@. and x@y@z.ab borrow too",
    };
    const QList<QByteArray> ends = { "\n", "\r\n", "\r", "\n\r", "\r\r\n" };
    QByteArray text = "\xef\xbb\xbf";
    for (int index = 0; index < 60; ++index)
        text += lines[(index * 7) % lines.size()] + ends[(index * 3) % ends.size()];
    return text + "last@line.example without an end";
}

std::string pathOf(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Whether `offset` is where a line of `text` starts: its first byte, or just after a CR or LF.
bool startsLine(const QByteArray &text, std::int64_t offset)
{
    return offset == 0 || text[qsizetype(offset - 1)] == '\r'
        || text[qsizetype(offset - 1)] == '\n';
}

// A file's parts as another process scans them: from values not known, which come back as bytes.
struct ScannedPart
{
    skerrow::PartScan part;
    std::string addresses;
    std::string values;
};

ScannedPart scanPartApart(
    const std::string &path, std::int64_t from, std::int64_t to, const skerrow::Settings &settings)
{
    ScannedPart scanned;
    skerrow::CarriedValues values;
    skerrow::RecordSink sink(scanned.addresses, skerrow::RecordSink::Layout::PartOfRecord);
    const skerrow::Result<skerrow::PartScan> part
        = skerrow::scanFilePart(path, from, to, settings, values, sink);
    if (!part)
        qFatal("part [%lld, %lld) failed: %s", static_cast<long long>(from),
            static_cast<long long>(to), part.error().message().c_str());
    sink.finish();
    scanned.part = part.value();
    scanned.values = values.toBytes();
    return scanned;
}

// The record of the file cut at `cuts`, each part scanned apart and the parts joined in order as
// docs/LIBRARY.md tells: the lines of a part whose addresses depended on the part before are
// scanned again from the values that part ended with.
QByteArray joinedParts(const std::string &path, const std::vector<std::int64_t> &cuts,
    const skerrow::Settings &settings)
{
    std::vector<ScannedPart> parts;
    for (std::size_t index = 0; index + 1 < cuts.size(); ++index)
        parts.push_back(scanPartApart(path, cuts[index], cuts[index + 1], settings));
    std::string record;
    skerrow::CarriedValues values;
    for (const ScannedPart &scanned : parts) {
        const skerrow::PartScan &part = scanned.part;
        if (part.handedFrom > part.begin) {
            std::string handedOver;
            skerrow::RecordSink sink(handedOver, skerrow::RecordSink::Layout::PartOfRecord);
            const auto again
                = skerrow::scanFilePart(path, part.begin, part.handedFrom, settings, values, sink);
            if (!again || again.value().begin != part.begin || again.value().end != part.handedFrom
                || again.value().handedFrom != part.begin)
                qFatal(
                    "the hand-over of the part at %lld failed", static_cast<long long>(part.begin));
            sink.finish();
            record += handedOver;
        }
        record += scanned.addresses;
        const auto carried = skerrow::CarriedValues::fromBytes(scanned.values);
        if (!carried)
            qFatal("%s", carried.error().message().c_str());
        if (carried.value().isKnown())
            values = carried.value();
    }
    if (!record.empty())
        record += "\r\n";
    return arrayOf(record);
}

} // namespace

class tst_Library : public QObject
{
    Q_OBJECT

private slots:
    void everyEntryGivesTheSameRecord_data();
    void everyEntryGivesTheSameRecord();
    void byteOrderMarkIsDroppedFromBytesAndKeptInText();
    void utf16ByItsMarkInEveryScanOfAFile_data();
    void utf16ByItsMarkInEveryScanOfAFile();
    void largeFileInChunksEqualsOneThread();
    void partsJoinedEqualOneScan_data();
    void partsJoinedEqualOneScan();
    void carriedValuesTravelAsBytes();
    void failuresAreValues_data();
    void failuresAreValues();
    void readFailureCarriesItsErrorNumber();
    void recordFunctionWithoutRoomFailsTheScan_data();
    void recordFunctionWithoutRoomFailsTheScan();
    void settingsRefuseTextsThatAreNotUtf8_data();
    void settingsRefuseTextsThatAreNotUtf8();
    void cancelledControlSavesNothing();
    void storeAppendsWholeRecordsAndStagesPrivately();
    void storeTellsOfThePartOfARecordItCutAway();

private:
    QTemporaryDir m_folder;
};

void tst_Library::everyEntryGivesTheSameRecord_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("split");
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<skerrow::AddressEnd>("end");
    QTest::addColumn<skerrow::AddressForm>("form");
    QTest::addColumn<QByteArray>("record");

    using End = skerrow::AddressEnd;
    using Form = skerrow::AddressForm;
    QTest::newRow("second label cut to three characters")
        << QByteArray("write to user@mail.example.com, today\n") << QByteArray(" ")
        << QByteArray("::") << End::Separator << Form::Shortened
        << QByteArray("user@mail.exa::\r\n");
    QTest::newRow("two lines, the separator after each")
        << QByteArray("a@example.com\r\nb@example.org\n") << QByteArray(" ") << QByteArray("::")
        << End::Separator << Form::Shortened << QByteArray("a@example.com::b@example.org::\r\n");
    QTest::newRow("mailto link") << QByteArray("<a href='mailto:info@example.com'>us</a>\n")
                                 << QByteArray(" ") << QByteArray("::") << End::Separator
                                 << Form::Shortened << QByteArray("info@example.com::\r\n");
    QTest::newRow("no address: no record at all")
        << QByteArray("nothing @ here.\nnor@here\n") << QByteArray(" ") << QByteArray("::")
        << End::Separator << Form::Shortened << QByteArray();
    QTest::newRow("own split text and separator")
        << QByteArray("a@b.cd,x@y.zz\n") << QByteArray(",") << QByteArray(";") << End::Separator
        << Form::Shortened << QByteArray("a@b.cd;x@y.zz;\r\n");
    QTest::newRow("each on a line of its own")
        << QByteArray("a@b.cd x@y.zz\n") << QByteArray(" ") << QByteArray("::") << End::LineBreak
        << Form::Shortened << QByteArray("a@b.cd\r\nx@y.zz\r\n\r\n");
    QTest::newRow("invalid byte becomes U+FFFD")
        << QByteArray("x\xffy@example.com\n") << QByteArray(" ") << QByteArray("::")
        << End::Separator << Form::Shortened << QByteArray("x\xef\xbf\xbdy@example.com::\r\n");
    QTest::newRow("whole addresses as they stand")
        << QByteArray("see <ann.lee@mail.example.org>, ok\n") << QByteArray(" ") << QByteArray("::")
        << End::Separator << Form::Whole << QByteArray("ann.lee@mail.example.org::\r\n");
}

void tst_Library::everyEntryGivesTheSameRecord()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, split);
    QFETCH(QByteArray, separator);
    QFETCH(skerrow::AddressEnd, end);
    QFETCH(skerrow::AddressForm, form);
    QFETCH(QByteArray, record);
    const skerrow::Settings settings = settingsOf(split, separator, end, form);

    std::string fromBytes;
    skerrow::RecordSink bytesSink(fromBytes);
    QVERIFY(!skerrow::scanBytes(bytesOf(input), settings, bytesSink));
    QVERIFY(!bytesSink.finish());
    QCOMPARE(arrayOf(fromBytes), record);

    std::string fromText;
    skerrow::RecordSink textSink(fromText);
    QVERIFY(!skerrow::scanText(unitsOf(QString::fromUtf8(input)), settings, textSink));
    QVERIFY(!textSink.finish());
    QCOMPARE(arrayOf(fromText), record);

    const QString path = m_folder.filePath(QStringLiteral("input.txt"));
    QVERIFY(writeFile(path, input));
    std::string fromFile;
    skerrow::RecordSink fileSink(fromFile);
    QVERIFY(!skerrow::scanFile(QFile::encodeName(path).toStdString(), settings, fileSink));
    QVERIFY(!fileSink.finish());
    QCOMPARE(arrayOf(fromFile), record);

    // A descriptor, written to as a record goes to standard output.
    QFile opened(path);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    const QString outputPath = m_folder.filePath(QStringLiteral("output.txt"));
    QFile output(outputPath);
    QVERIFY(output.open(QIODevice::WriteOnly | QIODevice::Truncate));
    skerrow::RecordSink descriptorSink(output.handle(), skerrow::RecordSink::Flush::EveryLine);
    QVERIFY(!skerrow::scanDescriptor(opened.handle(), settings, descriptorSink));
    QVERIFY(!descriptorSink.finish());
    output.close();
    QCOMPARE(readFile(outputPath), record);

    // The callback hands each address alone; joined with their separators they are the record.
    std::vector<std::string> addresses;
    skerrow::AddressCallbackSink callbackSink(
        [&addresses](std::string_view address) { addresses.emplace_back(address); });
    QVERIFY(!skerrow::scanBytes(bytesOf(input), settings, callbackSink));
    const QByteArray written
        = end == skerrow::AddressEnd::LineBreak ? QByteArray("\r\n") : separator;
    QByteArray joined;
    for (const std::string &address : addresses)
        joined += arrayOf(address) + written;
    if (!addresses.empty())
        joined += "\r\n";
    QCOMPARE(joined, record);
    QCOMPARE(callbackSink.count(), qint64(addresses.size()));

    skerrow::CountSink counter;
    QVERIFY(!skerrow::scanBytes(bytesOf(input), settings, counter));
    QCOMPARE(counter.count(), qint64(addresses.size()));
    // Finished, the record sinks still tell what they received.
    QCOMPARE(bytesSink.count(), counter.count());
    QCOMPARE(descriptorSink.count(), counter.count());
}

void tst_Library::byteOrderMarkIsDroppedFromBytesAndKeptInText()
{
    const skerrow::Settings settings;
    std::string fromBytes;
    skerrow::RecordSink bytesSink(fromBytes);
    QVERIFY(!skerrow::scanBytes("\xef\xbb\xbfuser@example.com\n", settings, bytesSink));
    QVERIFY(!bytesSink.finish());
    QCOMPARE(arrayOf(fromBytes), QByteArray("user@example.com::\r\n"));

    // Text from a window toolkit has no byte-order mark: a U+FEFF is a character of the address.
    std::string fromText;
    skerrow::RecordSink textSink(fromText);
    QVERIFY(!skerrow::scanText(u"\ufeffuser@example.com", settings, textSink));
    QVERIFY(!textSink.finish());
    QCOMPARE(arrayOf(fromText), QByteArray("\xef\xbb\xbfuser@example.com::\r\n"));
}

void tst_Library::utf16ByItsMarkInEveryScanOfAFile_data()
{
    QTest::addColumn<SavedAs>("savedAs");
    QTest::addColumn<int>("lines"); // of the text below: from 8 MiB on, a file goes in chunks

    for (const int lines : { 2, 120'000 }) {
        QTest::addRow("UTF-16 LE, %d lines", lines) << SavedAs::Utf16LittleEndian << lines;
        QTest::addRow("UTF-16 BE, %d lines", lines) << SavedAs::Utf16BigEndian << lines;
    }
}

// The bytes, the file and the descriptor of a text saved as UTF-16 behind its mark give the
// record of the same text in UTF-8.
void tst_Library::utf16ByItsMarkInEveryScanOfAFile()
{
    QFETCH(SavedAs, savedAs);
    QFETCH(int, lines);

    QByteArray text;
    for (int line = 0; line < lines; ++line) {
        text += "line " + QByteArray::number(line) + " j\xc3\xbcrgen"
            + QByteArray::number(line % 97) + "@mail" + QByteArray::number(line % 13)
            + ".stra\xc3\x9f" + "e.de, then a@@x.y.z\r\n";
    }
    const skerrow::Settings settings;
    std::string fromUtf8;
    skerrow::RecordSink utf8Sink(fromUtf8);
    QVERIFY(!skerrow::scanBytes(bytesOf(text), settings, utf8Sink));
    QVERIFY(!utf8Sink.finish());
    QVERIFY(!fromUtf8.empty());

    const QByteArray saved = savedBytes(text, savedAs);
    std::string fromBytes;
    skerrow::RecordSink bytesSink(fromBytes);
    QVERIFY(!skerrow::scanBytes(bytesOf(saved), settings, bytesSink));
    QVERIFY(!bytesSink.finish());
    QVERIFY(fromBytes == fromUtf8);

    const QString path = m_folder.filePath(QStringLiteral("utf16.txt"));
    QVERIFY(writeFile(path, saved));
    std::string fromFile;
    skerrow::RecordSink fileSink(fromFile);
    QVERIFY(!skerrow::scanFile(QFile::encodeName(path).toStdString(), settings, fileSink));
    QVERIFY(!fileSink.finish());
    QVERIFY(fromFile == fromUtf8);

    QFile opened(path);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    std::string fromDescriptor;
    skerrow::RecordSink descriptorSink(fromDescriptor);
    QVERIFY(!skerrow::scanDescriptor(opened.handle(), settings, descriptorSink));
    QVERIFY(!descriptorSink.finish());
    QVERIFY(fromDescriptor == fromUtf8);
}

void tst_Library::largeFileInChunksEqualsOneThread()
{
    // Past the size from which a file is scanned in chunks, and bytes in parts, on every
    // processor; the lines whose addresses borrow from the ones before them (x@@y.zz first on its
    // line borrows from the line before) test the hand-over between chunks and parts.
    QByteArray text;
    for (int line = 0; text.size() < 9 * 1024 * 1024; ++line) {
        if (line % 5 == 0)
            text += "x@@y.zz opens line " + QByteArray::number(line) + "\r\n";
        text += "line " + QByteArray::number(line) + " user" + QByteArray::number(line % 97)
            + "@mail" + QByteArray::number(line % 13) + ".example.com, then a@@x.y.z\n";
    }
    const QString path = m_folder.filePath(QStringLiteral("large.txt"));
    QVERIFY(writeFile(path, text));
    const skerrow::Settings settings;

    // A descriptor is read as a stream, on the calling thread alone.
    QFile opened(path);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    std::string oneThread;
    skerrow::RecordSink streamSink(oneThread);
    QVERIFY(!skerrow::scanDescriptor(opened.handle(), settings, streamSink));
    QVERIFY(!streamSink.finish());
    QVERIFY(streamSink.count() > 100000);

    std::string inChunks;
    skerrow::RecordSink fileSink(inChunks);
    QVERIFY(!skerrow::scanFile(QFile::encodeName(path).toStdString(), settings, fileSink));
    QVERIFY(!fileSink.finish());
    QVERIFY(inChunks == oneThread);

    std::string inParts;
    skerrow::RecordSink bytesSink(inParts);
    skerrow::Control control;
    QVERIFY(!skerrow::scanBytes(bytesOf(text), settings, bytesSink, &control));
    QVERIFY(!bytesSink.finish());
    QVERIFY(inParts == oneThread);
    // Each byte counted once, though the first lines of the parts are read twice.
    QCOMPARE(control.totalBytes(), qint64(text.size()));
    QCOMPARE(control.bytesRead(), qint64(text.size()));

    // A function of the caller's own receives the same record, from chunks and from parts.
    for (const bool fromFile : { true, false }) {
        std::string appended;
        skerrow::RecordSink appendingSink([&appended](std::string_view bytes) {
            appended.append(bytes);
            return true;
        });
        QVERIFY(!(fromFile
                ? skerrow::scanFile(QFile::encodeName(path).toStdString(), settings, appendingSink)
                : skerrow::scanBytes(bytesOf(text), settings, appendingSink)));
        QVERIFY(!appendingSink.finish());
        QVERIFY(appended == oneThread);
    }

    // The parts' addresses reach a callback in order, on the calling thread.
    std::string called;
    skerrow::AddressCallbackSink callback([&called](std::string_view address) {
        called.append(address);
        called.append("::");
    });
    QVERIFY(!skerrow::scanBytes(bytesOf(text), settings, callback));
    QVERIFY(called + "\r\n" == oneThread);
}

void tst_Library::partsJoinedEqualOneScan_data()
{
    QTest::addColumn<QByteArray>("split");
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<skerrow::AddressEnd>("end");
    QTest::addColumn<skerrow::AddressForm>("form");
    QTest::addColumn<SavedAs>("savedAs");

    using End = skerrow::AddressEnd;
    using Form = skerrow::AddressForm;
    QTest::newRow("shortened, the window's texts")
        << QByteArray(" ") << QByteArray("::") << End::Separator << Form::Shortened
        << SavedAs::Utf8;
    QTest::newRow("shortened, split at commas")
        << QByteArray(",") << QByteArray(";") << End::Separator << Form::Shortened << SavedAs::Utf8;
    QTest::newRow("shortened, no split text, straight down")
        << QByteArray() << QByteArray("::") << End::LineBreak << Form::Shortened << SavedAs::Utf8;
    QTest::newRow("whole") << QByteArray(" ") << QByteArray(", ") << End::Separator << Form::Whole
                           << SavedAs::Utf8;
    // A UTF-16 file's line ends cannot be told from bytes inside other units, so such a file
    // is not cut: the part at its first byte holds it all.
    QTest::newRow("shortened, UTF-16 LE") << QByteArray(" ") << QByteArray("::") << End::Separator
                                          << Form::Shortened << SavedAs::Utf16LittleEndian;
    QTest::newRow("whole, UTF-16 BE") << QByteArray(" ") << QByteArray(", ") << End::Separator
                                      << Form::Whole << SavedAs::Utf16BigEndian;
}

void tst_Library::partsJoinedEqualOneScan()
{
    QFETCH(QByteArray, split);
    QFETCH(QByteArray, separator);
    QFETCH(skerrow::AddressEnd, end);
    QFETCH(skerrow::AddressForm, form);
    QFETCH(SavedAs, savedAs);
    const skerrow::Settings settings = settingsOf(split, separator, end, form);
    const QByteArray utf8Text = textInParts();
    const QByteArray text = savedBytes(utf8Text, savedAs);
    const QString file = m_folder.filePath(QStringLiteral("parts.txt"));
    QVERIFY(writeFile(file, text));
    const std::string path = pathOf(file);
    const auto size = std::int64_t(text.size());

    std::string whole;
    skerrow::RecordSink wholeSink(whole);
    QVERIFY(!skerrow::scanFile(path, settings, wholeSink));
    QVERIFY(!wholeSink.finish());
    QVERIFY(wholeSink.count() > 40);
    const QByteArray expected = arrayOf(whole);
    std::string fromUtf8;
    skerrow::RecordSink utf8Sink(fromUtf8);
    QVERIFY(!skerrow::scanBytes(bytesOf(utf8Text), settings, utf8Sink));
    QVERIFY(!utf8Sink.finish());
    QCOMPARE(expected, arrayOf(fromUtf8));

    // Two parts, cut at every offset of the first lines, which hold every kind of line end, and
    // further on at every fifth: between CR and LF, inside the byte-order mark, inside a UTF-8
    // sequence, in the long line. Then many parts at once.
    for (std::int64_t cut = 0; cut <= size; cut += cut < 1500 ? 1 : 5) {
        const QByteArray joined = joinedParts(path, { 0, cut, size }, settings);
        if (joined != expected)
            QFAIL(qPrintable(QStringLiteral("cut at %1: %2 bytes, not %3")
                                 .arg(cut)
                                 .arg(joined.size())
                                 .arg(expected.size())));
    }
    for (const std::int64_t step : { std::int64_t(1), std::int64_t(7), std::int64_t(64),
             std::int64_t(333), std::int64_t(2900) }) {
        std::vector<std::int64_t> cuts;
        for (std::int64_t cut = 0; cut < size; cut += step)
            cuts.push_back(cut);
        cuts.push_back(size);
        QCOMPARE(joinedParts(path, cuts, settings), expected);

        // The parts that hold lines lie end to end over the file, each from a line's start.
        std::int64_t covered = 0;
        for (std::size_t index = 0; index + 1 < cuts.size(); ++index) {
            const skerrow::PartScan part
                = scanPartApart(path, cuts[index], cuts[index + 1], settings).part;
            QVERIFY(part.begin <= part.handedFrom && part.handedFrom <= part.end);
            if (part.begin == part.end) {
                QCOMPARE(part.begin, cuts[index + 1]);
                continue;
            }
            QCOMPARE(part.begin, covered);
            QVERIFY(startsLine(text, part.begin));
            QVERIFY(part.end == size || startsLine(text, part.end));
            covered = part.end;
        }
        QCOMPARE(covered, size);
    }
}

void tst_Library::carriedValuesTravelAsBytes()
{
    // Values set by a line that is not ASCII, which the rules hold as 16-bit units.
    const QString file = m_folder.filePath(QStringLiteral("values.txt"));
    QVERIFY(writeFile(file, "caf\xc3\xa9@caf\xc3\xa9.example\nplain@example.org\nx@@y.zz\n"));
    const std::string path = pathOf(file);
    skerrow::CarriedValues values;
    QVERIFY(!values.isKnown());
    QVERIFY(values.toBytes().empty());
    skerrow::CountSink counter;
    const auto first = skerrow::scanFilePart(path, 0, 20, skerrow::Settings(), values, counter);
    QVERIFY(first);
    QCOMPARE(first.value().end, 20);
    QVERIFY(values.isKnown());
    const std::string bytes = values.toBytes();
    const auto carried = skerrow::CarriedValues::fromBytes(bytes);
    QVERIFY(carried);
    QCOMPARE(carried.value().toBytes(), bytes);

    // The next lines from the values that travelled give what one scan gives them: x@@y.zz
    // borrows the user part of the line before.
    skerrow::CarriedValues next = carried.value();
    std::string addresses;
    skerrow::RecordSink sink(addresses, skerrow::RecordSink::Layout::PartOfRecord);
    QVERIFY(skerrow::scanFilePart(path, 20, 1000, skerrow::Settings(), next, sink));
    QVERIFY(!sink.finish());
    QCOMPARE(arrayOf(addresses), QByteArray("plain@example.org::x@example.org::"));

    QVERIFY(!skerrow::CarriedValues::fromBytes("").value().isKnown());
    for (const std::string &damaged : { bytes.substr(0, bytes.size() - 1), bytes + "x",
             std::string("skerrow-values-0") + bytes.substr(16), std::string("\x80") }) {
        const auto refused = skerrow::CarriedValues::fromBytes(damaged);
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, skerrow::ErrorCode::InvalidSettings);
    }
}

void tst_Library::failuresAreValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<skerrow::ErrorCode>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("errorNumber");

    QTest::newRow("missing") << QStringLiteral("missing.txt") << skerrow::ErrorCode::OpenFailed
                             << QStringLiteral("No such file or directory") << ENOENT;
    QTest::newRow("folder") << QStringLiteral("folder") << skerrow::ErrorCode::OpenFailed
                            << QStringLiteral("Is a directory") << EISDIR;
    QTest::newRow("under a file") << QStringLiteral("plain.txt/inside.txt")
                                  << skerrow::ErrorCode::OpenFailed
                                  << QStringLiteral("Not a directory") << ENOTDIR;
    // No errno stands for this refusal, which is the library's own.
    QTest::newRow("FIFO, refused before it can block")
        << QStringLiteral("fifo") << skerrow::ErrorCode::OpenFailed
        << QStringLiteral("Only regular files can be scanned, and this is none") << 0;
}

void tst_Library::failuresAreValues()
{
    QFETCH(QString, name);
    QFETCH(skerrow::ErrorCode, code);
    QFETCH(QString, reason);
    QFETCH(int, errorNumber);
    QDir(m_folder.path()).mkdir(QStringLiteral("folder"));
    const QByteArray fifo = QFile::encodeName(m_folder.filePath(QStringLiteral("fifo")));
    if (!QFile::exists(m_folder.filePath(QStringLiteral("fifo"))))
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QVERIFY(writeFile(m_folder.filePath(QStringLiteral("plain.txt")), "user@example.com\n"));

    const std::string path = QFile::encodeName(m_folder.filePath(name)).toStdString();
    skerrow::CountSink counter;
    const skerrow::Error error = skerrow::scanFile(path, skerrow::Settings(), counter);
    QVERIFY(bool(error));
    QCOMPARE(error.code, code);
    QCOMPARE(QString::fromStdString(error.path), QString::fromStdString(path));
    QCOMPARE(QString::fromStdString(error.reason), reason);
    QCOMPARE(error.errorNumber, errorNumber);
    QCOMPARE(QString::fromStdString(error.message()),
        QString::fromStdString(path) + QStringLiteral(": ") + reason);
    QCOMPARE(counter.count(), 0);

    // A part of the file is opened as the whole file is, and fails alike.
    skerrow::CarriedValues values;
    const auto part = skerrow::scanFilePart(path, 0, 1, skerrow::Settings(), values, counter);
    QVERIFY(!part);
    QCOMPARE(part.error().code, code);
    QCOMPARE(QString::fromStdString(part.error().reason), reason);
    QCOMPARE(part.error().errorNumber, errorNumber);
    QCOMPARE(counter.count(), 0);
}

void tst_Library::recordFunctionWithoutRoomFailsTheScan_data()
{
    QTest::addColumn<int>("room");
    QTest::addColumn<skerrow::ErrorCode>("scanFailure");
    QTest::addColumn<skerrow::ErrorCode>("finishFailure");
    QTest::addColumn<QByteArray>("taken");

    using Code = skerrow::ErrorCode;
    // The first line's addresses are 19 bytes and the second's 20 more; the record ends in 2.
    // The scan stops at the line that found no room; finish() still ends what was taken.
    QTest::newRow("no room for the second line")
        << 30 << Code::ReadFailed << Code::None << QByteArray("first@example.com::\r\n");
    QTest::newRow("no room for the record's end")
        << 40 << Code::None << Code::WriteFailed
        << QByteArray("first@example.com::second@example.com::");
    QTest::newRow("room for all") << 41 << Code::None << Code::None
                                  << QByteArray("first@example.com::second@example.com::\r\n");
}

// A caller's function that has no room for what the scan hands it stops the scan, as memory that
// runs out does, and keeps what it took whole; finish() fails when the record's end finds none.
void tst_Library::recordFunctionWithoutRoomFailsTheScan()
{
    QFETCH(int, room);
    QFETCH(skerrow::ErrorCode, scanFailure);
    QFETCH(skerrow::ErrorCode, finishFailure);
    QFETCH(QByteArray, taken);

    std::string kept;
    skerrow::RecordSink sink([&kept, room](std::string_view bytes) {
        if (kept.size() + bytes.size() > std::size_t(room))
            return false;
        kept.append(bytes);
        return true;
    });
    const skerrow::Error scanned
        = skerrow::scanBytes("first@example.com\nsecond@example.com\n", skerrow::Settings(), sink);
    QCOMPARE(scanned.code, scanFailure);
    if (scanned)
        QCOMPARE(scanned.errorNumber, ENOMEM);
    const skerrow::Error finished = sink.finish();
    QCOMPARE(finished.code, finishFailure);
    if (finished)
        QCOMPARE(finished.errorNumber, ENOMEM);
    QCOMPARE(QByteArray::fromStdString(kept), taken);
}

// A read that fails after the input was opened gives the system's number as well as its words.
void tst_Library::readFailureCarriesItsErrorNumber()
{
    QFile output(m_folder.filePath(QStringLiteral("written.txt")));
    QVERIFY(output.open(QIODevice::WriteOnly));
    skerrow::CountSink counter;
    const skerrow::Error error
        = skerrow::scanDescriptor(output.handle(), skerrow::Settings(), counter);
    QCOMPARE(error.code, skerrow::ErrorCode::ReadFailed);
    QCOMPARE(error.errorNumber, EBADF);
    QCOMPARE(QString::fromStdString(error.reason), QStringLiteral("Bad file descriptor"));
}

void tst_Library::settingsRefuseTextsThatAreNotUtf8_data()
{
    QTest::addColumn<QByteArray>("split");
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<QString>("reason");

    QTest::newRow("stray continuation byte in the split text") << QByteArray(
        "\x80") << QByteArray("::") << QStringLiteral("the split text is not valid UTF-8");
    QTest::newRow("sequence cut short in the separator") << QByteArray(
        " ") << QByteArray(":\xe2\x82") << QStringLiteral("the separator is not valid UTF-8");
    QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << QByteArray("::")
                                   << QStringLiteral("the split text is not valid UTF-8");
    QTest::newRow("surrogate") << QByteArray(" ") << QByteArray("\xed\xa0\x80")
                               << QStringLiteral("the separator is not valid UTF-8");
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("::")
                                    << QStringLiteral("the split text is not valid UTF-8");
}

void tst_Library::settingsRefuseTextsThatAreNotUtf8()
{
    QFETCH(QByteArray, split);
    QFETCH(QByteArray, separator);
    QFETCH(QString, reason);
    const auto made = skerrow::Settings::fromUtf8(bytesOf(split), bytesOf(separator));
    QVERIFY(!made);
    QCOMPARE(made.error().code, skerrow::ErrorCode::InvalidSettings);
    QCOMPARE(QString::fromStdString(made.error().message()), reason);

    // The largest and smallest forms of each length are taken.
    const auto valid
        = skerrow::Settings::fromUtf8("\x7f\xc2\x80\xdf\xbf", "\xef\xbf\xbf\xf4\x8f\xbf\xbf");
    QVERIFY(valid);
    QCOMPARE(valid.value().splitText(), std::u16string_view(u"\u007f\u0080\u07ff"));
    QCOMPARE(valid.value().separator(), std::u16string_view(u"\uffff\U0010ffff"));
}

void tst_Library::cancelledControlSavesNothing()
{
    skerrow::Control control;
    QVERIFY(control.cancel());
    skerrow::CountSink counter;
    const skerrow::Error scanned
        = skerrow::scanBytes("user@example.com\n", skerrow::Settings(), counter, &control);
    QCOMPARE(scanned.code, skerrow::ErrorCode::Cancelled);
    QCOMPARE(scanned.errorNumber, ECANCELED);
    QCOMPARE(counter.count(), 0);

    const std::string folder = QFile::encodeName(m_folder.path()).toStdString();
    const skerrow::Error saved = skerrow::appendRecord(folder, "user@example.com::", &control);
    QCOMPARE(saved.code, skerrow::ErrorCode::Cancelled);
    QVERIFY(!QFile::exists(m_folder.filePath(QLatin1String(skerrow::resultsFileName))));
}

void tst_Library::storeAppendsWholeRecordsAndStagesPrivately()
{
    QTemporaryDir programFolder;
    const std::string program = QFile::encodeName(programFolder.path()).toStdString();
    // A folder without the marker of an installed copy, which its user can write: a portable
    // copy keeps its files beside itself.
    const auto folder = skerrow::prepareResultsFolder(program);
    QVERIFY(folder);
    QCOMPARE(QString::fromStdString(folder.value()), programFolder.path());

    QVERIFY(!skerrow::appendRecord(folder.value(), "a@b.cd::"));
    skerrow::Control control;
    QVERIFY(!skerrow::appendRecord(folder.value(), "x@y.zz::", &control));
    QVERIFY(!control.cancel()); // the write began, so it can no longer be cancelled
    QCOMPARE(readFile(programFolder.filePath(QLatin1String(skerrow::resultsFileName))),
        QByteArray("a@b.cd::\r\nx@y.zz::\r\n"));

    QVERIFY(!skerrow::writeStagingFile(folder.value(), u"copied text \u00e9"));
    const QString staging = programFolder.filePath(QLatin1String(skerrow::stagingFileName));
    QCOMPARE(readFile(staging), QByteArray("copied text \xc3\xa9\r\n"));
    QCOMPARE(modeOf(staging), 0600);
}

// An append ended before its end (SIGKILL, a power cut) leaves part of a record and the
// rollback mark beside the file; the next append cuts the part away before it writes, and its
// Error, which holds no failure, names the file and tells what was cut.
void tst_Library::storeTellsOfThePartOfARecordItCutAway()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QLatin1String(skerrow::resultsFileName));
    QVERIFY(writeFile(path, "a@b.cd::\r\nx@y.z"));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    QVERIFY(writeFile(path + QStringLiteral(".rollback"),
        "length=10 device=" + QByteArray::number(quint64(status.st_dev))
            + " inode=" + QByteArray::number(quint64(status.st_ino)) + '\n'));

    const skerrow::Error saved
        = skerrow::appendRecord(QFile::encodeName(folder.path()).toStdString(), "e@f.gh::");
    QVERIFY(!saved);
    QCOMPARE(saved.code, skerrow::ErrorCode::None);
    QCOMPARE(QString::fromStdString(saved.message()),
        path
            + QStringLiteral(": Part of a record, left when an earlier save was ended before it "
                             "was done (bytes 10 to 15), was removed first."));
    QCOMPARE(readFile(path), QByteArray("a@b.cd::\r\ne@f.gh::\r\n"));
    QVERIFY(!QFile::exists(path + QStringLiteral(".rollback")));
}

QTEST_GUILESS_MAIN(tst_Library)
#include "tst_library.moc"
