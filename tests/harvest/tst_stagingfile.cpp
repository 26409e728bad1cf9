#include "qtconversions.h"
#include "testfiles.h"
#include "unprivileged.h"

#include "store/privatefile.h"

#include <clipboardscan.h>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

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
    void stagingFileOfAnotherUserGetsNoText();
    void replacesTheStagingFileInsteadOfWritingIntoIt();
    void neverWritesThroughALinkInTheStagingFilesPlace_data();
    void neverWritesThroughALinkInTheStagingFilesPlace();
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
        outcome = doclipboard(unitsOf(secret), ScanSettings(), pathOf(folder.path()));
    }
    QCOMPARE(fromMessage(outcome.stagingError), QString());
    QCOMPARE(outcome.status, ScanOutcome::Status::Saved);
    QCOMPARE(readFile(stagingPath), staged);
    QCOMPARE(modeOf(stagingPath), 0600);
    // The new file that took the staging file's place leaves nothing behind under its own name.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({ QLatin1String(stagingFileName), QLatin1String(resultsFileName) }));
    // The results file is made as files usually are.
    QCOMPARE(readFile(resultsPath), record);
    QCOMPARE(modeOf(resultsPath), 0666 & ~mask);
}

// Another user's staging file, in a folder both may write, is theirs: it keeps what it holds
// and its permissions, and the scan goes on without it.
void TestStagingFile::stagingFileOfAnotherUserGetsNoText()
{
    if (!isRoot())
        QSKIP("needs a file of another user: run as root");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SKIP_UNLESS_OTHERS_CAN_REACH(folder.path());
    QVERIFY(openToEveryone(folder.path()));
    const QString stagingPath = folder.filePath(QLatin1String(stagingFileName));
    QVERIFY(writeFile(stagingPath, "earlier text\r\n"));
    QCOMPARE(::chmod(QFile::encodeName(stagingPath).constData(), 0666), 0);

    const std::optional<QByteArray> answer = runWithoutPrivileges<QByteArray>([&] {
        const ScanOutcome outcome
            = doclipboard(unitsOf(secret), ScanSettings(), pathOf(folder.path()));
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << int(outcome.status) << fromPath(outcome.stagingPath)
            << fromMessage(outcome.stagingError);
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
    QCOMPARE(reportedError, fromMessage(otherUsersEntryReason()));
    QCOMPARE(readFile(stagingPath), QByteArray("earlier text\r\n"));
    QCOMPARE(modeOf(stagingPath), 0666);
    QCOMPARE(QFileInfo(stagingPath).ownerId(), uint(0));
}

// The text goes into a new file that takes the staging file's name: the file that had the name
// is never written, so another name of it (a hard link) keeps the earlier text.
void TestStagingFile::replacesTheStagingFileInsteadOfWritingIntoIt()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString stagingPath = folder.filePath(QLatin1String(stagingFileName));
    const QString otherName = folder.filePath(QStringLiteral("other name.txt"));
    QVERIFY(writeFile(stagingPath, "earlier text\r\n"));
    QCOMPARE(::chmod(QFile::encodeName(stagingPath).constData(), 0600), 0);
    QCOMPARE(::link(QFile::encodeName(stagingPath).constData(),
                 QFile::encodeName(otherName).constData()),
        0);

    const ScanOutcome outcome = doclipboard(unitsOf(secret), ScanSettings(), pathOf(folder.path()));
    QCOMPARE(fromMessage(outcome.stagingError), QString());
    QCOMPARE(readFile(stagingPath), staged);
    QCOMPARE(readFile(otherName), QByteArray("earlier text\r\n"));
}

void TestStagingFile::neverWritesThroughALinkInTheStagingFilesPlace_data()
{
    QTest::addColumn<bool>("anotherUsersLink"); // planted by 'nobody'; else the user's own
    QTest::addColumn<QString>("target"); // "file", "missing file" or "device"

    QTest::newRow("another user's link to a file of the user") << true << "file";
    QTest::newRow("another user's link to where a file would be made") << true << "missing file";
    QTest::newRow("the user's own link to a file") << false << "file";
    QTest::newRow("the user's own link to a device") << false << "device";
}

// A link at the staging file's name, whoever made it, is left as it is and never written
// through: what it leads to keeps its bytes and its mode (or stays missing). The scan goes on,
// saves what it found and names the staging file with the reason.
void TestStagingFile::neverWritesThroughALinkInTheStagingFilesPlace()
{
    QFETCH(bool, anotherUsersLink);
    QFETCH(QString, target);

    QTemporaryDir folder; // the program folder, open to everyone as a shared one would be
    QVERIFY(folder.isValid());
    QVERIFY(openToEveryone(folder.path()));
    QTemporaryDir home; // the files of the user who runs the scan
    QVERIFY(home.isValid());
    const QString targetPath = home.filePath(QStringLiteral("target"));
    const QByteArray targetBytes = "export PATH=/usr/bin\n";
    if (target == QLatin1String("file")) {
        QVERIFY(writeFile(targetPath, targetBytes));
        QCOMPARE(::chmod(QFile::encodeName(targetPath).constData(), 0640), 0);
    } else if (target == QLatin1String("device")) {
        if (!isRoot())
            QSKIP("making a device node needs root");
        // A null device of the test's own, so that a fault cannot spoil the machine's /dev/null.
        if (::mknod(QFile::encodeName(targetPath).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("device nodes cannot be made here");
        QCOMPARE(::chmod(QFile::encodeName(targetPath).constData(), 0666), 0);
    }
    const int targetMode = modeOf(targetPath);

    const QString stagingPath = folder.filePath(QLatin1String(stagingFileName));
    if (anotherUsersLink) {
        SKIP_UNLESS_ANOTHER_USER_CAN_PLANT(folder.path());
        QVERIFY(plantLinkAsAnotherUser(targetPath, stagingPath));
    } else {
        QVERIFY(QFile::link(targetPath, stagingPath));
    }

    const ScanOutcome outcome = doclipboard(unitsOf(secret), ScanSettings(), pathOf(folder.path()));
    QCOMPARE(outcome.status, ScanOutcome::Status::Saved);
    QCOMPARE(readFile(folder.filePath(QLatin1String(resultsFileName))), record);
    QCOMPARE(fromPath(outcome.stagingPath), stagingPath);
    QCOMPARE(fromMessage(outcome.stagingError), fromMessage(neverThroughLinkReason()));

    QCOMPARE(QFileInfo(stagingPath).symLinkTarget(), targetPath);
    QCOMPARE(modeOf(targetPath), targetMode);
    if (target == QLatin1String("file"))
        QCOMPARE(readFile(targetPath), targetBytes);
    else if (target == QLatin1String("missing file"))
        QVERIFY(!QFileInfo::exists(targetPath));
}

QTEST_GUILESS_MAIN(TestStagingFile)
#include "tst_stagingfile.moc"
