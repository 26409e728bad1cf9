#pragma once

#include "addresssink.h"
#include "harvestfiles.h"
#include "inputdevice.h"
#include "platform.h"
#include "scancontrol.h"
#include "scanoutcome.h"
#include "scansettings.h"
#include "storagefolder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// From this size on, scanFile() shares a regular file out between the processors in chunks;
// a smaller one is scanned on the calling thread.
inline constexpr std::int64_t ChunkedScanFrom = 8 * 1024 * 1024;

// Runs the rules over every line of `input`, from where it stands to its end, with one fresh
// scan state on this thread, and hands the addresses to `sink`. Its text is UTF-8, or UTF-16
// after a UTF-16 byte-order mark, as `settings.encoding` says (see InputEncoding); either way
// the addresses are those the same text in UTF-8 gives, written as UTF-8. With a `control`, the
// scan counts what it reads into it and stops, failed, once it is cancelled.
//
// Returns why the input failed part-way (or a line did not fit in memory), or nothing when it
// was read whole. After a failure the sink has only part of what the input holds, and the
// caller must not take it for a whole scan.
std::string scanStream(InputDevice &input, const ScanSettings &settings, AddressSink &sink,
    ScanControl *control = nullptr);

// Runs scanStream() over one input after another on the calling thread, with the settings
// prepared once and one buffer kept from input to input, so that each of the many small
// files of a folder walk costs little more than reading it.
class StreamScanner
{
public:
    explicit StreamScanner(const ScanSettings &settings);
    ~StreamScanner();
    StreamScanner(const StreamScanner &) = delete;
    StreamScanner &operator=(const StreamScanner &) = delete;

    // As scanStream(`input`, the settings, `sink`, `control`).
    std::string scan(InputDevice &input, AddressSink &sink, ScanControl *control = nullptr);

private:
    struct Parts;
    const std::unique_ptr<Parts> m_parts;
};

// The same for the file that `input` has open, from its first byte. A large regular file is
// scanned in chunks on every processor, in bounded memory; the sink receives exactly what
// scanStream() would give it, in the same order.
std::string scanFile(const platform::FileDescriptor &input, const ScanSettings &settings,
    AddressSink &sink, ScanControl *control = nullptr);

// Whether `firstBytes`, the first block of an input, hold a NUL character, the mark of a
// binary file: a NUL byte in UTF-8, or, when `encoding` reads a UTF-16 mark and they start with
// one, a NUL unit, since every unit of ASCII text holds a 0 byte.
bool holdsNulCharacter(std::string_view firstBytes, InputEncoding encoding);

// A file opened for a scan, or why it could not be.
struct OpenedFile
{
    platform::FileDescriptor descriptor; // open unless `error` tells why not
    std::int64_t size = 0; // its size when it was opened
    std::string error;
    // The errno behind `error`, or 0 for a file refused for what it is.
    int errorNumber = 0;

    bool failed() const { return !error.empty(); }
};

// Opens the file at `path` (the bytes the system names it by) for reading, refusing what is not
// a regular file (or a link to one) before reading a byte of it: opening without blocking
// keeps a FIFO from holding the caller until a writer comes.
OpenedFile openRegularFile(const std::string &path);

// The window's file scan: reads the regular file `searchfile` (a path as the system takes it)
// line by line and appends what it found as one record to the results file in `folder`.
// Anything but a regular file (or a link to one) is refused: a FIFO or a device could block the
// window or never end. A `control` follows the scan from another thread; once it is cancelled,
// nothing is saved.
ScanOutcome loadvariables(const std::string &searchfile, const ScanSettings &settings,
    const StoreLocation &folder = programFolder(), ScanControl *control = nullptr);
