#include "testfiles.h"
#include "unprivileged.h"

#include <clipboardscan.h>

#include <QDataStream>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

namespace {

const QString secret = QStringLiteral("password: hunter2 and a@example.com");
const QByteArray staged = "password: hunter2 and a@example.com\r\n";
const QByteArray record = "a@example.com::\r\n";

// Sets the process's file mode creation mask for as long as it lives.
class Umask
{
public:
    explicit Umask(mode_t mask)
        : saved(::umask(mask))
    {
    }
    ~Umask() { ::umask(saved); }

    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t saved;
};

} // namespace

class TestStagingFile : public QObject
{
    Q_OBJECT

private slots:
    void stagingFileIsForItsOwnerAlone_data();
    void stagingFileIsForItsOwnerAlone();
    void stagingFileThatCannotBeMadePrivateGetsNoText();
    void deviceInTheStagingFilesPlaceKeepsItsPermissions();
};

void TestStagingFile::stagingFileIsForItsOwnerAlone_data()
{
    QTest::addColumn<int>("before"); // the staging file's mode before the scan; -1: none
    QTest::addColumn<int>("mask"); // the umask the scan runs under

    QTest::newRow("new file") << -1 << 022;
    QTest::newRow("new file, umask 0") << -1 << 0;
    QTest::newRow("new file, umask 077") << -1 << 077;
    QTest::newRow("new file, umask 0277") << -1 << 0277;
    QTest::newRow("readable by everyone") << 0644 << 022;
    QTest::newRow("writable by everyone") << 0666 << 0;
    QTest::newRow("readable by the group") << 0640 << 022;
    QTest::newRow("executable by its owner") << 0700 << 022;
    QTest::newRow("already for its owner alone") << 0600 << 022;
}

void TestStagingFile::stagingFileIsForItsOwnerAlone()
{
    QFETCH(int, before);
    QFETCH(int, mask);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString stagingPath = folder.filePath(QLatin1String(stagingFileName));
    const QString resultsPath = folder.filePath(QLatin1String(resultsFileName));
    if (before >= 0) {
        QVERIFY(writeFile(stagingPath, "earlier text\r\n"));
        QCOMPARE(::chmod(QFile::encodeName(stagingPath).constData(), mode_t(before)), 0);
    }

    ScanOutcome outcome;
    {
        const Umask creationMask { mode_t(mask) };
        outcome = doclipboard(secret, ScanSettings(), folder.path());
    }
    QCOMPARE(outcome.stagingError, QString());
    QCOMPARE(outcome.status, ScanOutcome::Status::Saved);
    QCOMPARE(readFile(stagingPath), staged);
    QCOMPARE(modeOf(stagingPath), 0600);
    // The results file is made as files usually are.
    QCOMPARE(readFile(resultsPath), record);
    QCOMPARE(modeOf(resultsPath), 0666 & ~mask);
}

// A staging file that the user may write but whose permissions only another user may change
// (it belongs to that user) would show the text to others: it is not written.
void TestStagingFile::stagingFileThatCannotBeMadePrivateGetsNoText()
{
    if (!isRoot())
        QSKIP("needs a file of another user: run as root");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (!othersCanReach(folder.path()))
        QSKIP("no user 'nobody' who could reach the temporary folder");
    QVERIFY(openToEveryone(folder.path()));
    const QString stagingPath = folder.filePath(QLatin1String(stagingFileName));
    QVERIFY(writeFile(stagingPath, "earlier text\r\n"));
    QCOMPARE(::chmod(QFile::encodeName(stagingPath).constData(), 0666), 0);

    const std::optional<QByteArray> answer = runWithoutPrivileges<QByteArray>([&] {
        const ScanOutcome outcome = doclipboard(secret, ScanSettings(), folder.path());
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << int(outcome.status) << outcome.stagingPath << outcome.stagingError;
        return bytes;
    });
    QVERIFY2(answer, "the unprivileged child failed");
    int status = -1;
    QString reportedPath;
    QString reportedError;
    QDataStream in(*answer);
    in >> status >> reportedPath >> reportedError;

    // The scan itself goes on and saves what it found; the user is told about the staging file.
    QCOMPARE(ScanOutcome::Status(status), ScanOutcome::Status::Saved);
    QCOMPARE(readFile(folder.filePath(QLatin1String(resultsFileName))), record);
    QCOMPARE(reportedPath, stagingPath);
    QCOMPARE(reportedError, qt_error_string(EPERM));
    QVERIFY(!readFile(stagingPath).contains("hunter2"));
    QCOMPARE(modeOf(stagingPath), 0666);
}

// Writing through a link to a device is the device's business: its permissions, which every
// user of the machine relies on, are left alone (root could change them).
void TestStagingFile::deviceInTheStagingFilesPlaceKeepsItsPermissions()
{
    if (!isRoot())
        QSKIP("making a device node needs root");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A null device of the test's own, so that a fault cannot spoil the machine's /dev/null.
    const QString device = folder.filePath(QStringLiteral("null"));
    if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        QSKIP("device nodes cannot be made here");
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
    const QString stagingPath = folder.filePath(QLatin1String(stagingFileName));
    QVERIFY(QFile::link(device, stagingPath));

    const ScanOutcome outcome = doclipboard(secret, ScanSettings(), folder.path());
    QCOMPARE(outcome.stagingError, QString());
    QCOMPARE(outcome.status, ScanOutcome::Status::Saved);
    QCOMPARE(modeOf(device), 0666);
}

QTEST_GUILESS_MAIN(TestStagingFile)
#include "tst_stagingfile.moc"
