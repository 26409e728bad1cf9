#include "rules/wholeaddress.h"

#include "rules/searchsteps.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

namespace wholeaddress {

namespace {

// What each byte may be in an address (localPartBytes and the others), one bit per kind, for
// the byte-by-byte steps.
enum ByteKind : std::uint8_t {
    LocalByte = 1,
    LabelByte = 2,
    EdgeByte = 4, // starts and ends a label: a letter or a digit
};

constexpr std::array<std::uint8_t, 256> byteKinds()
{
    std::array<std::uint8_t, 256> kinds {};
    for (int value = 0; value < 256; ++value) {
        const char byte = char(value);
        kinds[std::size_t(value)] = (localPartBytes.contains(byte) ? LocalByte : 0)
            | (labelBytes.contains(byte) ? LabelByte : 0)
            | (labelEdgeBytes.contains(byte) ? EdgeByte : 0);
    }
    return kinds;
}

constexpr std::array<std::uint8_t, 256> kinds = byteKinds();

// The blocks near a line's ends are padded with zero bytes (vectorsearch::classifyInText()),
// which must be of no kind.
static_assert(kinds[0] == 0);

// The masks of a block with the classes above, as lambdas rather than functions, so that the
// vector layer's classifyInText() takes each as a type of its own and inlines it, with the
// classes folded into its compares.
constexpr auto classifyDomainBytes
    = [](const char *block) { return vectorsearch::classifyLabelBytes(block, domainBytes); };
constexpr auto classifyLocalPartBytes
    = [](const char *block) { return vectorsearch::classifyLocalPartBytes(block, localPartBytes); };

inline bool is(char byte, ByteKind kind)
{
    return (kinds[static_cast<unsigned char>(byte)] & kind) != 0;
}

// A line's bytes, with positions counted from its start.
struct Line
{
    const char *data;
    std::ptrdiff_t size;

    // The masks of the 16 bytes from `from` on, which may lie partly outside the line: bytes
    // outside it are of no kind.
    vectorsearch::LabelBytes labelBytesAt(std::ptrdiff_t from) const
    {
        searchsteps::add(vectorsearch::addressBlockSize);
        return vectorsearch::classifyInText(data, size, from, classifyDomainBytes);
    }
    vectorsearch::LocalPartBytes localPartBytesAt(std::ptrdiff_t from) const
    {
        searchsteps::add(vectorsearch::addressBlockSize);
        return vectorsearch::classifyInText(data, size, from, classifyLocalPartBytes);
    }
};

// A "." and a letter or digit at `at`: where a further label starts, one past the ".".
inline bool labelFollows(Line line, std::ptrdiff_t at)
{
    return line.size - at >= 2 && line.data[at] == '.' && is(line.data[at + 1], EdgeByte);
}

// The label that starts at `start`, a letter or digit, byte by byte: it ends after the last
// letter or digit among the run of label bytes from there, taken up to 63 bytes. `wholeRun`
// tells whether that is the whole run, so that a "." may follow it. For runs longer than a
// block; shorter ones are read from the block's masks.
struct Label
{
    std::ptrdiff_t end;
    bool wholeRun;
};

Label longLabelAt(Line line, std::ptrdiff_t start)
{
    const std::ptrdiff_t limit = std::min(line.size, start + maximumLabelLength);
    std::ptrdiff_t afterEdge = start + 1;
    std::ptrdiff_t at = start + 1;
    for (; at != limit && is(line.data[at], LabelByte); ++at) {
        if (is(line.data[at], EdgeByte))
            afterEdge = at + 1;
    }
    searchsteps::add(std::size_t(at + 1 - start));
    // `at` is the run's end, or 63 bytes in, where the run goes on when a label byte follows.
    return { afterEdge, afterEdge == at && (at == line.size || !is(line.data[at], LabelByte)) };
}

// The end of the domain that starts at `start` (just after an "@"), or -1 when none does.
//
// The labels are read from the masks of a block of 16 bytes, which most domains fit in whole:
// from a label's start at bit `offset`, its run of label bytes is as long as the trailing ones
// of the label mask shifted down by `offset` (the zeros shifted in from the top stop it at the
// block's end), and the label ends one past the highest edge bit below the run's end: one count
// of trailing ones and one of leading zeros, where a loop over the bytes would end in a branch
// the processor mostly mispredicts. A run that reaches the block's end is looked at again in a
// block that starts with it, and one longer than a block byte by byte.
[[gnu::always_inline]] inline std::ptrdiff_t domainEnd(Line line, std::ptrdiff_t start)
{
    constexpr unsigned blockSize = vectorsearch::addressBlockSize;
    if (start == line.size || !is(line.data[start], EdgeByte))
        return -1;
    bool firstLabel = true;
    // The label that ends at `end` is the domain's last; the first label must be followed by
    // another.
    const auto lastLabel = [&firstLabel](std::ptrdiff_t end) { return firstLabel ? -1 : end; };
    std::ptrdiff_t base = start; // the block's first byte
    vectorsearch::LabelBytes block = line.labelBytesAt(base);
    unsigned offset = 0; // the label's start, a letter or digit, in the block
    for (;;) {
        const unsigned run = unsigned(__builtin_ctz(~(block.label >> offset)));
        if (offset + run < blockSize) {
            // Bit 0 of the shifted edges is the label's first byte, so they are never none.
            const unsigned edges = (block.edge >> offset) & ((1u << run) - 1);
            const unsigned afterEdge = 32 - unsigned(__builtin_clz(edges));
            const std::ptrdiff_t labelEnd = base + offset + afterEdge;
            if (afterEdge != run)
                return lastLabel(labelEnd);
            // The run ends inside the block at `next`; a label follows a "." there and a letter
            // or digit after it.
            const unsigned next = offset + run;
            const bool follows = next + 1 < blockSize
                ? ((block.dot >> next) & (block.edge >> (next + 1)) & 1) != 0
                : labelFollows(line, base + next);
            if (!follows)
                return lastLabel(labelEnd);
            offset = next + 1;
        } else if (offset > 0) {
            // The run reaches the block's end: look again from the label's start.
            base += offset;
            offset = 0;
            block = line.labelBytesAt(base);
            continue;
        } else {
            const Label label = longLabelAt(line, base);
            if (!label.wholeRun || !labelFollows(line, label.end))
                return lastLabel(label.end);
            base = label.end;
            offset = 1;
        }
        firstLabel = false;
        if (offset >= blockSize) {
            base += offset;
            offset = 0;
            block = line.labelBytesAt(base);
        }
    }
}

// Where the run of local bytes that ends at `at` starts, `from` at the earliest: one past the
// highest byte that is not a local one, block by block back from `at`.
[[gnu::always_inline]] inline std::ptrdiff_t localPartStart(
    Line line, std::ptrdiff_t from, std::ptrdiff_t at)
{
    constexpr std::ptrdiff_t blockSize = vectorsearch::addressBlockSize;
    for (std::ptrdiff_t blockEnd = at; blockEnd > from; blockEnd -= blockSize) {
        // Bytes before the line are of no kind, so the line's start stops the run too.
        const unsigned others = ~line.localPartBytesAt(blockEnd - blockSize).local & 0xffffu;
        if (others) {
            const std::ptrdiff_t start = blockEnd - blockSize + (32 - __builtin_clz(others));
            return std::max(start, from);
        }
    }
    return from;
}

constexpr vectorsearch::ByteClass atByte { { { '@', '@' } }, 1 };

// The first "@" in [from, line's end), or -1. The 16 bytes from `from` are looked at with a mask
// first: on a line of "@" that follow one another closely ("@.@.@." or "@ @ @"), none of which
// starts an address, a call of memchr for each of them cost more than the rest of the scan.
inline std::ptrdiff_t findAt(Line line, std::ptrdiff_t from)
{
    constexpr std::ptrdiff_t blockSize = vectorsearch::addressBlockSize;
    std::ptrdiff_t searchFrom = from;
    std::ptrdiff_t found = -1;
    if (line.size - from >= blockSize) {
        if (const unsigned ats = vectorsearch::classMask(line.data + from, atByte))
            found = from + __builtin_ctz(ats);
        searchFrom += blockSize;
    }
    // An empty rest may have no storage at all, and memchr takes no null pointer.
    if (found < 0 && searchFrom < line.size) {
        const void *at
            = std::memchr(line.data + searchFrom, '@', std::size_t(line.size - searchFrom));
        found = at ? static_cast<const char *>(at) - line.data : -1;
    }
    searchsteps::add(std::size_t((found < 0 ? line.size : found + 1) - from));
    return found;
}

// The leftmost address in [from, end) of a line, or none; `at` is the first "@" at or after
// `from`, or -1 when there is none.
[[gnu::always_inline]] inline std::optional<Span> findIn(
    Line line, std::ptrdiff_t from, std::ptrdiff_t at)
{
    for (; at >= 0; at = findAt(line, at + 1)) {
        // Most "@" that start no address have no local byte before them; that is looked at
        // first, the domain next, and the whole local part last.
        if (at == from || !is(line.data[at - 1], LocalByte))
            continue;
        const std::ptrdiff_t end = domainEnd(line, at + 1);
        if (end < 0)
            continue;
        return Span { std::size_t(localPartStart(line, from, at - 1)), std::size_t(end) };
    }
    return std::nullopt;
}

} // namespace

std::optional<Span> findAddress(std::string_view line, std::size_t from, std::size_t firstAt)
{
    assert(from <= line.size());
    const Line bytes { line.data(), std::ptrdiff_t(line.size()) };
    const std::ptrdiff_t at = firstAt == std::string_view::npos
        ? findAt(bytes, std::ptrdiff_t(from))
        : std::ptrdiff_t(firstAt);
    assert(at == findAt(bytes, std::ptrdiff_t(from)));
    return findIn(bytes, std::ptrdiff_t(from), at);
}

} // namespace wholeaddress

WholeAddressScanner::WholeAddressScanner(const PreparedSettings &settings, EncodedText &found)
    : m_separator(settings.separator())
    , m_found(found)
{
}

std::ptrdiff_t WholeAddressScanner::scan(std::string_view line, std::ptrdiff_t firstAt)
{
    assert(firstAt == -1 || std::size_t(firstAt) == line.find('@'));
    const wholeaddress::Line bytes { line.data(), std::ptrdiff_t(line.size()) };
    std::ptrdiff_t from = 0;
    std::ptrdiff_t at = firstAt >= 0 ? firstAt : wholeaddress::findAt(bytes, 0);
    std::ptrdiff_t count = 0;
    while (const std::optional<wholeaddress::Span> found = wholeaddress::findIn(bytes, from, at)) {
        m_found.append({ std::string_view(line.data() + found->begin, found->end - found->begin),
            m_separator });
        ++count;
        // The next address starts at the end of this one or later; no "@" lies in a domain.
        from = std::ptrdiff_t(found->end);
        at = wholeaddress::findAt(bytes, from);
    }
    return count;
}
