#pragma once

// Scans of one part of an input, for the library's scans in parts: a file shared out between
// processes (scanFilePart()) and bytes in memory shared out between threads (scanBytes()). A
// part holds the lines that start in [from, to); see include/skerrow/parts.h.

#include "rules/scanrules.h"
#include "scan/linescan.h"

#include "inputdevice.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

class ScanControl;

// The bytes a part scan reads: a file or memory, read in slices that several threads may read at
// once.
class PartSource
{
public:
    virtual ~PartSource() = default;
    virtual std::int64_t size() const = 0;
    // The position of the first CR or LF in [begin, limit), or none. A read that fails sets
    // `failure` (its errno) and gives none.
    virtual std::optional<std::int64_t> findLineEnd(
        std::int64_t begin, std::int64_t limit, int &failure) const = 0;
    // A device that reads the bytes [begin, end).
    virtual std::unique_ptr<InputDevice> slice(std::int64_t begin, std::int64_t end) const = 0;
};

// The regular file open at `descriptor`, of `size` bytes, read with pread().
class FileSource final : public PartSource
{
public:
    FileSource(int descriptor, std::int64_t size)
        : m_descriptor(descriptor)
        , m_size(size)
    {
    }
    std::int64_t size() const override { return m_size; }
    std::optional<std::int64_t> findLineEnd(
        std::int64_t begin, std::int64_t limit, int &failure) const override;
    std::unique_ptr<InputDevice> slice(std::int64_t begin, std::int64_t end) const override;

private:
    const int m_descriptor;
    const std::int64_t m_size;
};

// Bytes in memory, which must outlive the source and every slice; they are never copied.
class MemorySource final : public PartSource
{
public:
    explicit MemorySource(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    std::int64_t size() const override { return std::int64_t(m_bytes.size()); }
    std::optional<std::int64_t> findLineEnd(
        std::int64_t begin, std::int64_t limit, int &failure) const override;
    std::unique_ptr<InputDevice> slice(std::int64_t begin, std::int64_t end) const override;

private:
    const std::string_view m_bytes;
};

// What a part scan came to: the part's bytes [begin, end), the first byte of the lines whose
// addresses reached the sink, and the read error, if any, with its errno (0 when the failure
// is none the system reported).
struct PartOutcome
{
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t handedFrom = 0;
    ScanTally tally;
    int errorNumber = 0;
};

// Whether the bytes a part scan reads are new to its control, or read again.
enum class PartReading { First, Again };

// Scans the lines of `source` that start in [from, to), from `state`, into `sink`, and leaves in
// `state` the values at the part's end. From a state not known (scanstate::startingPartWay()),
// the lines up to the one at which the state becomes known give nothing to the sink, and
// handedFrom is where the next line starts: the sink then has exactly what one scan of the whole
// input gives for the lines [handedFrom, end). A part that begins at the input's first byte
// starts from the state every scan starts from, and a part of whole addresses from no state at
// all: their handedFrom is their begin. The rest is as include/skerrow/parts.h tells.
PartOutcome scanPart(const PartSource &source, std::int64_t from, std::int64_t to,
    const PreparedSettings &settings, scanstate &state, AddressSink &sink, ScanControl *control,
    PartReading reading = PartReading::First);
