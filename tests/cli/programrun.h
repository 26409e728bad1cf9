#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// How a program run by a test ended, and what it wrote.
struct Run
{
    int exitCode = -1; // -1: it did not start, did not end in time, or crashed
    QByteArray out;
    QByteArray err;
};

// Runs `program` in `folder` with `input` on its standard input, in the C locale so that the
// system's messages are the same on every machine; its standard output goes to `outputFile`
// when one is given.
inline Run runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
    const QString &folder, const QString &outputFile = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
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
