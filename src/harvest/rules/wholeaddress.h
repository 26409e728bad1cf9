#pragma once

#include "rules/scanrules.h"
#include "text/encodedtext.h"
#include "vector/vectorsearch.h"

#include <cstddef>
#include <optional>
#include <string_view>

// The whole-address rules: the addresses of a line as they stand in it, for a scan whose
// settings ask for AddressForm::Whole. They are the leftmost, non-overlapping matches of the
// HTML standard's grammar of a valid e-mail address, with at least one "." in the domain:
//
//   [a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+ "@" label ("." label)+
//   label: [a-zA-Z0-9] ( [a-zA-Z0-9-]{0,61} [a-zA-Z0-9] )?
//
// taken as a backtracking search takes it (the first alternative that matches wins, each
// repetition as long as it can be): what `rg -o` or Python's re.finditer() give for that
// pattern. Matching is on bytes; no CR, LF or byte above 0x7f is part of an address, so an
// address never spans a line end, and nothing carries from one line to the next.
//
// How the search is done, and why it gives the same matches:
// - The local part is a run of local bytes that ends at an "@" ("@" is not a local byte, so no
//   shorter run can end at an "@"). The runs before two "@" never overlap, so the "@" are
//   taken in order and the first whose local run and domain both match gives the leftmost
//   match; its local part starts at the start of the run, or where the search started when
//   the run begins before that (after a match ending at e, the next starts at e or later).
// - The domain does not depend on the local part. Each label is the longest run of label
//   bytes of at most 63 that ends in a letter or digit. The first label must be followed by
//   "." and a letter or digit: a shorter first label would be followed by a label byte, so it
//   must be its whole run, of at most 63 bytes, ending in a letter or digit. Each later label
//   is taken as long as it can be, and the domain goes on while the label was its whole run
//   and a "." and a letter or digit follow it: a label longer than 63 bytes, or one followed
//   by a hyphen, ends the address there, and so do a trailing "." and a second "@".
namespace wholeaddress {

constexpr int maximumLabelLength = 63;

// The bytes of the grammar, as the vector searches take them (vectorsearch::ByteClass): a label
// starts and ends with a letter or digit (an edge byte) and holds letters, digits and "-"; a local
// part holds the printable ASCII bytes (0x21 to 0x7e) but the twelve " ( ) , : ; < > @ [ \ ], of
// which pairs that differ in one bit are excluded with one compare, that bit cleared: ( ) are
// 0x28 0x29, : ; are 0x3a 0x3b, \ ] are 0x5c 0x5d (bit 0), < > are 0x3c 0x3e (bit 1). A letter
// is a byte that, with bit 5 set (0x20, the difference between the two cases), lies in 'a' to
// 'z'. Nothing outside ASCII is any of them.
constexpr vectorsearch::ByteClass labelEdgeBytes { { { 'a', 'z', 0x20 }, { '0', '9' } }, 2 };
constexpr vectorsearch::ByteClass labelBytes { { { 'a', 'z', 0x20 }, { '0', '9' }, { '-', '-' } },
    3 };
constexpr vectorsearch::ByteClass localPartBytes { { { 0x21, 0x7e } }, 1,
    { { '"' }, { ',' }, { '@' }, { '[' }, { '(', 1 }, { ':', 1 }, { '\\', 1 }, { '<', 2 } }, 8 };
constexpr vectorsearch::LabelClasses domainBytes { labelBytes, labelEdgeBytes,
    { { { '.', '.' } }, 1 } };

// An address found in a line: the bytes [begin, end) of it.
struct Span
{
    std::size_t begin = 0;
    std::size_t end = 0;

    friend bool operator==(Span a, Span b) { return a.begin == b.begin && a.end == b.end; }
    friend bool operator!=(Span a, Span b) { return !(a == b); }
};

// The leftmost address of `line` that starts at `from` or later, or none. `firstAt` is the
// position of the first "@" at or after `from` when the caller knows it already, or npos.
std::optional<Span> findAddress(
    std::string_view line, std::size_t from, std::size_t firstAt = std::string_view::npos);

} // namespace wholeaddress

// Appends the whole addresses of lines, each followed by the separator, to what a scan finds:
// the whole-address rules' counterpart of AsciiLineScanner. Any bytes make a line: no byte
// outside ASCII is part of an address, so nothing is decoded.
class WholeAddressScanner
{
public:
    WholeAddressScanner(const PreparedSettings &settings, EncodedText &found);
    WholeAddressScanner(const WholeAddressScanner &) = delete;
    WholeAddressScanner &operator=(const WholeAddressScanner &) = delete;

    // Appends the addresses of one line (without its line end) and returns how many.
    // `firstAt` is the position of the line's first "@" when the caller knows it, or -1.
    std::ptrdiff_t scan(std::string_view line, std::ptrdiff_t firstAt = -1);

private:
    const std::string_view m_separator;
    EncodedText &m_found;
};
