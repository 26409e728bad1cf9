// The library's interface as another program sees it: linked against libskerrow.so, through
// include/skerrow/ alone. Every entry point and every sink is run over one table of texts, so
// that the interface cannot give one answer through one door and another through the next.

#include "testfiles.h"

#include <skerrow/skerrow.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class tst_Library : public QObject
{
    Q_OBJECT

private slots:
    void everyEntryGivesTheSameRecord_data();
    void everyEntryGivesTheSameRecord();
    void byteOrderMarkIsDroppedFromBytesAndKeptInText();
    void largeFileInChunksEqualsOneThread();
    void failuresAreValues_data();
    void failuresAreValues();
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

void tst_Library::largeFileInChunksEqualsOneThread()
{
    // Past the size from which a file is scanned in chunks on every processor; the lines whose
    // addresses borrow from the ones before them test the hand-over between chunks.
    QByteArray text;
    for (int line = 0; text.size() < 9 * 1024 * 1024; ++line) {
        text += "line " + QByteArray::number(line) + " user" + QByteArray::number(line % 97)
            + "@mail" + QByteArray::number(line % 13) + ".example.com, then a@@x.y.z\n";
    }
    const QString path = m_folder.filePath(QStringLiteral("large.txt"));
    QVERIFY(writeFile(path, text));
    const skerrow::Settings settings;
    std::string inChunks;
    skerrow::RecordSink fileSink(inChunks);
    QVERIFY(!skerrow::scanFile(QFile::encodeName(path).toStdString(), settings, fileSink));
    QVERIFY(!fileSink.finish());
    std::string oneThread;
    skerrow::RecordSink bytesSink(oneThread);
    QVERIFY(!skerrow::scanBytes(bytesOf(text), settings, bytesSink));
    QVERIFY(!bytesSink.finish());
    QVERIFY(!oneThread.empty());
    QVERIFY(inChunks == oneThread);
}

void tst_Library::failuresAreValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<skerrow::ErrorCode>("code");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << QStringLiteral("missing.txt") << skerrow::ErrorCode::OpenFailed
                             << QStringLiteral("No such file or directory");
    QTest::newRow("folder") << QStringLiteral("folder") << skerrow::ErrorCode::OpenFailed
                            << QStringLiteral("Is a directory");
    QTest::newRow("FIFO, refused before it can block")
        << QStringLiteral("fifo") << skerrow::ErrorCode::OpenFailed
        << QStringLiteral("Only regular files can be scanned, and this is none");
}

void tst_Library::failuresAreValues()
{
    QFETCH(QString, name);
    QFETCH(skerrow::ErrorCode, code);
    QFETCH(QString, reason);
    QDir(m_folder.path()).mkdir(QStringLiteral("folder"));
    const QByteArray fifo = QFile::encodeName(m_folder.filePath(QStringLiteral("fifo")));
    if (!QFile::exists(m_folder.filePath(QStringLiteral("fifo"))))
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);

    const std::string path = QFile::encodeName(m_folder.filePath(name)).toStdString();
    skerrow::CountSink counter;
    const skerrow::Error error = skerrow::scanFile(path, skerrow::Settings(), counter);
    QVERIFY(bool(error));
    QCOMPARE(error.code, code);
    QCOMPARE(QString::fromStdString(error.path), QString::fromStdString(path));
    QCOMPARE(QString::fromStdString(error.reason), reason);
    QCOMPARE(QString::fromStdString(error.message()),
        QString::fromStdString(path) + QStringLiteral(": ") + reason);
    QCOMPARE(counter.count(), 0);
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
