// skerrow-scan under faults: inputs that cannot be read among ones that can, inputs that fail
// part-way, folder trees with entries it cannot or must not read, standard streams that are
// closed, full or abandoned by their reader, and inputs and records too large to hold in
// memory. The scanner runs as a child process started here, so that its exit, its signals and
// its peak memory can be seen.

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"
#include "unprivileged.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define SKERROW_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKERROW_UNDER_ASAN 1
#endif
#endif

namespace {

enum class Stream {
    File, // captured in a file of the test's folder
    Closed, // closed before the scanner starts
    Full, // /dev/full
};

enum class PipeSignal { Default, Ignored, Blocked };

// What another user puts in place of a file that a walk found.
enum class Swap { LinkToSecret, Fifo };

struct Launch
{
    QStringList arguments;
    Stream input = Stream::File; // File: /dev/null, or inputDescriptor when set
    int inputDescriptor = -1;
    Stream output = Stream::File; // File: a file of the test's folder, or outputDescriptor
    int outputDescriptor = -1;
    bool withoutPrivileges = false;
    long addressSpaceMegabytes = 0; // a limit on the scanner's memory; 0: none
};

struct Ending
{
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    long peakKilobytes = 0;
    QByteArray out;
    QByteArray err;
};

// The argument vector for execv, built before fork(): the child may only make
// async-signal-safe calls.
struct ArgumentVector
{
    ArgumentVector(const QString &program, const QStringList &arguments)
    {
        storage.append(QFile::encodeName(program));
        for (const QString &argument : arguments)
            storage.append(QFile::encodeName(argument));
        for (QByteArray &argument : storage)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
    }
    QList<QByteArray> storage;
    std::vector<char *> pointers;
};

void prepareChild(const QByteArray &folder, Stream input, int inputFile, Stream output,
    int outputFile, int errorFile, const std::optional<UserIds> &user, long addressSpaceMegabytes)
{
    if (addressSpaceMegabytes > 0) {
        const rlimit limit { rlim_t(addressSpaceMegabytes) << 20,
            rlim_t(addressSpaceMegabytes) << 20 };
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(122);
    }
    if (::chdir(folder.constData()) != 0)
        ::_exit(120);
    ::dup2(errorFile, STDERR_FILENO);
    if (input == Stream::Closed) {
        ::close(STDIN_FILENO);
    } else if (inputFile >= 0) {
        ::dup2(inputFile, STDIN_FILENO);
    } else {
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
    }
    if (output == Stream::Closed) {
        ::close(STDOUT_FILENO);
    } else if (output == Stream::Full) {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, STDOUT_FILENO);
    } else {
        ::dup2(outputFile, STDOUT_FILENO);
    }
    if (user && !becomeUser(*user))
        ::_exit(121);
}

class TestScanFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void unreadableAmongReadable_data();
    void unreadableAmongReadable();
    void readFailsPartWay_data();
    void readFailsPartWay();
    void folderTree_data();
    void folderTree();
    void filesSwappedDuringTheWalk_data();
    void filesSwappedDuringTheWalk();
    void standardStreamFaults_data();
    void standardStreamFaults();
    void readerClosesThePipe_data();
    void readerClosesThePipe();
    void outputPipeOnlyGrows_data();
    void outputPipeOnlyGrows();
    void longLineAndHugeFile_data();
    void longLineAndHugeFile();
    void endlessLineRunsOutOfMemory();
    void recordLargerThanMemory_data();
    void recordLargerThanMemory();

private:
    Ending run(const Launch &launch);
    QTemporaryDir m_folder;
    QString m_program; // a copy of skerrow-scan that 'nobody' can run
};

Ending TestScanFaults::run(const Launch &launch)
{
    Ending ending;
    const QString outPath = m_folder.filePath(QStringLiteral("stdout"));
    const QString errPath = m_folder.filePath(QStringLiteral("stderr"));
    const int outputFile = ::open(
        QFile::encodeName(outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errorFile = ::open(
        QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const QByteArray folder = QFile::encodeName(m_folder.path());
    ArgumentVector argv(m_program, launch.arguments);
    const std::optional<UserIds> user
        = launch.withoutPrivileges && isRoot() ? unprivilegedUser() : std::nullopt;

    const pid_t child = ::fork();
    if (child == 0) {
        prepareChild(folder, launch.input, launch.inputDescriptor, launch.output,
            launch.outputDescriptor >= 0 ? launch.outputDescriptor : outputFile, errorFile, user,
            launch.addressSpaceMegabytes);
        ::execv(argv.pointers[0], argv.pointers.data());
        ::_exit(127);
    }
    ::close(outputFile);
    ::close(errorFile);
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    ending.exited = WIFEXITED(status);
    ending.exitCode = ending.exited ? WEXITSTATUS(status) : -1;
    ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    ending.peakKilobytes = usage.ru_maxrss;
    ending.out = readFile(outPath);
    ending.err = readFile(errPath);
    return ending;
}

} // namespace

Q_DECLARE_METATYPE(Stream)
Q_DECLARE_METATYPE(PipeSignal)
Q_DECLARE_METATYPE(Swap)

void TestScanFaults::initTestCase()
{
    // The children's standard streams are set up by descriptor number; none of the files
    // opened for them may take a number that is free here.
    for (const int descriptor : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO }) {
        if (::fcntl(descriptor, F_GETFD) == -1)
            ::open("/dev/null", O_RDWR);
    }
    QVERIFY(m_folder.isValid());
    // The scanner may run as 'nobody', who must be able to enter the folder.
    QVERIFY(QFile::setPermissions(m_folder.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
            | QFile::ExeOther));
    // The build tree may lie where 'nobody' cannot go.
    m_program = m_folder.filePath(QStringLiteral("skerrow-scan"));
    QVERIFY(QFile::copy(QStringLiteral(SKERROW_SCAN_PATH), m_program));
    QVERIFY(writeFile(m_folder.filePath(QStringLiteral("one.txt")), "mail a@example.com\r\n"));
    QVERIFY(
        writeFile(m_folder.filePath(QStringLiteral("two.txt")), "b@example.org\rc@example.net\n"));
    QVERIFY(writeFile(m_folder.filePath(QStringLiteral("none.txt")), "no address here\r\n"));
    QVERIFY(writeFile(m_folder.filePath(QStringLiteral("locked.txt")), "d@example.com\r\n"));
    QVERIFY(
        QFile::setPermissions(m_folder.filePath(QStringLiteral("locked.txt")), QFile::WriteOwner));
    QVERIFY(QDir(m_folder.path()).mkdir(QStringLiteral("folder")));
}

// The sealed folder of the tree must open again for the temporary folder to be removed.
void TestScanFaults::cleanupTestCase()
{
    const QByteArray sealed = QFile::encodeName(m_folder.filePath(QStringLiteral("tree/sealed")));
    if (QFileInfo::exists(QString::fromUtf8(sealed)))
        QCOMPARE(::chmod(sealed.constData(), 0755), 0);
}

void TestScanFaults::unreadableAmongReadable_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("complaints"); // one line each, in order
    QTest::addColumn<QByteArray>("out");

    const QString one = QStringLiteral("one.txt");
    const QString two = QStringLiteral("two.txt");
    const QByteArray records = "a@example.com::\r\nb@example.org::c@example.net::\r\n";
    QTest::newRow("no read permission")
        << QStringList { one, QStringLiteral("locked.txt"), two }
        << QStringList { "skerrow-scan: locked.txt: Permission denied" } << records;
    QTest::newRow("folder") << QStringList { one, QStringLiteral("folder"), two }
                            << QStringList { "skerrow-scan: folder: Is a directory" } << records;
    QTest::newRow("folder alone") << QStringList { QStringLiteral(".") }
                                  << QStringList { "skerrow-scan: .: Is a directory" }
                                  << QByteArray();
    QTest::newRow("opens but fails to read")
        << QStringList { one, QStringLiteral("/proc/self/mem"), two }
        << QStringList { "skerrow-scan: /proc/self/mem: Input/output error" } << records;
    QTest::newRow("all of them, and a missing file")
        << QStringList { QStringLiteral("missing.txt"), one, QStringLiteral("locked.txt"),
               QStringLiteral("folder"), QStringLiteral("/proc/self/mem"), two }
        << QStringList { "skerrow-scan: missing.txt: No such file or directory",
               "skerrow-scan: locked.txt: Permission denied",
               "skerrow-scan: folder: Is a directory",
               "skerrow-scan: /proc/self/mem: Input/output error" }
        << records;
}

// Each input that cannot be read gets its line on standard error; every other one is still
// scanned, in order, and the exit status tells that something went wrong.
void TestScanFaults::unreadableAmongReadable()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, complaints);
    QFETCH(QByteArray, out);
    // Root reads every file whatever its permissions: the scanner runs as 'nobody' for it.
    const bool withoutPrivileges = files.contains(QStringLiteral("locked.txt"));
    if (withoutPrivileges)
        SKIP_UNLESS_OTHERS_CAN_REACH(m_folder.path());

    Launch launch;
    launch.arguments = files;
    launch.withoutPrivileges = withoutPrivileges;
    const Ending ending = run(launch);
    QVERIFY(ending.exited);
    QCOMPARE(ending.exitCode, 2);
    QCOMPARE(ending.out, out);
    QCOMPARE(QString::fromUtf8(ending.err), complaints.join(u'\n') + u'\n');
}

namespace {

// Bytes the scanner reads from its standard input that end in a read error: they lie in this
// process's memory just before a page that is not mapped, and the scanner reads them through
// /proc/self/mem, opened here and positioned at their start. Reading there hands out the
// bytes, and the next read fails with EIO, as a damaged disk does part-way through a file.
class InputFailingAfter
{
public:
    explicit InputFailingAfter(const QByteArray &content)
    {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        m_length = (size_t(content.size()) / page + 1) * page;
        void *region = ::mmap(
            nullptr, m_length + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED)
            return;
        m_region = static_cast<char *>(region);
        ::munmap(m_region + m_length, page);
        char *start = m_region + m_length - content.size();
        std::memcpy(start, content.constData(), size_t(content.size()));
        m_descriptor = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (m_descriptor >= 0
            && ::lseek(m_descriptor, off_t(reinterpret_cast<quintptr>(start)), SEEK_SET) < 0) {
            ::close(m_descriptor);
            m_descriptor = -1;
        }
    }
    ~InputFailingAfter()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        if (m_region)
            ::munmap(m_region, m_length);
    }
    InputFailingAfter(const InputFailingAfter &) = delete;
    InputFailingAfter &operator=(const InputFailingAfter &) = delete;

    // The descriptor to hand the scanner as its standard input; -1 when it could not be made.
    int descriptor() const { return m_descriptor; }

private:
    char *m_region = nullptr;
    size_t m_length = 0;
    int m_descriptor = -1;
};

QByteArray repeated(const QByteArray &piece, int times)
{
    QByteArray all;
    for (int i = 0; i < times; ++i)
        all += piece;
    return all;
}

} // namespace

void TestScanFaults::readFailsPartWay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("content"); // what is read before the failure
    QTest::addColumn<QByteArray>("out");

    const QByteArray twoLines = "one a@b.cd\r\nx@y.zz\r\nunfinished q@r.st";
    QTest::newRow("record still in the output buffer")
        << QStringList() << twoLines << QByteArray("a@b.cd::x@y.zz::\r\n");
    // Far more than the output buffer: most of the record was written before the failure.
    QTest::newRow("record written in part already")
        << QStringList() << repeated("someone@example.com\r\n", 20'000) + "unfinished q@r.st"
        << repeated("someone@example.com::", 20'000) + "\r\n";
    QTest::newRow("line by line, with its name") << QStringList { "--line-buffered",
        "-H" } << twoLines << QByteArray("(standard input):a@b.cd::x@y.zz::\r\n");
    QTest::newRow("nothing found before the failure: nothing written")
        << QStringList() << QByteArray("no address\r\nunfinished q@r.st") << QByteArray();
    QTest::newRow("-c: the count of what was read")
        << QStringList { "-c", "-H" } << twoLines << QByteArray("(standard input):2\n");
}

// An input that fails part-way: what was written stays written, the record is ended with
// CR LF so that the next one starts on a line of its own, the error names the input, and the
// exit status is 2. The file after it is still scanned.
void TestScanFaults::readFailsPartWay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, out);

    const InputFailingAfter input(content);
    QVERIFY(input.descriptor() >= 0);
    Launch launch;
    launch.arguments = arguments + QStringList { QStringLiteral("-"), QStringLiteral("one.txt") };
    launch.inputDescriptor = input.descriptor();
    const Ending ending = run(launch);
    QVERIFY(ending.exited);
    QCOMPARE(ending.exitCode, 2);
    QCOMPARE(ending.err, QByteArray("skerrow-scan: (standard input): Input/output error\n"));
    const QByteArray after = arguments.contains(QStringLiteral("-c")) ? QByteArray("one.txt:1\n")
        : arguments.contains(QStringLiteral("-H")) ? QByteArray("one.txt:a@example.com::\r\n")
                                                   : QByteArray("a@example.com::\r\n");
    QVERIFY2(ending.out == out + after, ending.out.right(200).constData());
}

void TestScanFaults::folderTree_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    const QByteArray unreadable = "skerrow-scan: tree/locked.txt: Permission denied\n"
                                  "skerrow-scan: tree/sealed: Permission denied\n";
    // Byte order puts Z before a, where most locales would not.
    QTest::newRow("-rH: names, byte order; links and the FIFO passed over; unreadable reported")
        << QStringList { "-rH", "tree" }
        << QByteArray("tree/Z.txt:z@example.com::\r\n"
                      "tree/a.txt:a@example.com::\r\n"
                      "tree/b/c.txt:c@example.org::\r\n"
                      "tree/b/d/e.txt:e@example.net::\r\n")
        << unreadable << 2;
    QTest::newRow("-r -c: a count for every regular file that can be read")
        << QStringList { "-rc", "tree" }
        << QByteArray("tree/Z.txt:1\n"
                      "tree/a.txt:1\n"
                      "tree/b/c.txt:1\n"
                      "tree/b/d/e.txt:1\n"
                      "tree/empty.txt:0\n")
        << unreadable << 2;
    QTest::newRow("-r: a record without a name") << QStringList { "-r", "tree" }
                                                 << QByteArray("z@example.com::\r\n"
                                                               "a@example.com::\r\n"
                                                               "c@example.org::\r\n"
                                                               "e@example.net::\r\n")
                                                 << unreadable << 2;
    QTest::newRow("-r follows a link to a folder named on the command line")
        << QStringList { "-rH", "tree/link-dir" }
        << QByteArray("tree/link-dir/c.txt:c@example.org::\r\n"
                      "tree/link-dir/d/e.txt:e@example.net::\r\n")
        << QByteArray() << 0;
    QTest::newRow("-r over files and a folder with a slash, in the order given")
        << QStringList { "-rH", "tree/link-file", "tree/b/", "tree/empty.txt" }
        << QByteArray("tree/link-file:a@example.com::\r\n"
                      "tree/b/c.txt:c@example.org::\r\n"
                      "tree/b/d/e.txt:e@example.net::\r\n")
        << QByteArray() << 0;
    QTest::newRow("-H without -r: a folder is an error, the files are scanned")
        << QStringList { "-H", "tree/a.txt", "tree/b", "tree/link-file" }
        << QByteArray("tree/a.txt:a@example.com::\r\n"
                      "tree/link-file:a@example.com::\r\n")
        << QByteArray("skerrow-scan: tree/b: Is a directory\n") << 2;
}

// A tree with nested folders, links to a file and to a folder, a FIFO, a file and a folder
// that cannot be read. A FIFO opened by mistake would hold the scanner up for good.
void TestScanFaults::folderTree()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);
    SKIP_UNLESS_OTHERS_CAN_REACH(m_folder.path());

    const QDir folder(m_folder.path());
    if (!folder.exists(QStringLiteral("tree"))) {
        QVERIFY(folder.mkpath(QStringLiteral("tree/b/d")));
        QVERIFY(folder.mkpath(QStringLiteral("tree/sealed")));
        const QList<std::pair<const char *, QByteArray>> files {
            { "tree/Z.txt", "z@example.com\r\n" },
            { "tree/a.txt", "x a@example.com\r\n" },
            { "tree/b/c.txt", "c@example.org\r\n" },
            { "tree/b/d/e.txt", "e@example.net" },
            { "tree/empty.txt", "no address\r\n" },
            { "tree/locked.txt", "l@example.com\r\n" },
            { "tree/sealed/s.txt", "s@example.com\r\n" },
        };
        for (const auto &[name, content] : files) {
            const QByteArray path = QFile::encodeName(folder.filePath(QLatin1String(name)));
            QVERIFY(writeFile(QString::fromUtf8(path), content));
            QCOMPARE(::chmod(path.constData(), 0644), 0);
        }
        for (const char *name : { "tree", "tree/b", "tree/b/d" })
            QCOMPARE(::chmod(QFile::encodeName(folder.filePath(QLatin1String(name))), 0755), 0);
        QCOMPARE(
            ::chmod(QFile::encodeName(folder.filePath(QStringLiteral("tree/locked.txt"))), 0200),
            0);
        QCOMPARE(::chmod(QFile::encodeName(folder.filePath(QStringLiteral("tree/sealed"))), 0), 0);
        QVERIFY(QFile::link(
            QStringLiteral("a.txt"), folder.filePath(QStringLiteral("tree/link-file"))));
        QVERIFY(QFile::link(QStringLiteral("b"), folder.filePath(QStringLiteral("tree/link-dir"))));
        QCOMPARE(
            ::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("tree/fifo"))), 0644), 0);
    }

    Launch launch;
    launch.arguments = arguments;
    launch.withoutPrivileges = true;
    const Ending ending = run(launch);
    QVERIFY(ending.exited);
    QCOMPARE(ending.out, out);
    QCOMPARE(ending.err, err);
    QCOMPARE(ending.exitCode, exitCode);
}

namespace {

// Keeps the calling process (a child before its exec) to the first two processors it may run
// on. The pool over a walk's files claims a batch for each thread while the records held are
// under their limit, so how far it reads ahead of a writer that waits grows with the threads.
// False when the system refuses.
bool keepToTwoProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && count < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++count;
        }
    }
    return ::sched_setaffinity(0, sizeof kept, &kept) == 0;
}

// Waits until the bytes waiting in the pipe that `readEnd` reads stop growing, with the pipe at
// least half full: its writer is then held up by the pipe. False if that does not come.
bool waitForFullPipe(int readEnd)
{
    const int size = ::fcntl(readEnd, F_GETPIPE_SZ);
    int waiting = -1;
    int stillFor = 0;
    for (int poll = 0; poll < 3000 && stillFor < 5; ++poll) {
        ::usleep(10000);
        int now = 0;
        if (::ioctl(readEnd, FIONREAD, &now) != 0)
            return false;
        stillFor = now == waiting && now >= size / 2 ? stillFor + 1 : 0;
        waiting = now;
    }
    return stillFor >= 5;
}

// Everything the pipe gives until its writer closes it; false if that takes more than
// `seconds`.
bool readToEnd(int readEnd, QByteArray &bytes, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    char chunk[65536];
    for (;;) {
        pollfd ready { readEnd, POLLIN, 0 };
        const qint64 left = seconds * 1000 - timer.elapsed();
        if (left <= 0 || ::poll(&ready, 1, int(left)) <= 0)
            return false;
        const ssize_t got = ::read(readEnd, chunk, sizeof chunk);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.append(chunk, got);
    }
}

} // namespace

void TestScanFaults::filesSwappedDuringTheWalk_data()
{
    QTest::addColumn<QList<Swap>>("swaps"); // taken in turn for the files swapped

    QTest::newRow("links to a file only root may read") << QList<Swap> { Swap::LinkToSecret };
    QTest::newRow("FIFOs without a writer") << QList<Swap> { Swap::Fifo };
    QTest::newRow("links and FIFOs in turn") << QList<Swap> { Swap::LinkToSecret, Swap::Fifo };
}

// Root walks a folder that another user may write. The walk lists it whole at once, while
// scanning lags behind it: the scanner writes its records to a pipe that is not read, and
// waits once the pipe and what the pool may hold ahead are full. The other user then swaps
// the last files, which the walk found regular and nothing has opened yet, for links to a
// file only root may read, or for FIFOs that no one writes. Opened by name, a link would be
// followed and the secret read as root; a FIFO would hold the walk up for good.
void TestScanFaults::filesSwappedDuringTheWalk()
{
    QFETCH(QList<Swap>, swaps);
    SKIP_UNLESS_ANOTHER_USER_CAN_PLANT(m_folder.path());

    // About 9 KiB of record a file: the pool holds at most 8 MiB of records ahead of the writer,
    // and a batch of 32 files more for each of its two threads, and the pipe 1 MiB, so that the
    // files from 1300 on (some 1,090 are read ahead) are still untouched when it waits. On 15
    // processors, 15 batches ahead took the pool past file 1300.
    constexpr int fileCount = 1600;
    constexpr int firstSwapped = 1300;
    const QString secret = m_folder.filePath(QStringLiteral("secret.txt"));
    QVERIFY(writeFile(secret, "secret@example.com\n"));
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const QString tree = m_folder.filePath(QStringLiteral("swapped"));
    QVERIFY(QDir(tree).removeRecursively());
    QVERIFY(QDir().mkpath(tree));
    QVERIFY(openToEveryone(tree));
    const auto fileName
        = [](int index) { return QStringLiteral("f%1.txt").arg(index, 4, 10, QLatin1Char('0')); };
    for (int index = 0; index < fileCount; ++index) {
        QByteArray content;
        for (int line = 0; line < 400; ++line)
            content += "a" + QByteArray::number(index) + "x" + QByteArray::number(line)
                + "@example.com\n";
        QVERIFY(writeFile(QDir(tree).filePath(fileName(index)), content));
    }

    int pipeEnds[2];
    QCOMPARE(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const int errorFile = ::open(QFile::encodeName(m_folder.filePath(QStringLiteral("stderr"))),
        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(errorFile >= 0);
    const QByteArray folder = QFile::encodeName(m_folder.path());
    ArgumentVector argv(m_program, { QStringLiteral("-rH"), QStringLiteral("swapped") });
    const pid_t child = ::fork();
    if (child == 0) {
        prepareChild(
            folder, Stream::File, -1, Stream::File, pipeEnds[1], errorFile, std::nullopt, 0);
        if (!keepToTwoProcessors())
            ::_exit(123);
        ::execv(argv.pointers[0], argv.pointers.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    ::close(errorFile);
    const bool held = waitForFullPipe(pipeEnds[0]);
    const QByteArray secretPath = QFile::encodeName(secret);
    const QByteArray treePath = QFile::encodeName(tree);
    const std::optional<bool> swapped = runWithoutPrivileges<bool>([&] {
        for (int index = firstSwapped; index < fileCount; ++index) {
            const QByteArray path = treePath + '/' + QFile::encodeName(fileName(index));
            const QByteArray staged = path + ".new";
            const Swap swap = swaps[(index - firstSwapped) % swaps.size()];
            const bool made = swap == Swap::Fifo
                ? ::mkfifo(staged.constData(), 0644) == 0
                : ::symlink(secretPath.constData(), staged.constData()) == 0;
            if (!made || ::rename(staged.constData(), path.constData()) != 0)
                return false;
        }
        return true;
    });
    QByteArray out;
    const bool ended = readToEnd(pipeEnds[0], out, 60);
    ::close(pipeEnds[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(held, "the scanner never waited on its output");
    QVERIFY(swapped.value_or(false));
    QVERIFY2(ended, "the walk hung");
    QVERIFY(!out.contains("secret"));
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 2);
    const QList<QByteArray> records = out.split('\n');
    QCOMPARE(records.size(), firstSwapped + 1); // the last record's CR LF ends in nothing
    for (int index = 0; index < firstSwapped; ++index) {
        const QByteArray name = "swapped/" + QFile::encodeName(fileName(index)) + ':';
        QVERIFY2(records[index].startsWith(name + 'a' + QByteArray::number(index) + "x0@"),
            records[index].left(80).constData());
    }
    QByteArray complaints;
    for (int index = firstSwapped; index < fileCount; ++index)
        complaints += "skerrow-scan: swapped/" + QFile::encodeName(fileName(index))
            + ": no longer a regular file\n";
    QCOMPARE(readFile(m_folder.filePath(QStringLiteral("stderr"))), complaints);
    QVERIFY(QDir(tree).removeRecursively());
}

void TestScanFaults::standardStreamFaults_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<Stream>("input");
    QTest::addColumn<Stream>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");

    const QStringList both { QStringLiteral("one.txt"), QStringLiteral("two.txt") };
    QTest::newRow("standard output closed")
        << both << Stream::File << Stream::Closed << 2
        << QByteArray("skerrow-scan: standard output: Bad file descriptor\n");
    QTest::newRow("standard output full: stops at the first record")
        << both << Stream::File << Stream::Full << 2
        << QByteArray("skerrow-scan: standard output: No space left on device\n");
    // As with grep: a closed output is an error only when there is something to write.
    QTest::newRow("standard output closed, nothing to write")
        << QStringList { QStringLiteral("none.txt") } << Stream::File << Stream::Closed << 1
        << QByteArray();
    QTest::newRow("standard input closed")
        << QStringList { QStringLiteral("-"), QStringLiteral("one.txt") } << Stream::Closed
        << Stream::File << 2 << QByteArray("skerrow-scan: (standard input): Bad file descriptor\n");
}

void TestScanFaults::standardStreamFaults()
{
    QFETCH(QStringList, files);
    QFETCH(Stream, input);
    QFETCH(Stream, output);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);

    Launch launch;
    launch.arguments = files;
    launch.input = input;
    launch.output = output;
    const Ending ending = run(launch);
    QVERIFY2(ending.exited, qPrintable(QStringLiteral("signal %1").arg(ending.signal)));
    QCOMPARE(ending.exitCode, exitCode);
    QCOMPARE(ending.err, err);
    if (output == Stream::File)
        QCOMPARE(ending.out, QByteArray("a@example.com::\r\n"));
}

void TestScanFaults::readerClosesThePipe_data()
{
    QTest::addColumn<PipeSignal>("disposition"); // what the scanner's parent left it

    QTest::newRow("SIGPIPE as usual") << PipeSignal::Default;
    QTest::newRow("SIGPIPE ignored by the parent") << PipeSignal::Ignored;
    QTest::newRow("SIGPIPE blocked by the parent") << PipeSignal::Blocked;
}

// `skerrow-scan big.txt | head -c 1`: once the reader has gone, the scanner ends as filters
// do, by SIGPIPE, with nothing on standard error, whatever its parent did with the signal.
void TestScanFaults::readerClosesThePipe()
{
    QFETCH(PipeSignal, disposition);

    // Records far larger than a pipe holds, so that the scanner is still writing when the
    // reader goes.
    const QString big = m_folder.filePath(QStringLiteral("many.txt"));
    QByteArray content;
    for (int i = 0; i < 100'000; ++i)
        content += "someone@example.com ";
    QVERIFY(writeFile(big, content));

    int channel[2];
    QCOMPARE(::pipe2(channel, O_CLOEXEC), 0);
    const QString errPath = m_folder.filePath(QStringLiteral("stderr"));
    const int errorFile = ::open(
        QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ArgumentVector argv(m_program, { big, big, big });
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(channel[1], STDOUT_FILENO);
        ::dup2(errorFile, STDERR_FILENO);
        if (disposition == PipeSignal::Ignored)
            std::signal(SIGPIPE, SIG_IGN);
        if (disposition == PipeSignal::Blocked) {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            sigprocmask(SIG_BLOCK, &pipeSignal, nullptr);
        }
        ::execv(argv.pointers[0], argv.pointers.data());
        ::_exit(127);
    }
    ::close(channel[1]);
    ::close(errorFile);
    char first = 0;
    QCOMPARE(::read(channel[0], &first, 1), ssize_t(1));
    QCOMPARE(first, 's');
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    QVERIFY2(
        WIFSIGNALED(status), qPrintable(QStringLiteral("exited with %1").arg(WEXITSTATUS(status))));
    QCOMPARE(WTERMSIG(status), SIGPIPE);
    QCOMPARE(readFile(errPath), QByteArray());
}

void TestScanFaults::outputPipeOnlyGrows_data()
{
    QTest::addColumn<int>("sizeBefore"); // the pipe's size as the parent left it; 0: as made
    QTest::addColumn<int>("sizeAfter");

    const int megabyte = 1 << 20;
    QTest::newRow("a pipe as made") << 0 << megabyte;
    QTest::newRow("a pipe made smaller") << 4096 << megabyte;
    QTest::newRow("a pipe made larger") << 4 * megabyte << 4 * megabyte;
}

// The scanner makes a small output pipe larger, so that it need not wait on its reader after
// every write, and leaves a larger one as it is. The record is the same either way.
void TestScanFaults::outputPipeOnlyGrows()
{
    QFETCH(int, sizeBefore);
    QFETCH(int, sizeAfter);

    int channel[2];
    QCOMPARE(::pipe2(channel, O_CLOEXEC), 0);
    if (sizeBefore > 0 && ::fcntl(channel[1], F_SETPIPE_SZ, sizeBefore) != sizeBefore) {
        ::close(channel[0]);
        ::close(channel[1]);
        QSKIP("this user may not give a pipe that size");
    }
    const QString input = m_folder.filePath(QStringLiteral("one.txt"));
    QVERIFY(writeFile(input, "see a@example.com\n"));
    Launch launch;
    launch.arguments = { input };
    launch.outputDescriptor = channel[1];
    const Ending ending = run(launch);
    ::close(channel[1]);
    const int size = ::fcntl(channel[0], F_GETPIPE_SZ);
    char record[64] = {};
    const ssize_t length = ::read(channel[0], record, sizeof record);
    ::close(channel[0]);

    QVERIFY2(ending.exited, qPrintable(QStringLiteral("signal %1").arg(ending.signal)));
    QCOMPARE(ending.exitCode, 0);
    QCOMPARE(ending.err, QByteArray());
    QCOMPARE(size, sizeAfter);
    QCOMPARE(QByteArray(record, int(length)), QByteArray("a@example.com::\r\n"));
}

void TestScanFaults::longLineAndHugeFile_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<long>("peakMegabytes");

    // One line of 200 MB without a line end: the reader must hold the whole line (its buffer
    // doubles up to 256 MB), and no more than a few copies of it may exist at once.
    QTest::newRow("a single 200 MB line") << QStringLiteral("line") << qint64(200) << 600L;
    // 2 GiB of lines, mostly a megabyte long: memory must not follow the size of the file.
    QTest::newRow("a 2 GiB file") << QStringLiteral("file") << qint64(2048) << 64L;
}

void TestScanFaults::longLineAndHugeFile()
{
    QFETCH(QString, shape);
    QFETCH(qint64, size);
    QFETCH(long, peakMegabytes);
#ifdef SKERROW_UNDER_ASAN
    QSKIP("AddressSanitizer's shadow memory and quarantine are not the scanner's memory");
#endif
    const qint64 megabyte = 1 << 20;
    if (QStorageInfo(m_folder.path()).bytesAvailable() < 3 * 1024 * megabyte)
        QSKIP("less than 3 GiB free for the input");

    const QString path = m_folder.filePath(QStringLiteral("large.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray expected;
    if (shape == QLatin1String("line")) {
        QByteArray words;
        while (words.size() < megabyte)
            words += "plain words without any address ";
        file.write("first@example.com ");
        for (qint64 written = 0; written < size * megabyte; written += words.size())
            file.write(words);
        file.write("last@example.org");
        expected = "first@example.com::last@example.org::\r\n";
    } else {
        // Each megabyte starts with some short lines, one of them with an address, and the
        // rest is a hole that reads as NUL bytes up to the next megabyte's first line end.
        // The file is sparse, so it costs little disk and writes fast.
        for (qint64 block = 0; block < size; ++block) {
            QByteArray lines;
            for (int i = 0; i < 100; ++i)
                lines += "some text without an address on a line of its own\r\n";
            lines += "contact: user" + QByteArray::number(block) + "@example.com\r\n";
            QVERIFY(file.seek(block * megabyte));
            QCOMPARE(file.write(lines), lines.size());
            expected += "user" + QByteArray::number(block) + "@example.com::";
        }
        expected += "\r\n";
        QVERIFY(file.resize(size * megabyte));
    }
    file.close();
    QVERIFY(QFileInfo(path).size() >= size * megabyte);

    Launch launch;
    launch.arguments = QStringList { path };
    const Ending ending = run(launch);
    QFile::remove(path);
    QVERIFY(ending.exited);
    QCOMPARE(ending.err, QByteArray());
    QCOMPARE(ending.exitCode, 0);
    QCOMPARE(ending.out, expected);
    QVERIFY2(ending.peakKilobytes < peakMegabytes * 1024,
        qPrintable(QStringLiteral("peak %1 MB").arg(ending.peakKilobytes / 1024)));
    qInfo("peak memory of the scanner: %ld MB", ending.peakKilobytes / 1024);
}

// A line longer than the memory the scanner may have ends that file's scan with an error that
// names the file, and the other files are still scanned.
void TestScanFaults::endlessLineRunsOutOfMemory()
{
#ifdef SKERROW_UNDER_ASAN
    QSKIP("AddressSanitizer reserves more address space than the limit allows");
#endif
    const QString small = m_folder.filePath(QStringLiteral("small.txt"));
    QVERIFY(writeFile(small, "a@b.cd\r\n"));
    Launch launch;
    launch.arguments = QStringList { QStringLiteral("/dev/zero"), small };
    launch.addressSpaceMegabytes = 1024;
    const Ending ending = run(launch);
    QVERIFY2(ending.exited, qPrintable(QStringLiteral("signal %1").arg(ending.signal)));
    QCOMPARE(ending.exitCode, 2);
    QCOMPARE(ending.out, QByteArray("a@b.cd::\r\n"));
    QVERIFY2(ending.err.startsWith("skerrow-scan: /dev/zero: Not enough memory for a line"),
        ending.err.constData());
    QCOMPARE(ending.err.count('\n'), 1);
}

void TestScanFaults::recordLargerThanMemory_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("records") << QStringList();
    QTest::newRow("records, line by line") << QStringList { QStringLiteral("--line-buffered") };
    QTest::newRow("counts") << QStringList { QStringLiteral("-c") };
}

// A record far larger than the scanner may hold: it is written as the addresses are found, and
// a count keeps no record at all, so memory stays bounded whatever the size of the output.
void TestScanFaults::recordLargerThanMemory()
{
    QFETCH(QStringList, arguments);
#ifdef SKERROW_UNDER_ASAN
    QSKIP("AddressSanitizer's shadow memory and quarantine are not the scanner's memory");
#endif
    const qint64 megabyte = 1 << 20;
    if (QStorageInfo(m_folder.path()).bytesAvailable() < 512 * megabyte)
        QSKIP("less than 512 MiB free for the input and the record");

    // Written and checked piece by piece: the scanner starts as a copy of this process, and
    // whatever this process holds would count towards the scanner's peak.
    const QString path = m_folder.filePath(QStringLiteral("dense.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCryptographicHash record(QCryptographicHash::Sha1);
    qint64 recordSize = 0;
    qint64 count = 0;
    while (file.size() < 160 * megabyte) {
        QByteArray lines;
        for (int i = 0; i < 10'000; ++i, ++count) {
            const QByteArray address = "someone" + QByteArray::number(count) + "@example.com";
            lines += address + "\r\n";
            record.addData(address + "::");
            recordSize += address.size() + 2;
        }
        QCOMPARE(file.write(lines), lines.size());
    }
    record.addData("\r\n");
    recordSize += 2;
    file.close();
    const int input = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(input >= 0);

    Launch launch;
    launch.arguments = arguments;
    launch.inputDescriptor = input;
    const Ending ending = run(launch);
    ::close(input);
    QFile::remove(path);
    QVERIFY(ending.exited);
    QCOMPARE(ending.err, QByteArray());
    QCOMPARE(ending.exitCode, 0);
    if (arguments.contains(QStringLiteral("-c"))) {
        QCOMPARE(ending.out, QByteArray::number(count) + '\n');
    } else {
        QCOMPARE(ending.out.size(), recordSize);
        QCOMPARE(QCryptographicHash::hash(ending.out, QCryptographicHash::Sha1), record.result());
    }
    QVERIFY2(ending.peakKilobytes < 64 * 1024,
        qPrintable(QStringLiteral("peak %1 MB").arg(ending.peakKilobytes / 1024)));
    qInfo("record of %lld bytes; peak memory of the scanner: %ld MB", recordSize,
        ending.peakKilobytes / 1024);
}

QTEST_GUILESS_MAIN(TestScanFaults)
#include "tst_scanfaults.moc"
