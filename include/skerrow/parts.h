#pragma once

#include "skerrow/error.h"
#include "skerrow/scan.h"
#include "skerrow/settings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace skerrow {

// A file scanned in parts, for work shared out between processes or machines: each part is
// scanned apart, anywhere, and the parts' addresses joined in file order are exactly those of
// one scan of the whole file. docs/LIBRARY.md ("A file in parts") shows the joining.
//
// A part is named by two offsets, `from` and `to`: it holds the lines that start at or after
// `from` and before `to`, where lines start at the file's first byte and after every CR and LF.
// Parts named by adjacent offsets ([0, a), [a, b), [b, size)) hold every line of the file once,
// whatever the offsets: no line is ever split between two parts.
// A file that starts with a UTF-16 byte-order mark is not cut: its line ends are 16-bit units,
// which a part's bytes cannot be searched for without reading from the file's start. The part
// that holds its first byte holds all its lines, and every other part none.

// The working values that a scan of shortened addresses carries from line to line: a token that
// lacks a piece of its address borrows it from the tokens before it, on earlier lines too. A
// part scanned apart does not know the values that the lines before it leave; CarriedValues
// takes them from the end of one part to the start of the next, in bytes that can travel
// between processes. Whole addresses carry nothing.
class SKERROW_EXPORT CarriedValues
{
public:
    // Values not known: those that the lines before a part leave, when the part is scanned
    // before or apart from them. A part that begins at the file's first byte has no lines
    // before it, and starts from the values every scan starts from.
    CarriedValues();
    ~CarriedValues();
    CarriedValues(const CarriedValues &other);
    CarriedValues &operator=(const CarriedValues &other);
    CarriedValues(CarriedValues &&other) noexcept;
    CarriedValues &operator=(CarriedValues &&other) noexcept;

    bool isKnown() const;

    // The values as bytes, for another process; empty when they are not known.
    std::string toBytes() const;
    // The values that toBytes() gave these bytes for (empty bytes: values not known). Other
    // bytes are refused with ErrorCode::InvalidSettings.
    static Result<CarriedValues> fromBytes(std::string_view bytes);

    // The library's own form of the values: none when they are not known.
    struct State;
    std::unique_ptr<State> &state() { return m_state; }
    const State *state() const { return m_state.get(); }

private:
    std::unique_ptr<State> m_state;
};

// Where a part lay in its file, and which of its lines gave their addresses to the sink.
struct PartScan
{
    // The part's bytes, [begin, end): from the first line start at or after `from` to the first
    // at or after `to` (or the end of the file). A part in which no line starts holds nothing:
    // begin, end and handedFrom are then all `to`.
    std::int64_t begin = 0;
    std::int64_t end = 0;
    // The addresses of the lines [handedFrom, end) reached the sink. The lines before, from
    // begin on, gave addresses that depend on the values before the part, which the scan did
    // not know: once the part before is scanned, scanFilePart(path, begin, handedFrom) from the
    // values it ended with gives them. handedFrom is begin when the values were known.
    std::int64_t handedFrom = 0;
};

// Scans the part [from, to) of the regular file at `path`, from `values`, and leaves in `values`
// the values at the part's end. From values not known, the lines up to the one in which the
// part's own tokens have set every value give nothing to the sink (PartScan::handedFrom tells
// where the sink's addresses start); from there on the values are known. When they never
// become known, the sink gets nothing and `values` stay unknown.
SKERROW_EXPORT Result<PartScan> scanFilePart(const std::string &path, std::int64_t from,
    std::int64_t to, const Settings &settings, CarriedValues &values, Sink &sink,
    Control *control = nullptr);

} // namespace skerrow
