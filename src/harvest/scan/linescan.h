#pragma once

#include "filescan.h"
#include "reader/linereader.h"
#include "rules/scanrules.h"

#include <cstdint>
#include <string>

// What a scan tells besides the addresses it handed to its sink.
struct ScanTally
{
    std::int64_t foundcount = 0;
    // Set when the input failed part-way (or a line did not fit in memory); the sink then has
    // only part of what the input holds, and the caller must not take it for a whole scan.
    std::string readError;
    // The errno behind readError, when the system or memory running out caused it.
    int errorNumber = 0;

    bool failed() const { return !readError.empty(); }
};

// How far scanLines() reads.
enum class ScanUntil {
    EndOfInput,
    StateKnown, // stops after the line at which every working value has become known
    HeldLimit, // stops after the line at which the sink holds `limit` bytes or more
    PastLength, // stops after the first line that ends `limit` bytes or more into the input
};
struct ScanStop
{
    ScanUntil until = ScanUntil::EndOfInput;
    std::int64_t limit = 0;
};

// The data path of every scan: takes the lines that hold an "@" from `reader` (no other line
// can hold a candidate or change the state), scans an ASCII line as its bytes and any other
// line decoded, and hands each line's addresses to `sink`.
ScanTally scanLines(LineReader &reader, const PreparedSettings &settings, scanstate &state,
    AddressSink &sink, ScanStop stop = {});

// How the reader of a whole file or stream takes its first bytes, as `encoding` asks.
inline LineReader::ByteOrderMark byteOrderMarkOfWholeInput(InputEncoding encoding)
{
    return encoding == InputEncoding::ByteOrderMark ? LineReader::ByteOrderMark::Drop
                                                    : LineReader::ByteOrderMark::Keep;
}

// One scan with a fresh state over all of `input`, on this thread.
ScanTally scanDevice(InputDevice &input, const ScanSettings &settings, AddressSink &sink,
    LineReader::ByteOrderMark byteOrderMark,
    std::ptrdiff_t bufferSize = LineReader::DefaultBufferSize);

// The reason given when memory runs out during a scan.
std::string outOfMemoryReason();
