#include "filescan.h"

#include "reader/followeddevice.h"
#include "scan/chunkedscan.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"
#include "store/resultsstore.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString scanStream(
    QIODevice &input, const ScanSettings &settings, AddressSink &sink, ScanControl *control)
{
    FollowedInput followed(input, control);
    return scanDevice(followed.device(), settings, sink, LineReader::ByteOrderMark::Drop).readError;
}

struct StreamScanner::Parts
{
    explicit Parts(const ScanSettings &settings)
        : settings(settings)
    {
    }

    const PreparedSettings settings;
    std::optional<LineReader> reader; // made for the first input
};

StreamScanner::StreamScanner(const ScanSettings &settings)
    : m_parts(std::make_unique<Parts>(settings))
{
}

StreamScanner::~StreamScanner() = default;

QString StreamScanner::scan(QIODevice &input, AddressSink &sink, ScanControl *control)
{
    FollowedInput followed(input, control);
    std::optional<LineReader> &reader = m_parts->reader;
    if (reader)
        reader->restart(followed.device(), LineReader::ByteOrderMark::Drop);
    else
        reader.emplace(followed.device(), LineReader::ByteOrderMark::Drop);
    scanstate state;
    return scanLines(*reader, m_parts->settings, state, sink).readError;
}

QString scanFile(
    QFile &input, const ScanSettings &settings, AddressSink &sink, ScanControl *control)
{
    return scanFile(input, settings, sink, control, ParallelScan()).readError;
}

QString openRegularFile(const QByteArray &path, QFile &input)
{
    const int file = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return qt_error_string(errno);
    struct stat status = {};
    QString reason;
    if (::fstat(file, &status) != 0)
        reason = qt_error_string(errno);
    else if (S_ISDIR(status.st_mode))
        reason = qt_error_string(EISDIR);
    else if (!S_ISREG(status.st_mode))
        reason = QStringLiteral("Only regular files can be scanned, and this is none");
    else if (::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK) != 0)
        reason = qt_error_string(errno);
    else if (!input.open(
                 file, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        reason = input.errorString();
    else
        return {};
    ::close(file);
    return reason;
}

ScanOutcome loadvariables(const QString &searchfile, const ScanSettings &settings,
    const QString &folder, ScanControl *control)
{
    if (searchfile.isEmpty()) {
        ScanOutcome outcome;
        outcome.status = ScanOutcome::Status::NoFileChosen;
        return outcome;
    }

    FoundList found(control);
    QString readError;
    {
        QFile input;
        const QString reason = openRegularFile(QFile::encodeName(searchfile), input);
        if (!reason.isEmpty()) // scan edge: the store takes the path as bytes
            return inputFailed(QFile::encodeName(searchfile).toStdString(), reason.toStdString());
        if (control)
            control->setTotalBytes(input.size());
        readError = scanFile(input, settings, found, control);
        // The input is closed here, before the store opens the results file, which may be
        // the very file that was scanned.
    }
    // A cancel that comes after the last read still keeps the record from being saved: here,
    // and up to the moment the store begins to write.
    if (control && control->isCancelled())
        return cancelled();
    if (!readError.isEmpty()) // scan edge: the store takes the paths as bytes
        return inputFailed(QFile::encodeName(searchfile).toStdString(), readError.toStdString());
    return saveFound(found, QFile::encodeName(folder).toStdString(), control);
}
