#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// How a program run by a test ended, and what it wrote.
struct Run
{
    int exitCode = -1; // -1: it did not start, did not end in time, or crashed
    QByteArray out;
    QByteArray err;
};

// The C locale, so that the system's messages are the same on every machine.
inline QProcessEnvironment testEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return environment;
}

// Runs `program` in `folder` with `input` on its standard input, in testEnvironment(); its
// standard output goes to `outputFile` when one is given.
inline Run runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
    const QString &folder, const QString &outputFile = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(testEnvironment());
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    Run result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Runs `program` as runProgram() does, with each argument passed as the bytes given, which a
// QStringList cannot carry when they are not UTF-8 (a file name, a pattern), and with the
// variables of `environment` ("NAME=VALUE") added.
inline Run runProgramWithBytes(const QByteArray &program, const QByteArrayList &arguments,
    const QByteArray &input, const QString &folder, const QByteArrayList &environment = {})
{
    QTemporaryDir streams;
    QFile in(streams.filePath(QStringLiteral("in")));
    QFile out(streams.filePath(QStringLiteral("out")));
    QFile err(streams.filePath(QStringLiteral("err")));
    if (!streams.isValid() || !in.open(QIODevice::ReadWrite) || in.write(input) != input.size()
        || !in.seek(0) || !out.open(QIODevice::ReadWrite) || !err.open(QIODevice::ReadWrite))
        return {};
    // Everything the child needs is built before fork(): it may only make async-signal-safe
    // calls.
    QByteArrayList argumentBytes { program };
    argumentBytes += arguments;
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    QByteArrayList environmentBytes = environment;
    for (const QString &variable : testEnvironment().toStringList())
        environmentBytes.append(QFile::encodeName(variable));
    std::vector<char *> envp;
    for (QByteArray &variable : environmentBytes)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const QByteArray workingFolder = QFile::encodeName(folder);

    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(workingFolder.constData()) != 0 || ::dup2(in.handle(), STDIN_FILENO) < 0
            || ::dup2(out.handle(), STDOUT_FILENO) < 0 || ::dup2(err.handle(), STDERR_FILENO) < 0)
            ::_exit(126);
        ::execve(program.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return {};
    Run result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child wrote through the descriptors these files share with it, moving their offset.
    if (!out.seek(0) || !err.seek(0))
        return {};
    result.out = out.readAll();
    result.err = err.readAll();
    return result;
}
