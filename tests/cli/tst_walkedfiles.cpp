// Opening what a walk found: the file is opened in the folder handle the walk listed it in,
// and only while it is the regular file the walk found, whatever another user of the folder
// has put under its name or its folder's name since.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "scaninputs.h"
#include "testfiles.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What happens to the walked file, or its folder, between the walk and the open.
enum class Change {
    None,
    LinkToFile, // a symbolic link to another regular file takes the name
    LinkToFolder,
    Fifo, // a FIFO that no one writes: an open that blocks would never return
    Folder,
    Removed,
    FolderRenamed, // the folder moves away, and a link to another folder takes its name
};

QByteArray pathOf(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestWalkedFiles : public QObject
{
    Q_OBJECT

private slots:
    void changedAfterTheWalk_data();
    void changedAfterTheWalk();
};

void TestWalkedFiles::changedAfterTheWalk_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QByteArray>("problem"); // empty: opened
    QTest::addColumn<QByteArray>("content"); // what the opened file reads

    const QByteArray changedKind = "no longer a regular file";
    QTest::newRow("unchanged: opened") << Change::None << QByteArray() << QByteArray("found\n");
    QTest::newRow("link to a file: not followed")
        << Change::LinkToFile << changedKind << QByteArray();
    QTest::newRow("link to a folder: not followed")
        << Change::LinkToFolder << changedKind << QByteArray();
    QTest::newRow("FIFO: refused without blocking") << Change::Fifo << changedKind << QByteArray();
    QTest::newRow("folder: refused") << Change::Folder << changedKind << QByteArray();
    QTest::newRow("removed: the system's reason")
        << Change::Removed << QByteArray("No such file or directory") << QByteArray();
    QTest::newRow("its folder renamed, a link in its place: the file found is opened")
        << Change::FolderRenamed << QByteArray() << QByteArray("found\n");
}

void TestWalkedFiles::changedAfterTheWalk()
{
    QFETCH(Change, change);
    QFETCH(QByteArray, problem);
    QFETCH(QByteArray, content);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    QVERIFY(dir.mkpath(QStringLiteral("walked")));
    QVERIFY(dir.mkpath(QStringLiteral("elsewhere")));
    const QString found = dir.filePath(QStringLiteral("walked/found.txt"));
    const QString other = dir.filePath(QStringLiteral("elsewhere/found.txt"));
    QVERIFY(writeFile(found, "found\n"));
    QVERIFY(writeFile(other, "other@example.com\n"));

    ScannerOptions options;
    options.recursion = Recursion::WalkFolders;
    options.files = { pathOf(dir.filePath(QStringLiteral("walked"))).toStdString() };
    const std::vector<ScanInput> inputs = scanInputsOf(options);
    QCOMPARE(inputs.size(), std::size_t(1));
    const ScanInput &input = inputs.front();
    QCOMPARE(int(input.kind), int(ScanInput::Kind::WalkedFile));
    QCOMPARE(QByteArray::fromStdString(input.shownName), pathOf(found));

    const QByteArray foundPath = pathOf(found);
    switch (change) {
    case Change::None:
        break;
    case Change::LinkToFile:
        QVERIFY(QFile::remove(found));
        QVERIFY(QFile::link(other, found));
        break;
    case Change::LinkToFolder:
        QVERIFY(QFile::remove(found));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), found));
        break;
    case Change::Fifo:
        QVERIFY(QFile::remove(found));
        QCOMPARE(::mkfifo(foundPath.constData(), 0644), 0);
        break;
    case Change::Folder:
        QVERIFY(QFile::remove(found));
        QVERIFY(dir.mkdir(QStringLiteral("walked/found.txt")));
        break;
    case Change::Removed:
        QVERIFY(QFile::remove(found));
        break;
    case Change::FolderRenamed:
        QVERIFY(QDir().rename(
            dir.filePath(QStringLiteral("walked")), dir.filePath(QStringLiteral("moved"))));
        QVERIFY(QFile::link(
            dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("walked"))));
        break;
    }

    platform::FileDescriptor file;
    struct stat status = {};
    const std::string refused = openWalkedFile(input, file, status);
    QCOMPARE(QByteArray::fromStdString(refused), problem);
    QCOMPARE(file.isOpen(), problem.isEmpty());
    if (!file.isOpen())
        return;
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(qint64(status.st_size), qint64(content.size()));
    QByteArray read(content.size() + 1, '\0');
    const ssize_t got = ::read(file.get(), read.data(), size_t(read.size()));
    QCOMPARE(got, ssize_t(content.size()));
    read.truncate(int(got));
    QCOMPARE(read, content);
}

QTEST_GUILESS_MAIN(TestWalkedFiles)
#include "tst_walkedfiles.moc"
