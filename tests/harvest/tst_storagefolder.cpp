#include "qtconversions.h"
#include "testfiles.h"
#include "unprivileged.h"

#include "store/paths.h"
#include "store/privatefile.h"

#include <harvestfiles.h>
#include <storagefolder.h>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sstream>
#include <sys/stat.h>

// Shows a folder in the message of a QCOMPARE that fails, as the core prints it.
QDebug operator<<(QDebug debug, const StorageFolder &folder)
{
    std::ostringstream text;
    text << folder;
    QDebugStateSaver saver(debug);
    debug.noquote() << QString::fromStdString(text.str());
    return debug;
}

namespace {

// The folder a test expects, from the path it built and the reason it expects (none: usable).
StorageFolder storageFolder(const QString &path, const QString &reason = QString())
{
    return { pathOf(path), reason.toStdString() };
}

constexpr QFile::Permissions readOnlyFolder = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// What the two functions answered, as the unprivileged user saw it.
struct Decision
{
    QString folderFor;
    bool existedBeforePreparing = false; // whether that folder was there after the first answer
    StorageFolder prepared;
};

// Asks both functions about `programFolder` as a user bound by permission bits: first the one
// that only tells, then the one that creates.
std::optional<Decision> decide(const QString &programFolder)
{
    const std::optional<QByteArray> answer = runWithoutPrivileges<QByteArray>([&] {
        const QString folderFor = fromPath(storageFolderFor(pathOf(programFolder)));
        const bool existed = QFileInfo::exists(folderFor);
        const StorageFolder prepared = prepareStorageFolder(pathOf(programFolder));
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << folderFor << existed << QByteArray::fromStdString(prepared.path)
            << QByteArray::fromStdString(prepared.errorString);
        return bytes;
    });
    if (!answer)
        return std::nullopt;
    Decision decision;
    QByteArray preparedPath;
    QByteArray preparedError;
    QDataStream in(*answer);
    in >> decision.folderFor >> decision.existedBeforePreparing >> preparedPath >> preparedError;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    decision.prepared = { preparedPath.toStdString(), preparedError.toStdString() };
    return decision;
}

// A temporary folder that the unprivileged user can reach and write, holding the program
// folder and a home folder, with HOME pointing at the latter and XDG_DATA_HOME as a test sets
// it.
class Place
{
public:
    Place()
    {
        ok = root.isValid() && openToEveryone(root.path())
            && QDir(root.path()).mkdir(QStringLiteral("home"))
            && openToEveryone(path(QStringLiteral("home")));
        savedHome = qgetenv("HOME");
        savedDataHome = qgetenv("XDG_DATA_HOME");
        hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
        qunsetenv("XDG_DATA_HOME");
    }
    ~Place()
    {
        qputenv("HOME", savedHome);
        if (hadDataHome)
            qputenv("XDG_DATA_HOME", savedDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
        // Folders made read-only by a test must be writable again to be removed.
        QFile::setPermissions(path(QStringLiteral("program")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(path(QStringLiteral("blocked")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;

    QString path(const QString &name) const { return root.filePath(name); }

    QTemporaryDir root;
    bool ok = false;

private:
    QByteArray savedHome;
    QByteArray savedDataHome;
    bool hadDataHome = false;
};

} // namespace

class TestStorageFolder : public QObject
{
    Q_OBJECT

private slots:
    void choosesTheProgramFolderOrTheUsersDataFolder_data();
    void choosesTheProgramFolderOrTheUsersDataFolder();
    void decidesAnewAtEveryCall();
    void tellsWhyTheDataFolderCannotBeCreated_data();
    void tellsWhyTheDataFolderCannotBeCreated();
    void usesOnlyADataFolderOfTheUsersOwn_data();
    void usesOnlyADataFolderOfTheUsersOwn();
    void pathsAreSpelledAsQtSpellsThem_data();
    void pathsAreSpelledAsQtSpellsThem();
    void randomPathsAreSpelledAsQtSpellsThem();
};

void TestStorageFolder::choosesTheProgramFolderOrTheUsersDataFolder_data()
{
    QTest::addColumn<QString>("program"); // "writable", "read-only" or "missing"
    QTest::addColumn<bool>("installed"); // whether the install marker lies in its place
    // XDG_DATA_HOME: "absolute", "absolute, uncleaned" (with "//", "." and ".."), "unset",
    // "empty" or "relative"
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<bool>("dataFolderExists"); // made by the test, mode 0755
    QTest::addColumn<QString>("expected"); // "program", "data home" or "home"

    QTest::newRow("writable program folder")
        << "writable" << false << "absolute" << false << "program";
    QTest::newRow("writable program folder, no XDG_DATA_HOME")
        << "writable" << false << "unset" << false << "program";
    QTest::newRow("read-only program folder")
        << "read-only" << false << "absolute" << false << "data home";
    QTest::newRow("missing program folder")
        << "missing" << false << "absolute" << false << "data home";
    QTest::newRow("XDG_DATA_HOME with doubled slashes, dots and a trailing slash")
        << "missing" << false << "absolute, uncleaned" << false << "data home";
    QTest::newRow("read-only program folder, no XDG_DATA_HOME")
        << "read-only" << false << "unset" << false << "home";
    QTest::newRow("empty XDG_DATA_HOME") << "read-only" << false << "empty" << false << "home";
    QTest::newRow("relative XDG_DATA_HOME is ignored")
        << "read-only" << false << "relative" << false << "home";
    QTest::newRow("existing data folder is kept as it is")
        << "read-only" << false << "absolute" << true << "data home";
    // An installed copy never writes beside itself, even for a user who could (root, in
    // /usr/bin).
    QTest::newRow("installed copy in a folder the user can write")
        << "writable" << true << "absolute" << false << "data home";
    QTest::newRow("installed copy in a folder the user can write, no XDG_DATA_HOME")
        << "writable" << true << "unset" << false << "home";
    QTest::newRow("installed copy in a read-only folder")
        << "read-only" << true << "absolute" << false << "data home";
}

void TestStorageFolder::choosesTheProgramFolderOrTheUsersDataFolder()
{
    QFETCH(QString, program);
    QFETCH(bool, installed);
    QFETCH(QString, dataHome);
    QFETCH(bool, dataFolderExists);
    QFETCH(QString, expected);

    Place place;
    QVERIFY(place.ok);
    if (!othersCanReach(place.root.path()))
        QSKIP("no user 'nobody' who could reach the temporary folder");

    const QString programFolder = place.path(QStringLiteral("program"));
    if (program != QLatin1String("missing"))
        QVERIFY(QDir(place.root.path()).mkdir(QStringLiteral("program")));
    if (program == QLatin1String("writable"))
        QVERIFY(openToEveryone(programFolder));
    if (installed) {
        // The layout of an install prefix: the program in bin/, the marker in share/.
        const QString marker = fromPath(installedMarkerPath(pathOf(programFolder)));
        QVERIFY2(marker.startsWith(place.root.path() + QLatin1Char('/')), qPrintable(marker));
        QVERIFY(QDir().mkpath(QFileInfo(marker).path()));
        QVERIFY(writeFile(marker, "installed\n"));
    }
    if (program == QLatin1String("read-only"))
        QVERIFY(QFile::setPermissions(programFolder, readOnlyFolder));

    // Neither the data home nor the .local/share of the home folder exists yet.
    const QString absoluteDataHome = place.path(QStringLiteral("data/home"));
    if (dataHome == QLatin1String("absolute"))
        qputenv("XDG_DATA_HOME", QFile::encodeName(absoluteDataHome));
    else if (dataHome == QLatin1String("absolute, uncleaned"))
        qputenv(
            "XDG_DATA_HOME", QFile::encodeName(place.path(QStringLiteral("data//./x/../home/"))));
    else if (dataHome == QLatin1String("empty"))
        qputenv("XDG_DATA_HOME", QByteArray());
    else if (dataHome == QLatin1String("relative"))
        qputenv("XDG_DATA_HOME", "data/home");
    if (dataHome != QLatin1String("absolute"))
        QVERIFY(QDir::setCurrent(place.root.path())); // where a relative path would lead

    QString expectedFolder = programFolder;
    if (expected == QLatin1String("data home"))
        expectedFolder = absoluteDataHome + QLatin1String("/skerrow");
    else if (expected == QLatin1String("home"))
        expectedFolder = place.path(QStringLiteral("home/.local/share/skerrow"));
    if (dataFolderExists) {
        QVERIFY(QDir().mkpath(expectedFolder));
        QVERIFY(openToEveryone(expectedFolder));
        // The folder is the deciding user's own: made for them, as they would have made it.
        if (const std::optional<UserIds> nobody = unprivilegedUser(); nobody && isRoot()) {
            QCOMPARE(
                ::chown(QFile::encodeName(expectedFolder).constData(), nobody->uid, nobody->gid),
                0);
        }
    }
    const int modeBefore = modeOf(expectedFolder);

    const std::optional<Decision> decision = decide(programFolder);
    QVERIFY2(decision, "the unprivileged child failed");
    QCOMPARE(decision->folderFor, expectedFolder);
    // Only telling where the files would go creates nothing.
    QCOMPARE(
        decision->existedBeforePreparing, expected == QLatin1String("program") || dataFolderExists);
    QCOMPARE(decision->prepared, storageFolder(expectedFolder));

    if (program == QLatin1String("writable")) {
        // Only the program's own folder tells which copy it is: the marker's place is not the
        // program folder, and a folder that merely can be written is not an install.
        QCOMPARE(isInstalledCopy(pathOf(programFolder)), installed);
    }
    if (expected == QLatin1String("program")) {
        // Nothing is made for a program that keeps its files beside itself.
        QVERIFY(!QFileInfo::exists(absoluteDataHome));
        QVERIFY(!QFileInfo::exists(place.path(QStringLiteral("home/.local"))));
        QCOMPARE(
            QDir(programFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    } else if (dataFolderExists) {
        QCOMPARE(modeOf(expectedFolder), modeBefore);
    } else {
        // The folder and every parent made for it are for the user alone.
        QVERIFY(QFileInfo(expectedFolder).isDir());
        for (QString folder = expectedFolder; folder != place.root.path();
             folder = QFileInfo(folder).path()) {
            if (folder == place.path(QStringLiteral("home")))
                break;
            QCOMPARE(modeOf(folder), 0700);
        }
    }
}

void TestStorageFolder::decidesAnewAtEveryCall()
{
    Place place;
    QVERIFY(place.ok);
    const QString programFolder = place.path(QStringLiteral("program"));
    const QString dataFolder = place.path(QStringLiteral("home/.local/share/skerrow"));

    QCOMPARE(prepareStorageFolder(pathOf(programFolder)), storageFolder(dataFolder));
    QVERIFY(QDir(place.root.path()).mkdir(QStringLiteral("program")));
    QCOMPARE(fromPath(storageFolderFor(pathOf(programFolder))), programFolder);
    QCOMPARE(prepareStorageFolder(pathOf(programFolder)), storageFolder(programFolder));
    QVERIFY(QDir(programFolder).removeRecursively());
    QCOMPARE(fromPath(storageFolderFor(pathOf(programFolder))), dataFolder);
}

void TestStorageFolder::tellsWhyTheDataFolderCannotBeCreated_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<int>("error");

    QTest::newRow("a file in the data folder's place") << "file at skerrow" << ENOTDIR;
    QTest::newRow("a file in the place of XDG_DATA_HOME") << "file at data home" << ENOTDIR;
    QTest::newRow("XDG_DATA_HOME inside a read-only folder") << "read-only parent" << EACCES;
}

void TestStorageFolder::tellsWhyTheDataFolderCannotBeCreated()
{
    QFETCH(QString, obstacle);
    QFETCH(int, error);

    Place place;
    QVERIFY(place.ok);
    if (!othersCanReach(place.root.path()))
        QSKIP("no user 'nobody' who could reach the temporary folder");
    const QString blocked = place.path(QStringLiteral("blocked"));
    QVERIFY(QDir(place.root.path()).mkdir(QStringLiteral("blocked")));
    QVERIFY(openToEveryone(blocked));
    const QString dataHome = blocked + QLatin1String("/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    const QString dataFolder = dataHome + QLatin1String("/skerrow");

    if (obstacle == QLatin1String("file at skerrow")) {
        QVERIFY(QDir(blocked).mkdir(QStringLiteral("data")));
        QVERIFY(openToEveryone(dataHome));
        QFile file(dataFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (obstacle == QLatin1String("file at data home")) {
        QFile file(dataHome);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QFile::setPermissions(blocked, readOnlyFolder));
    }

    // The program folder is missing, which no user can write, root included.
    const std::optional<Decision> decision = decide(place.path(QStringLiteral("program")));
    QVERIFY2(decision, "the unprivileged child failed");
    QCOMPARE(decision->prepared, storageFolder(dataFolder, qt_error_string(error)));
    QVERIFY(decision->prepared.failed());
    QVERIFY(!QFileInfo(dataFolder).isDir());
}

void TestStorageFolder::usesOnlyADataFolderOfTheUsersOwn_data()
{
    // What stands at the data folder's path: a folder, or a link to one, each of the user's
    // own or of another user.
    QTest::addColumn<bool>("link"); // else the folder itself
    QTest::addColumn<bool>("anotherUsersLink");
    QTest::addColumn<bool>("anotherUsersFolder");
    QTest::addColumn<QString>("reason"); // empty: the folder is used

    QTest::newRow("the user's own folder") << false << false << false << QString();
    QTest::newRow("another user's folder")
        << false << false << true << fromMessage(otherUsersEntryReason());
    QTest::newRow("the user's own link to the user's folder")
        << true << false << false << QString();
    QTest::newRow("another user's link to the user's folder")
        << true << true << false << fromMessage(otherUsersLinkReason());
    QTest::newRow("the user's own link to another user's folder")
        << true << false << true << fromMessage(otherUsersEntryReason());
}

// An existing data folder is used only when it is the user's own, and a link in its place only
// when it is the user's (or root's): a folder others can write into could hold their links at
// the files' names. A folder refused is named with the reason and left as it was.
void TestStorageFolder::usesOnlyADataFolderOfTheUsersOwn()
{
    QFETCH(bool, link);
    QFETCH(bool, anotherUsersLink);
    QFETCH(bool, anotherUsersFolder);
    QFETCH(QString, reason);

    Place place;
    QVERIFY(place.ok);
    if (anotherUsersLink || anotherUsersFolder)
        SKIP_UNLESS_ANOTHER_USER_CAN_PLANT(place.root.path());
    const QString dataHome = place.path(QStringLiteral("data"));
    QVERIFY(QDir(place.root.path()).mkdir(QStringLiteral("data")));
    QVERIFY(openToEveryone(dataHome));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    const QString dataFolder = dataHome + QLatin1String("/skerrow");

    // The folder itself, at the data folder's path or elsewhere for a link to lead to.
    const QString folder = link ? place.path(QStringLiteral("elsewhere")) : dataFolder;
    if (anotherUsersFolder) {
        const std::optional<bool> made
            = runWithoutPrivileges<bool>([&] { return QDir().mkdir(folder); });
        QVERIFY(made.value_or(false));
    } else {
        QVERIFY(QDir().mkdir(folder));
    }
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    if (link && anotherUsersLink)
        QVERIFY(plantLinkAsAnotherUser(folder, dataFolder));
    else if (link)
        QVERIFY(QFile::link(folder, dataFolder));

    // The program folder is missing: the data folder is the one.
    const StorageFolder prepared
        = prepareStorageFolder(pathOf(place.path(QStringLiteral("program"))));
    QCOMPARE(prepared, storageFolder(dataFolder, reason));
    QCOMPARE(QFileInfo(dataFolder).isSymLink(), link);
    QCOMPARE(modeOf(folder), 0777);
    QVERIFY(QFileInfo(folder).isDir());
}

namespace {

// Compares the store's spelling of paths with QDir's and QFileInfo's, which the store used
// before it spoke of paths as bytes: the folders chosen, the marker looked for and the paths in
// the messages keep their every byte. The parent is asked of clean paths only, the only ones
// the store asks it of.
void compareWithQt(const QString &path)
{
    const std::string bytes = pathOf(path);
    QCOMPARE(fromPath(cleanPath(bytes)), QDir::cleanPath(path));
    QCOMPARE(fromPath(filePathIn(bytes, resultsFileName)),
        QDir(path).filePath(QLatin1String(resultsFileName)));
    const QString clean = QDir::cleanPath(path);
    QCOMPARE(fromPath(parentFolderOf(pathOf(clean))), QFileInfo(clean).path());
}

} // namespace

void TestStorageFolder::pathsAreSpelledAsQtSpellsThem_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("empty") << QString();
    QTest::newRow("the root") << "/";
    QTest::newRow("the root, slash doubled") << "//";
    QTest::newRow("the root, slash tripled") << "///";
    QTest::newRow("above the root") << "/..";
    QTest::newRow("above the root, then down") << "/../a";
    QTest::newRow("down and up past the root") << "/a/../..";
    QTest::newRow("relative, up past the start") << "a/../../b";
    QTest::newRow("relative, starting above") << "../a";
    QTest::newRow("two levels above") << "../..";
    QTest::newRow("the working folder") << ".";
    QTest::newRow("the working folder, slash after") << "./";
    QTest::newRow("a dot before a name") << "./a";
    QTest::newRow("a dot between names") << "/a/./b";
    QTest::newRow("a name and up again") << "a/..";
    QTest::newRow("a dot after the root") << "/.";
    QTest::newRow("doubled and trailing slashes") << "//a//b//";
    QTest::newRow("trailing dot-dot") << "/a/b/..";
    QTest::newRow("names that only start with dots") << "/a/..b/.c/...";
    QTest::newRow("a bare name") << "a";
    QTest::newRow("a bare name, slash after") << "a/";
    QTest::newRow("a data folder") << "/home/user/.local/share/skerrow";
    QTest::newRow("a bin folder and the way to the marker")
        << "/usr/bin/../share/skerrow/installed";
}

void TestStorageFolder::pathsAreSpelledAsQtSpellsThem()
{
    QFETCH(QString, path);
    compareWithQt(path);
}

void TestStorageFolder::randomPathsAreSpelledAsQtSpellsThem()
{
    // Short paths of slashes, dots and one letter meet every arrangement of empty, ".", "..",
    // longer dot names and plain names, at the start, between and at the end.
    QRandomGenerator random(29);
    const char pieces[] = { '/', '/', '.', '.', 'a' };
    for (int round = 0; round < 20'000; ++round) {
        QString path;
        for (int length = int(random.bounded(12)); length > 0; --length)
            path += QLatin1Char(pieces[random.bounded(int(sizeof pieces))]);
        compareWithQt(path);
        if (QTest::currentTestFailed()) {
            qWarning("with the path \"%s\"", qPrintable(path));
            return;
        }
    }
}

QTEST_GUILESS_MAIN(TestStorageFolder)
#include "tst_storagefolder.moc"
