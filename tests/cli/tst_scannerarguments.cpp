// How skerrow-scan reads its command line, with each argument passed as raw bytes: options put
// together, after the FILEs, after "--", shortened, with their values after "=" or apart, and
// FILEs and patterns that are not UTF-8. Where grep reads a command line the same way, GNU grep
// run on it with a pattern for the fixtures' addresses is the reference as well.

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "programrun.h"
#include "testfiles.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Every address of the fixtures, and nothing else of them: grep with it selects one line for
// each address the scanner finds.
const QByteArray AddressPattern = "[a-z]+@example\\.(com|org|net)";

// A file whose name is not UTF-8: "\xff\xfe.txt" cannot pass through a QString.
const QByteArray NotUtf8Name = "\xff\xfe.txt";
// The "." after "\xff" is no hex digit, so the escape ends there. The folder part must match the
// "raw" that initTestCase() makes, as opening the file creates no folder.
const QByteArray NotUtf8InFolder = "raw/\xfe\xff.txt";

const QByteArray SeeTheHelp = " (--help lists the options)\n";

// Creates the file at `path`, given as bytes, with `content`.
bool writeFileAtBytes(const QByteArray &path, const QByteArray &content)
{
    // O_CLOEXEC keeps the descriptor out of the programs that the tests start. QFile takes it over
    // below through AutoCloseHandle, so it is closed when `file` goes out of scope.
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QFile file;
    return descriptor >= 0
        && file.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
        && file.write(content) == content.size();
}

} // namespace

// Each row of commandLines_data() is one run of the scanner in m_folder, followed by a run of grep
// where the row asks for it. The rows share the fixtures that initTestCase() writes and must leave
// them as they are, since every expected count rests on them.
class TestScannerArguments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commandLines_data();
    void commandLines();

private:
    QTemporaryDir m_folder;
    // The full path of grep, kept as bytes because commandLines() also looks for it at the start
    // of grep's messages.
    QByteArray m_grep;
};

void TestScannerArguments::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // findExecutable() gives an empty string when there is no grep in PATH. The check below then
    // fails the whole test, so the comparisons with grep are not skipped unnoticed.
    m_grep = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("grep")));
    QVERIFY(!m_grep.isEmpty());
    const QDir folder(m_folder.path());
    QVERIFY(folder.mkpath(QStringLiteral("sub")));
    QVERIFY(folder.mkpath(QStringLiteral("raw")));
    // The expected output counts these addresses: two in a.txt, one each in b.txt, "-c" and
    // sub/c.md, none in none.txt. A change here has to be carried into the rows.
    const QList<std::pair<const char *, QByteArray>> files {
        { "a.txt", "one x@example.com\nand y@example.org here\n" },
        { "b.txt", "z@example.net\n" },
        { "none.txt", "nothing here\n" },
        { "-c", "q@example.com\n" }, // a FILE that only "--" keeps from being an option
        { "sub/c.md", "c@example.org\n" },
    };
    for (const auto &[name, content] : files)
        QVERIFY(writeFile(folder.filePath(QLatin1String(name)), content));
    const QByteArray root = QFile::encodeName(m_folder.path()) + '/';
    QVERIFY(writeFileAtBytes(root + NotUtf8Name, "r@example.com\n"));
    QVERIFY(writeFileAtBytes(root + NotUtf8InFolder, "w@example.org\n"));
}

// QTemporaryDir removes its files by their names as text, which cannot name these.
void TestScannerArguments::cleanupTestCase()
{
    // encodeName() turns only the folder's path into bytes. The file names are appended as the
    // bytes they are, just as they were when the files were created.
    const QByteArray root = QFile::encodeName(m_folder.path()) + '/';
    for (const QByteArray &name : { NotUtf8Name, NotUtf8InFolder })
        QCOMPARE(::unlink((root + name).constData()), 0);
}

void TestScannerArguments::commandLines_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("environment"); // "NAME=VALUE" added for the scanner
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("asGrep"); // grep, given the same arguments, does the same

    // Values are streamed in the order of the columns, while the parameters put `input` and
    // `environment` last so that most rows can leave them out.
    const auto row = [](const char *name, const QByteArrayList &arguments, const QByteArray &out,
                         const QByteArray &err, int exitCode, bool asGrep,
                         const QByteArray &input = {}, const QByteArrayList &environment = {}) {
        QTest::newRow(name) << arguments << input << environment << out << err << exitCode
                            << asGrep;
    };
    // Short options together.
    row("-cH", { "-cH", "a.txt" }, "a.txt:2\n", "", 0, true);
    row("-hc, several FILEs", { "-hc", "a.txt", "b.txt" }, "2\n1\n", "", 0, true);
    // The length is given because the text holds NULs: 5 + 1 + 5 + 1 = 12 bytes. Without it the
    // QByteArray would end at the first NUL, after "a.txt".
    row("-Zl, several FILEs", { "-Zl", "a.txt", "none.txt", "b.txt" },
        QByteArray("a.txt\0b.txt\0", 12), "", 0, true);
    // "c" is a known option and so is not named. Standard output stays empty: a usage error stops
    // the run before a.txt is counted.
    row("an unknown letter among known ones: each unknown named", { "-ckj", "a.txt" }, "",
        "skerrow-scan: Unknown options: k, j." + SeeTheHelp, 2, false);
    // Options after the FILEs, and "--".
    row("options after the FILEs", { "a.txt", "b.txt", "-c" }, "a.txt:2\nb.txt:1\n", "", 0, true);
    row("options between and after the FILEs", { "a.txt", "-c", "b.txt", "-h" }, "2\n1\n", "", 0,
        true);
    // Not compared with grep: under POSIXLY_CORRECT GNU grep stops at the first FILE and would
    // take "-c" for another one. The {} stands for an empty input, to reach the environment.
    row("options after the FILEs, whatever POSIXLY_CORRECT says", { "a.txt", "-c" }, "2\n", "", 0,
        false, {}, { "POSIXLY_CORRECT=1" });
    row("--: what follows is a FILE, even -c", { "-c", "--", "-c", "a.txt" }, "-c:1\na.txt:2\n", "",
        0, true);
    // The missing file makes the status 2 although a.txt has addresses. Its count still comes out,
    // with its name, because two FILEs were given.
    row("--: an option after it is a FILE", { "-c", "a.txt", "--", "-h" }, "a.txt:2\n",
        "skerrow-scan: -h: No such file or directory\n", 2, true);
    row("--, then - for standard input", { "-c", "--", "-" }, "1\n", "", 0, true,
        "p@example.com\n");
    // Long options shortened: any beginning that names no other option.
    row("--cou for --count", { "--cou", "a.txt" }, "2\n", "", 0, true);
    row("--with-f and --cou together", { "--with-f", "--cou", "a.txt" }, "a.txt:2\n", "", 0, true);
    row("--files-with-m for --files-with-matches", { "--files-with-m", "a.txt", "none.txt" },
        "a.txt\n", "", 0, true);
    // "a*" leaves out a.txt even though it is named as a FILE. The name before b.txt's count
    // stays, as two FILEs were given.
    row("--exclude is itself, not the beginning of --exclude-dir",
        { "-c", "--exclude", "a*", "a.txt", "b.txt" }, "b.txt:1\n", "", 0, true);
    row("--inc=GLOB for --include", { "-c", "--inc=b*", "a.txt", "b.txt" }, "b.txt:1\n", "", 0,
        true);
    // The separator follows each address, the last one too, and CR LF then ends the record.
    row("--sep for --separator, its value apart", { "--sep", ", ", "a.txt" },
        "x@example.com, y@example.org, \r\n", "", 0, false);
    row("--inv: named by the whole name of the grep option it begins", { "--inv", "a.txt" }, "",
        "skerrow-scan: --invert-match is a grep option that means nothing here: skerrow-scan has "
        "no pattern and selects no lines"
            + SeeTheHelp,
        2, false);
    // Both --color and --colour begin with "--col". They are one option, so the message names it
    // by its first spelling instead of calling it ambiguous.
    row("--col: the beginning of two names of one option is no ambiguity", { "--col", "a.txt" }, "",
        "skerrow-scan: --color is a grep option that means nothing here: skerrow-scan has no "
        "pattern and selects no lines"
            + SeeTheHelp,
        2, false);
    row("--s: the beginning of several options", { "--s", "a.txt" }, "",
        "skerrow-scan: Ambiguous option '--s': it could be --split-by, --separator, "
        "--straight-down or --silent."
            + SeeTheHelp,
        2, false);
    row("--files-with: the beginning of two options", { "--files-with", "a.txt" }, "",
        "skerrow-scan: Ambiguous option '--files-with': it could be --files-with-matches or "
        "--files-without-match."
            + SeeTheHelp,
        2, false);
    // The option is the last argument, so nothing is left to be its value. The message gives the
    // full name, not the "--spl" that was typed.
    row("--spl without its value: named in full", { "a.txt", "--spl" }, "",
        "skerrow-scan: Missing value after '--split-by'." + SeeTheHelp, 2, false);
    row("--cou=3: named in full", { "--cou=3", "a.txt" }, "",
        "skerrow-scan: Unexpected value after '--count'." + SeeTheHelp, 2, false);
    // Values.
    row("--include GLOB", { "-c", "--include", "*.md", "a.txt", "sub/c.md" }, "sub/c.md:1\n", "", 0,
        true);
    row("--include=GLOB", { "-c", "--include=*.md", "a.txt", "sub/c.md" }, "sub/c.md:1\n", "", 0,
        true);
    // The pattern holds for FILEs given before it too: a.txt is left out although it comes first.
    row("--include GLOB after the FILEs", { "a.txt", "sub/c.md", "-c", "--include", "*.md" },
        "sub/c.md:1\n", "", 0, true);
    // "-o" becomes the separator, so it stands after the address and before CR LF, and does not
    // switch the output to one address a line.
    row("a value that looks like an option is the value", { "--separator", "-o", "b.txt" },
        "z@example.net-o\r\n", "", 0, false);
    row("an empty value after =", { "--separator=", "a.txt" }, "x@example.comy@example.org\r\n", "",
        0, false);
    // Bytes that are not UTF-8.
    row("a FILE whose name is not UTF-8", { "-H", NotUtf8Name },
        NotUtf8Name + ":r@example.com::\r\n", "", 0, false);
    row("a FILE whose name is not UTF-8, counted", { "-c", NotUtf8Name, "a.txt" },
        NotUtf8Name + ":1\na.txt:2\n", "", 0, true);
    row("a walk names a file that is not UTF-8 by its bytes", { "-r", "-c", "raw" },
        NotUtf8InFolder + ":1\n", "", 0, true);
    row("--include with a pattern that is not UTF-8",
        { "-c", "--include=\xff*", NotUtf8Name, "a.txt" }, NotUtf8Name + ":1\n", "", 0, true);
    // The message shows the name without its dashes and with the raw byte 0xff, neither replaced
    // nor escaped.
    row("an unknown option that is not UTF-8, named by its bytes", { "--\xff", "a.txt" }, "",
        "skerrow-scan: Unknown option '\xff'." + SeeTheHelp, 2, false);
}

void TestScannerArguments::commandLines()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, environment);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);
    QFETCH(bool, asGrep);

    // The run starts in m_folder, which is why the rows can name their FILEs by relative paths.
    const Run scan
        = runProgramWithBytes(SKERROW_SCAN_PATH, arguments, input, m_folder.path(), environment);
    QCOMPARE(scan.out, out);
    QCOMPARE(scan.err, err);
    QCOMPARE(scan.exitCode, exitCode);
    if (!asGrep)
        return;
    // The pattern goes in front with -e, so that grep takes none of the row's FILEs for its
    // pattern and a "--" among the arguments cannot turn "-e" into a FILE.
    Run grep
        = runProgramWithBytes(m_grep, QByteArrayList { "-E", "-e", AddressPattern } + arguments,
            input, m_folder.path(), environment);
    QCOMPARE(grep.out, out);
    // grep begins its messages with the path it was started by. Putting the scanner's name there
    // lets one expected text serve both programs. replace() changes grep.err in place, so `grep`
    // is not const.
    QCOMPARE(grep.err.replace(m_grep + ": ", "skerrow-scan: "), err);
    QCOMPARE(grep.exitCode, exitCode);
}

QTEST_GUILESS_MAIN(TestScannerArguments)
#include "tst_scannerarguments.moc"
