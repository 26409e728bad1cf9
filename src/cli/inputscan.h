#pragma once

#include "addresscounter.h"
#include "addresssink.h"
#include "filescan.h"
#include "inputdevice.h"
#include "platform.h"
#include "scancontrol.h"
#include "scanneroptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

// What scanning one input came to.
struct InputScan
{
    bool opened = false; // false: the input could not be opened, and `error` says why
    bool binary = false; // -I took it for binary and read no further
    std::int64_t count = 0; // the addresses the sink took
    std::string error; // why it could not be opened, or why it failed part-way
};

// A sink for the outputs that need only know whether an input holds an address (-l, -L, -q):
// it keeps nothing, and stops the scan at the first line that gives one.
class FirstAddressWatch final : public AddressSink
{
public:
    explicit FirstAddressWatch(ScanControl &control)
        : m_control(control)
    {
    }
    std::int64_t count() const { return m_count; }

protected:
    void lineEnded(std::int64_t count) override
    {
        m_count += count;
        forgetHeld();
        m_control.cancel();
    }

private:
    ScanControl &m_control;
    std::int64_t m_count = 0;
};

// Scans inputs one after another on one thread for the scanner, with the buffer of one
// StreamScanner kept from input to input; -I's look for binary input is made here.
class InputScanner
{
public:
    explicit InputScanner(const ScannerOptions &options);

    // Whether the input of `status` is the regular file that standard output writes the
    // addresses to, which its scan would read back and write again without end, filling the
    // disk. Only outputs that write addresses are at risk: a count or a list of names is
    // written once. Such an input is refused as grep refuses it, wherever the output stands
    // in the file.
    bool readsOwnOutput(const struct stat &status) const;

    // Scans what the open `descriptor` reads from where it stands: standard input, a FIFO, a
    // device or a regular file, on this thread.
    InputScan scanStreaming(int descriptor, AddressSink &sink, ScanControl *control = nullptr);
    // Scans the regular file of `size` bytes that `file` has open, from its first byte to that
    // size, on every processor when it is large enough to share out (scanFile()).
    InputScan scanRegularFile(const platform::FileDescriptor &file, std::int64_t size,
        AddressSink &sink, ScanControl *control = nullptr);

private:
    InputScan scanOnThisThread(InputDevice &input, AddressSink &sink, ScanControl *control);

    const ScanSettings m_settings;
    const BinaryFiles m_binaryFiles;
    StreamScanner m_scanner;
    // The status of standard output where it is a regular file that addresses are written to.
    std::optional<struct stat> m_addressOutput;
};

// Runs `scan` (called with a sink and a control, or none) into the sink that the outputs that
// need only a count ask for: an AddressCounter for -c, and for -l, -L and -q a
// FirstAddressWatch, whose stop at the first address is no failure of the input.
template<typename Scan> InputScan scanForCount(Report report, Scan scan)
{
    if (report == Report::Counts) {
        AddressCounter counter;
        InputScan counted = scan(counter, nullptr);
        counted.count = counter.count();
        return counted;
    }
    ScanControl control;
    FirstAddressWatch watch(control);
    InputScan watched = scan(watch, &control);
    if (control.isCancelled())
        watched.error.clear();
    watched.count = watch.count();
    return watched;
}
