/*
 * Connects inputs to the line scan: a stream or an opened file is read into a sink, and a failure
 * comes back as text that is empty on success. loadvariables() takes one named file the whole way:
 * open and check, scan into a FoundList, close, then save, with a cancel or read error ending it
 * before the save. StreamScanner serves one input after another, keeping its reader and prepared
 * settings but starting each input from fresh working values.
 */
#include "filescan.h"

#include "descriptordevice.h"
#include "reader/followeddevice.h"
#include "scan/chunkedscan.h"
#include "scan/linescan.h"
#include "sink/foundlist.h"
#include "store/resultsstore.h"

#include <cerrno>

std::string scanStream(
    InputDevice &input, const ScanSettings &settings, AddressSink &sink, ScanControl *control)
{
    FollowedInput followed(input, control);
    return scanDevice(
        followed.device(), settings, sink, byteOrderMarkOfWholeInput(settings.encoding))
        .readError;
}

struct StreamScanner::Parts
{
    explicit Parts(const ScanSettings &settings)
        : settings(settings)
        , byteOrderMark(byteOrderMarkOfWholeInput(settings.encoding))
    {
    }

    const PreparedSettings settings;
    const LineReader::ByteOrderMark byteOrderMark;
    std::optional<LineReader> reader; // made for the first input
};

StreamScanner::StreamScanner(const ScanSettings &settings)
    : m_parts(std::make_unique<Parts>(settings))
{
}

// Defined here because destroying the unique_ptr needs Parts to be a complete type.
StreamScanner::~StreamScanner() = default;

std::string StreamScanner::scan(InputDevice &input, AddressSink &sink, ScanControl *control)
{
    FollowedInput followed(input, control);
    std::optional<LineReader> &reader = m_parts->reader;
    if (reader)
        reader->restart(followed.device(), m_parts->byteOrderMark);
    else
        reader.emplace(followed.device(), m_parts->byteOrderMark);
    // A token can take parts it lacks from earlier tokens, so a state carried over would mix one
    // input's values into the next one's addresses.
    scanstate state;
    return scanLines(*reader, m_parts->settings, state, sink).readError;
}

std::string scanFile(const platform::FileDescriptor &input, const ScanSettings &settings,
    AddressSink &sink, ScanControl *control)
{
    return scanFile(input, settings, sink, control, ParallelScan()).readError;
}

bool holdsNulCharacter(std::string_view firstBytes, InputEncoding encoding)
{
    const ByteOrderMarkFound mark = encoding == InputEncoding::ByteOrderMark
        ? byteOrderMarkIn(firstBytes.substr(0, 3))
        : ByteOrderMarkFound();
    if (!mark.utf16)
        return firstBytes.find('\0') != std::string_view::npos;
    // A UTF-16 NUL lies at an even offset; an odd byte at the end is part of a unit cut off.
    for (std::size_t unit = std::size_t(mark.length); unit + 1 < firstBytes.size(); unit += 2) {
        if (firstBytes[unit] == '\0' && firstBytes[unit + 1] == '\0')
            return true;
    }
    return false;
}

OpenedFile openRegularFile(const std::string &path)
{
    OpenedFile opened;
    platform::FileStatus status;
    int error = platform::openForReading(path, opened.descriptor);
    if (error == 0)
        error = platform::statusOf(opened.descriptor.get(), status);
    // Each step runs only while `error` is 0, so the first failure is the one reported.
    if (error == 0 && status.directory)
        error = EISDIR;
    if (error == 0 && status.regular)
        error = platform::clearNonBlocking(opened.descriptor.get());
    opened.errorNumber = error;
    if (error != 0)
        opened.error = platform::errorText(error);
    else if (!status.regular)
        opened.error = "Only regular files can be scanned, and this is none";
    if (opened.failed())
        opened.descriptor.reset();
    else
        opened.size = status.size;
    return opened;
}

ScanOutcome loadvariables(const std::string &searchfile, const ScanSettings &settings,
    const StoreLocation &folder, ScanControl *control)
{
    if (searchfile.empty()) {
        ScanOutcome outcome;
        outcome.status = ScanOutcome::Status::NoFileChosen;
        return outcome;
    }

    FoundList found(control);
    std::string readError;
    {
        const OpenedFile input = openRegularFile(searchfile);
        if (input.failed())
            return inputFailed(searchfile, input.error);
        if (control)
            control->setTotalBytes(input.size);
        readError = scanFile(input.descriptor, settings, found, control);
        // The input is closed here, before the store opens the results file, which may be
        // the very file that was scanned.
    }
    // A cancel that comes after the last read still keeps the record from being saved: here,
    // and up to the moment the store begins to write.
    if (control && control->isCancelled())
        return cancelled();
    // Tested after the cancel, so a scan both cancelled and failed counts as cancelled. Addresses
    // found before a failure are dropped, not saved as if they were the whole file's.
    if (!readError.empty())
        return inputFailed(searchfile, readError);
    return saveFound(found, folder, control);
}
