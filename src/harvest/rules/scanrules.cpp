#include "rules/scanrules.h"

#include "rules/searchsteps.h"
#include "vector/vectorsearch.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <string_view>

// The rules are written once, for text of either unit type: 16-bit units for decoded text,
// and bytes for lines that are plain ASCII, so that they need not be decoded first.

namespace {

template<typename Unit> using Text = std::basic_string_view<Unit>;

constexpr char16_t at = u'@';
constexpr char16_t colon = u':';
constexpr char16_t dot = u'.';
constexpr char16_t space = u' ';
constexpr std::size_t suffixLength = 3;

constexpr std::size_t notFound = std::size_t(-1);

// The searches below run several times for every token around an "@". Bytes are searched with
// glibc's memchr and memrchr, which are fast on short and long texts alike; 16-bit text with
// the vector searches.
template<typename Unit>
[[gnu::always_inline]] inline std::size_t findUnit(
    Text<Unit> text, char16_t wanted, std::size_t from = 0)
{
    if (from >= text.size())
        return notFound;
    std::size_t found = notFound;
    if constexpr (sizeof(Unit) == 1) {
        if (wanted > 0xff)
            return notFound;
        const void *hit = std::memchr(text.data() + from, wanted, text.size() - from);
        found = hit ? std::size_t(static_cast<const char *>(hit) - text.data()) : notFound;
    } else {
        const char16_t *hit
            = vectorsearch::findUnit(text.data() + from, text.data() + text.size(), wanted);
        found = hit ? std::size_t(hit - text.data()) : notFound;
    }
    searchsteps::add((found == notFound ? text.size() : found + 1) - from);
    return found;
}

// The position of the last `wanted` in [from, before).
template<typename Unit>
[[gnu::always_inline]] inline std::size_t findUnitBackward(
    Text<Unit> text, char16_t wanted, std::size_t from, std::size_t before)
{
    std::size_t found = notFound;
    if constexpr (sizeof(Unit) == 1) {
        if (wanted > 0xff)
            return notFound;
        const void *hit = ::memrchr(text.data() + from, wanted, before - from);
        found = hit ? std::size_t(static_cast<const char *>(hit) - text.data()) : notFound;
    } else {
        const char16_t *hit
            = vectorsearch::findUnitBackward(text.data() + from, text.data() + before, wanted);
        found = hit ? std::size_t(hit - text.data()) : notFound;
    }
    searchsteps::add(before - (found == notFound ? from : found));
    return found;
}

// The first `wanted` at or after a position of one text, for a scan whose positions only grow:
// a search that found the unit at `hit` answers every later question from a position up to
// `hit` without looking again, and one that found none answers every later question. So however
// many tokens ask, the scan looks at each unit of the text once. Without it, the tokens of a long
// line that lack the unit each searched the rest of the line for it.
template<typename Unit> class ForwardSearch
{
public:
    ForwardSearch(Text<Unit> text, char16_t wanted)
        : m_text(text)
        , m_wanted(wanted)
    {
    }

    std::size_t from(std::size_t position)
    {
        assert(position >= m_searchedFrom || m_searchedFrom == notFound);
        if (m_searchedFrom == notFound || position > m_hit) {
            m_searchedFrom = position;
            m_hit = findUnit(m_text, m_wanted, position);
        }
        return m_hit;
    }

private:
    Text<Unit> m_text;
    char16_t m_wanted;
    // The last search started at m_searchedFrom and found m_hit (notFound: none, which is
    // greater than every position).
    std::size_t m_searchedFrom = notFound;
    std::size_t m_hit = notFound;
};

// --- Setting the working values ------------------------------------------------------------

// Whether the values a token sets from its own text are copied into the state, or lent to it
// as views of the line, which must then stay where it is (AsciiLineScanner).
enum class Holding {
    Copy,
    Lend,
};

// Sets one working value from a token's text, and marks it known (see scanstate::unknown):
// whatever a token sets is its own.
template<typename Unit>
[[gnu::always_inline]] inline void setValue(
    WorkingText &value, bool &unknown, Text<Unit> text, Holding holding)
{
    unknown = false;
    if constexpr (sizeof(Unit) == 1) {
        if (holding == Holding::Lend)
            return value.lend(text);
    }
    value.assign(text);
}

// The domain is the first label, "." and the suffix, so it is known when the suffix is.
template<typename Unit>
[[gnu::always_inline]] inline void setDomain(scanstate &state, Text<Unit> value, Holding holding)
{
    setValue(state.domain, state.unknown.domain, value, holding);
    state.unknown.domain = state.unknown.suffix;
}

template<typename Unit> void setDomainJoined(scanstate &state, Text<Unit> firstLabel)
{
    state.domain.assignJoined(firstLabel, '.', state.suffix);
    state.unknown.domain = state.unknown.suffix;
}

// --- Tokens and their shape ------------------------------------------------------------------

// [begin, end) of `text`. The positions of the rules always lie in their text, so the pieces
// are cut without substr()'s checks, which cost measurably on text dense in addresses.
template<typename Unit>
[[gnu::always_inline]] inline Text<Unit> slice(Text<Unit> text, std::size_t begin, std::size_t end)
{
    assert(begin <= end && end <= text.size());
    return Text<Unit>(text.data() + begin, end - begin);
}

template<typename Unit> Text<Unit> trimmed(Text<Unit> text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] == space)
        ++begin;
    while (end > begin && text[end - 1] == space)
        --end;
    return slice(text, begin, end);
}

// A trimmed token that holds an "@" with a "." after it, with where the test found them.
template<typename Unit> struct Candidate
{
    Text<Unit> token;
    std::size_t firstAt; // the position of the token's first "@"
    std::size_t dotAfterAt; // the position of the first "." after it
};

// The candidate test. `firstAt` is the position of the token's first "@" when the caller
// knows it already. Trimming spaces cannot change the outcome, so the token is trimmed first.
template<typename Unit>
std::optional<Candidate<Unit>> candidateIn(Text<Unit> token, std::size_t firstAt = notFound)
{
    const Text<Unit> text = trimmed(token);
    if (firstAt == notFound)
        firstAt = findUnit(text, at);
    else
        firstAt -= std::size_t(text.data() - token.data());
    if (firstAt == notFound)
        return std::nullopt;
    const std::size_t dotAfterAt = findUnit(text, dot, firstAt + 1);
    if (dotAfterAt == notFound)
        return std::nullopt;
    return Candidate<Unit> { text, firstAt, dotAfterAt };
}

// Where a candidate token lies in its text and where its pieces are: everything the rules ask
// of it, as positions in `text`, notFound where the token holds none. shapeOf() finds them by
// searching the token; the ASCII path reads them off bit masks of the line's blocks
// (findTokenShape()). Either way the same rules below take the values from them.
template<typename Unit> struct TokenShape
{
    Text<Unit> text; // the line, or the token itself
    std::size_t start; // the trimmed token is [start, end) of `text`
    std::size_t end;
    std::size_t firstAt;
    std::size_t dotAfterAt = notFound; // the first "." after firstAt
    std::size_t secondAt = notFound; // the first "@" after firstAt
    std::size_t firstColon = notFound;
    std::size_t secondColon = notFound;
    bool mailto = false; // whether the token holds "mailto:"
};

// Whether the colon at `colonAt` of a token that starts at `start` of `text` ends a "mailto:".
template<typename Unit>
[[gnu::always_inline]] inline bool endsMailto(
    Text<Unit> text, std::size_t start, std::size_t colonAt)
{
    static constexpr char16_t mailto[] = u"mailto";
    constexpr std::size_t length = std::size(mailto) - 1;
    return colonAt - start >= length
        && std::equal(mailto, mailto + length, text.data() + colonAt - length);
}

template<typename Unit> TokenShape<Unit> shapeOf(const Candidate<Unit> &candidate)
{
    const Text<Unit> token = candidate.token;
    TokenShape<Unit> shape { token, 0, token.size(), candidate.firstAt, candidate.dotAfterAt };
    shape.secondAt = findUnit(token, at, candidate.firstAt + 1);
    // "mailto:" is looked for only where a colon is, which most tokens lack.
    for (std::size_t colonAt = findUnit(token, colon); colonAt != notFound;
         colonAt = findUnit(token, colon, colonAt + 1)) {
        if (shape.firstColon == notFound)
            shape.firstColon = colonAt;
        else if (shape.secondColon == notFound)
            shape.secondColon = colonAt;
        shape.mailto = shape.mailto || endsMailto(token, 0, colonAt);
        if (shape.mailto && shape.secondColon != notFound)
            break;
    }
    return shape;
}

// --- The rules ---------------------------------------------------------------------------------

// The user part and the domain part that a candidate takes from its own text, as pieces of
// the token. A part it does not take keeps the value an earlier token left.
template<typename Unit> struct TokenParts
{
    std::optional<Text<Unit>> userpart;
    std::optional<Text<Unit>> domainpart;
    std::size_t domainpartFirstDot = notFound; // when the shape tells it
};

// The plain rule: the user part is the text before the first "@"; the domain part is the
// token's tail as long as the text between its first and second "@", which is the text after
// the "@" only when the token holds just one.
template<typename Unit>
[[gnu::always_inline]] inline TokenParts<Unit> plainParts(const TokenShape<Unit> &shape)
{
    const std::size_t length = std::min(shape.secondAt, shape.end) - shape.firstAt - 1;
    return { slice(shape.text, shape.start, shape.firstAt),
        slice(shape.text, shape.end - length, shape.end),
        shape.secondAt == notFound ? shape.dotAfterAt - shape.firstAt - 1 : notFound };
}

// The mailto rule: the parts come from the colon piece, the text between the token's first
// colon and its next one or its end. The user part is the piece's text before its first "@"
// (all of it without one), the domain part the text between that "@" and the next "@" or the
// piece's end. An empty piece sets neither; a piece without "@" no domain part.
template<typename Unit>
[[gnu::always_inline]] inline TokenParts<Unit> mailtoParts(const TokenShape<Unit> &shape)
{
    assert(shape.firstColon != notFound);
    const Text<Unit> upToEnd = slice(shape.text, 0, shape.end);
    const std::size_t pieceStart = shape.firstColon + 1;
    const std::size_t pieceEnd = std::min(shape.secondColon, shape.end);
    TokenParts<Unit> parts;
    if (pieceStart == pieceEnd)
        return parts;
    // The piece's first "@" is the token's first or second when it lies after the colon. A
    // token without a second "@" holds none after its first.
    std::size_t pieceAt = shape.firstAt > shape.firstColon ? shape.firstAt
        : shape.secondAt > shape.firstColon                ? shape.secondAt
                                                           : findUnit(upToEnd, at, pieceStart);
    if (pieceAt >= pieceEnd) {
        parts.userpart = slice(upToEnd, pieceStart, pieceEnd);
        return parts;
    }
    const std::size_t nextAt
        = pieceAt == shape.firstAt ? shape.secondAt : findUnit(upToEnd, at, pieceAt + 1);
    const std::size_t domainEnd = std::min(nextAt, pieceEnd);
    parts.userpart = slice(upToEnd, pieceStart, pieceAt);
    parts.domainpart = slice(upToEnd, pieceAt + 1, domainEnd);
    if (pieceAt == shape.firstAt && shape.dotAfterAt < domainEnd)
        parts.domainpartFirstDot = shape.dotAfterAt - pieceAt - 1;
    return parts;
}

// The labels, the suffix and the domain, from the domain part as it now stands: `domainpart`
// holds what the state's domain part holds, as the token's own text when the token just set
// it. `firstDot` is the position of its first "." when the caller knows it. Returns the
// domain when it is a piece of `domainpart`.
template<typename Unit>
[[gnu::always_inline]] inline std::optional<Text<Unit>> deriveDomain(
    Text<Unit> domainpart, std::size_t firstDot, scanstate &state, Holding holding)
{
    // A "." the caller found lies in the domain part, which is then not empty.
    if (firstDot == notFound) {
        // An empty domain part has no labels: suffix and domain keep their values.
        if (domainpart.empty())
            return std::nullopt;
        firstDot = findUnit(domainpart, dot);
        // One label: the suffix keeps its value. The domain part is never unknown here: an
        // unknown value is the empty one a scan starts with, which has no labels.
        if (firstDot == notFound) {
            setDomainJoined(state, domainpart);
            return std::nullopt;
        }
    }
    assert(firstDot < domainpart.size() && domainpart[firstDot] == dot);
    // The second label runs to the next "." or the end; only its first three units count.
    std::size_t suffixEnd = firstDot + 1;
    while (suffixEnd < domainpart.size() && suffixEnd - firstDot <= suffixLength
        && domainpart[suffixEnd] != dot)
        ++suffixEnd;
    setValue(
        state.suffix, state.unknown.suffix, slice(domainpart, firstDot + 1, suffixEnd), holding);
    // The first label, its "." and the suffix follow one another in the domain part.
    const Text<Unit> domain = slice(domainpart, 0, suffixEnd);
    setDomain(state, domain, holding);
    return domain;
}

// The same when the token left the domain part as it was. The values taken from it are
// copies: the domain part may change while they are still wanted.
void deriveKeptDomain(scanstate &state)
{
    state.domainpart.visit(
        [&state](auto domainpart) { deriveDomain(domainpart, notFound, state, Holding::Copy); });
}

// Applies the rules to a candidate: sets the working values and returns the address when the
// token holds it as it is written (the user part, the "@" and the domain one after another),
// as most tokens do, so that it can be appended in one piece.
template<typename Unit>
[[gnu::always_inline]] inline std::optional<Text<Unit>> reduce(
    const TokenShape<Unit> &shape, scanstate &state, Holding holding)
{
    const TokenParts<Unit> parts = shape.mailto ? mailtoParts(shape) : plainParts(shape);
    if (parts.userpart)
        setValue(state.userpart, state.unknown.userpart, *parts.userpart, holding);
    if (!parts.domainpart) {
        deriveKeptDomain(state);
        return std::nullopt;
    }
    setValue(state.domainpart, state.unknown.domainpart, *parts.domainpart, holding);
    const std::optional<Text<Unit>> domain
        = deriveDomain(*parts.domainpart, parts.domainpartFirstDot, state, holding);
    if (!parts.userpart || !domain
        || parts.userpart->data() + parts.userpart->size() + 1 != domain->data())
        return std::nullopt;
    return Text<Unit>(parts.userpart->data(),
        std::size_t(domain->data() + domain->size() - parts.userpart->data()));
}

// --- Scanning lines ---------------------------------------------------------------------------

// Where the rules of one scan write: its working values, the collected text and the separator
// written after each address, and how values taken from a line are held.
struct RuleOutput
{
    scanstate &state;
    EncodedText &found;
    std::string_view separator;
    Holding holding;
};

// Reduces one candidate and appends its address and the separator.
template<typename Unit>
[[gnu::always_inline]] inline void takeCandidate(
    const TokenShape<Unit> &shape, const RuleOutput &out)
{
    if (const std::optional<Text<Unit>> address = reduce(shape, out.state, out.holding)) {
        if constexpr (sizeof(Unit) == 1) {
            out.found.append({ *address, out.separator });
        } else {
            out.found.append(*address);
            out.found.append(out.separator);
        }
        return;
    }
    out.found.append(out.state.userpart);
    out.found.append(std::string_view("@"));
    out.found.append(out.state.domain);
    out.found.append(out.separator);
}

// Takes the token if it is a candidate; returns whether it was. `firstAt` is the position of
// its first "@" when the caller knows it.
template<typename Unit>
bool takeToken(Text<Unit> token, const RuleOutput &out, std::size_t firstAt = notFound)
{
    const std::optional<Candidate<Unit>> candidate = candidateIn(token, firstAt);
    if (!candidate)
        return false;
    takeCandidate(shapeOf(*candidate), out);
    return true;
}

// Occurrences of a one-unit split text cannot overlap, so the token around an "@" runs from
// the split unit before it to the one after it, and tokens without an "@" need not be cut out
// at all.
template<typename Unit>
std::ptrdiff_t scanAroundEachAt(Text<Unit> text, char16_t splitUnit, const RuleOutput &out)
{
    std::ptrdiff_t count = 0;
    std::size_t tokenStart = 0; // the start of the first token not yet looked at
    for (;;) {
        const std::size_t atPosition = findUnit(text, at, tokenStart);
        if (atPosition == notFound)
            return count;
        const std::size_t splitBefore = findUnitBackward(text, splitUnit, tokenStart, atPosition);
        if (splitBefore != notFound)
            tokenStart = splitBefore + 1;
        const std::size_t tokenEnd
            = std::min(findUnit(text, splitUnit, atPosition + 1), text.size());
        if (takeToken(slice(text, tokenStart, tokenEnd), out, atPosition - tokenStart))
            ++count;
        if (tokenEnd == text.size())
            return count;
        tokenStart = tokenEnd + 1;
    }
}

// The general split, for split texts of any length: occurrences are found from the start of
// the text on and never overlap.
template<typename Unit>
std::ptrdiff_t scanEveryToken(Text<Unit> text, const SplitTextSearch &split, const RuleOutput &out)
{
    std::ptrdiff_t count = 0;
    if (split.text().empty())
        return takeToken(text, out) ? 1 : 0;
    const std::size_t length = split.text().size();
    std::size_t start = 0;
    for (std::size_t position = split.findIn(text, start); position != notFound;
         position = split.findIn(text, start)) {
        count += takeToken(slice(text, start, position), out) ? 1 : 0;
        start = position + length;
    }
    count += takeToken(slice(text, start, text.size()), out) ? 1 : 0;
    return count;
}

// Every candidate holds an "@" with a "." after it, so a split text of either one character
// leaves no token a candidate.
bool splitTextLeavesNoCandidate(std::u16string_view splitText)
{
    return splitText.size() == 1 && (splitText.front() == at || splitText.front() == dot);
}

// The rules for any text and split text; ASCII lines cut around each "@" take the path below.
template<typename Unit>
std::ptrdiff_t scanText(Text<Unit> line, const SplitTextSearch &split, const RuleOutput &out)
{
    const std::u16string_view splitText = split.text();
    if (splitTextLeavesNoCandidate(splitText))
        return 0;
    const Text<Unit> text = trimmed(line);
    if (splitText.size() == 1)
        return scanAroundEachAt(text, splitText.front(), out);
    // Every candidate holds an "@", so a line without one has nothing to cut into tokens.
    if (findUnit(text, at) == notFound)
        return 0;
    return scanEveryToken(text, split, out);
}

// --- The ASCII path ---------------------------------------------------------------------------

// An ASCII line cut at a one-byte split text, which is nearly every line of a scan, finds the
// shape of each token around an "@" in one pass over its bytes, from bit masks of sixteen
// bytes at a time (findTokenShape()), where shapeOf() searches the token once for each
// position. The same rules then take the values from that shape.

// The bits of a 16-bit mask at positions from `first` on; `first` may lie outside [0, 16).
unsigned bitsFrom(std::ptrdiff_t first)
{
    if (first <= 0)
        return 0xffff;
    if (first >= vectorsearch::tokenBlockSize)
        return 0;
    return (0xffffu << first) & 0xffff;
}

// What findTokenShape() found.
enum class ShapeFound {
    Whole, // every position, from the bit masks
    EndOnly, // a long token: its end alone
    NoCandidateLeft, // a long token with no "." after its "@" in the rest of the line
};

// Fills in the shape of the token that starts at `shape.start` of the line and holds its first
// "@" at `shape.firstAt`, in one pass over its bytes from its start to its end. For a token longer
// than the pass is meant for, it finds only the end: searching such a token once for each
// position costs less per byte than classifying all of its blocks.
//
// Every candidate holds a "." after its "@", so when no "." follows a long token's "@" in the
// rest of the line, neither that token nor any later one of the line is a candidate, and its
// end is not needed. The "." is looked for first, and the end only up to it: a long token
// without a "." (a run of letters over megabytes) is searched once instead of twice. That "."
// lies in the token or after it, never at its end: the split byte is no "." (nor "@"). It is
// looked for through `nextDot`, the line's one search for it, since it may lie many tokens
// further on: each long token of a line searching from its own "@" would look at the rest of
// the line once per token.
ShapeFound findTokenShape(const vectorsearch::TokenBytesToFind &wanted,
    ForwardSearch<char> &nextDot, TokenShape<char> &shape)
{
    const vectorsearch::ByteToFind &splitByte = wanted.splitByte;
    assert(splitByte.byte != dot && splitByte.byte != at);
    constexpr std::size_t blockSize = vectorsearch::tokenBlockSize;
    constexpr std::size_t longestShaped = 8 * blockSize;
    const Text<char> line = shape.text;
    const char *const begin = line.data();
    const char *const end = begin + line.size();
    for (std::size_t block = shape.start; block - shape.start < longestShaped; block += blockSize) {
        const vectorsearch::TokenBytes bytes
            = vectorsearch::classifyTokenBytes(begin, begin + block, end, wanted);
        searchsteps::add(blockSize);
        // x & -x keeps the lowest set bit of x; one less is every bit below it, the bytes of
        // the block that are still in the token.
        const unsigned inToken
            = bytes.splitByte ? (bytes.splitByte & (0u - bytes.splitByte)) - 1 : 0xffff;
        const unsigned afterFirstAt
            = inToken & bitsFrom(std::ptrdiff_t(shape.firstAt + 1) - std::ptrdiff_t(block));
        if (const unsigned ats = bytes.at & afterFirstAt; ats && shape.secondAt == notFound)
            shape.secondAt = block + unsigned(__builtin_ctz(ats));
        if (const unsigned dots = bytes.dot & afterFirstAt; dots && shape.dotAfterAt == notFound)
            shape.dotAfterAt = block + unsigned(__builtin_ctz(dots));
        // x & (x - 1) clears the lowest set bit: each colon of the token in turn.
        for (unsigned colons = bytes.colon & inToken; colons; colons &= colons - 1) {
            const std::size_t colonAt = block + unsigned(__builtin_ctz(colons));
            if (shape.firstColon == notFound)
                shape.firstColon = colonAt;
            else if (shape.secondColon == notFound)
                shape.secondColon = colonAt;
            shape.mailto = shape.mailto || endsMailto(line, shape.start, colonAt);
        }
        if (bytes.splitByte) {
            shape.end = block + unsigned(__builtin_ctz(bytes.splitByte));
            return ShapeFound::Whole;
        }
    }
    // The blocks looked at end here, inside the token; the bytes between its start and its
    // first "@" hold no split byte.
    const std::size_t looked = shape.start + longestShaped;
    std::size_t endFrom = looked;
    if (shape.dotAfterAt == notFound) {
        const std::size_t dotAt = nextDot.from(std::max(looked, shape.firstAt + 1));
        if (dotAt == notFound)
            return ShapeFound::NoCandidateLeft;
        // The token ends at a split byte before the ".", or runs past it.
        const std::size_t endBeforeDot = findUnit(slice(line, 0, dotAt), splitByte.byte, looked);
        if (endBeforeDot != notFound) {
            shape.end = endBeforeDot;
            return ShapeFound::EndOnly;
        }
        endFrom = dotAt + 1;
    }
    shape.end = std::min(findUnit(line, splitByte.byte, endFrom), line.size());
    return ShapeFound::EndOnly;
}

// Forced inline into AsciiLineScanner::scan(), its one caller: a call per line cost measurably
// on text dense in addresses.
[[gnu::always_inline]] inline std::ptrdiff_t scanAsciiAroundEachAt(Text<char> line,
    const vectorsearch::TokenBytesToFind &wanted, std::size_t firstAt, const RuleOutput &out)
{
    std::ptrdiff_t count = 0;
    ForwardSearch<char> nextDot(line, dot);
    std::size_t tokenStart = 0; // the start of the first token not yet looked at
    while (tokenStart <= line.size()) {
        TokenShape<char> shape { line, 0, 0, notFound };
        shape.firstAt
            = tokenStart == 0 && firstAt != notFound ? firstAt : findUnit(line, at, tokenStart);
        if (shape.firstAt == notFound)
            break;
        const char *splitBefore = vectorsearch::findByteBackward(
            line.data() + tokenStart, line.data() + shape.firstAt, line.data(), wanted.splitByte);
        shape.start = splitBefore ? std::size_t(splitBefore - line.data()) + 1 : tokenStart;
        searchsteps::add(shape.firstAt - (shape.start - (splitBefore ? 1 : 0)));
        const ShapeFound found = findTokenShape(wanted, nextDot, shape);
        if (found == ShapeFound::NoCandidateLeft)
            break;
        tokenStart = shape.end + 1;
        if (found == ShapeFound::EndOnly) {
            if (takeToken(slice(line, shape.start, shape.end), out, shape.firstAt - shape.start))
                ++count;
            continue;
        }
        if (shape.dotAfterAt == notFound) {
            // No candidate, and neither is any token before the one that holds the next ".",
            // since they hold no "." at all: the scan goes on from that token at once, rather than
            // shaping each of them (a line of "@ @ @" and one "." at its end).
            const std::size_t dotAt = nextDot.from(tokenStart);
            if (dotAt == notFound)
                break;
            const char *splitBeforeDot = vectorsearch::findByteBackward(
                line.data() + tokenStart, line.data() + dotAt, line.data(), wanted.splitByte);
            const std::size_t dotTokenStart
                = splitBeforeDot ? std::size_t(splitBeforeDot - line.data()) + 1 : tokenStart;
            searchsteps::add(dotAt - (splitBeforeDot ? dotTokenStart - 1 : tokenStart));
            tokenStart = dotTokenStart;
            continue;
        }
        // Trimmed: spaces are none of the bytes whose positions the shape holds.
        while (line[shape.start] == ' ')
            ++shape.start;
        while (line[shape.end - 1] == ' ')
            --shape.end;
        takeCandidate(shape, out);
        ++count;
    }
    return count;
}

// What scanAsciiAroundEachAt() looks for in the blocks of a line: the byte that ASCII lines are
// cut at, when the split text is one ASCII byte that leaves candidates, and the three bytes a
// token's shape is made of; nothing otherwise. A split text beyond ASCII is never in an ASCII
// line, and the general path finds none.
std::optional<vectorsearch::TokenBytesToFind> tokenBytesOf(std::u16string_view splitText)
{
    if (splitText.size() != 1 || splitText.front() >= 0x80 || splitTextLeavesNoCandidate(splitText))
        return std::nullopt;
    return vectorsearch::TokenBytesToFind { vectorsearch::ByteToFind(char(splitText.front())),
        vectorsearch::ByteToFind(char(at)), vectorsearch::ByteToFind(char(dot)),
        vectorsearch::ByteToFind(char(colon)) };
}

} // namespace

SplitTextSearch::SplitTextSearch(std::u16string_view splitText)
    : m_text(splitText)
    , m_fallback(splitText.size() + 1, 0)
{
    // fallback[k + 1] extends the longest border of the first k units by the next unit where it
    // can, and otherwise tries the next shorter border, as the search itself does.
    for (std::size_t k = 1; k < m_text.size(); ++k) {
        std::size_t border = m_fallback[k];
        while (border > 0 && m_text[k] != m_text[border])
            border = m_fallback[border];
        m_fallback[k + 1] = m_text[k] == m_text[border] ? border + 1 : 0;
    }
}

template<typename Unit>
std::size_t SplitTextSearch::find(std::basic_string_view<Unit> line, std::size_t from) const
{
    assert(!m_text.empty());
    const std::size_t length = m_text.size();
    std::size_t matched = 0; // the units of the split text that end just before `position`
    std::size_t position = from;
    std::size_t compared = 0;
    while (position < line.size()) {
        if (matched == 0) {
            position = findUnit(line, m_text.front(), position);
            if (position == notFound)
                break;
        }
        ++compared;
        if (char16_t(std::make_unsigned_t<Unit>(line[position])) == m_text[matched]) {
            ++position;
            if (++matched == length) {
                searchsteps::add(compared);
                return position - length;
            }
        } else if (matched > 0) {
            matched = m_fallback[matched];
        } else {
            ++position;
        }
    }
    searchsteps::add(compared);
    return notFound;
}

std::size_t SplitTextSearch::findIn(std::u16string_view line, std::size_t from) const
{
    return find(line, from);
}

std::size_t SplitTextSearch::findIn(std::string_view line, std::size_t from) const
{
    return find(line, from);
}

PreparedSettings::PreparedSettings(const ScanSettings &settings)
    : m_splitText(settings.splitText)
    , m_separator(encodeText(settings.writtenSeparator()))
    , m_addressForm(settings.addressForm)
{
}

std::optional<char> PreparedSettings::byteToCutLinesAfter() const
{
    if (m_addressForm == AddressForm::Whole)
        return ' ';
    if (splitText().size() != 1)
        return std::nullopt;
    const char16_t unit = splitText().front();
    if (unit == 0 || unit >= 0x80 || unit == u'@' || unit == u'\r' || unit == u'\n')
        return std::nullopt;
    return char(unit);
}

bool isCandidate(std::u16string_view token)
{
    return candidateIn(token).has_value();
}

ReducedAddress reducetoken(std::u16string_view token, scanstate &state)
{
    // Only candidates are reduced; anything else leaves the working values alone.
    if (const auto candidate = candidateIn(token))
        reduce(shapeOf(*candidate), state, Holding::Copy);
    return { state.userpart, state.domain };
}

std::ptrdiff_t scanline(std::u16string_view line, const PreparedSettings &settings,
    scanstate &state, EncodedText &found)
{
    return scanText(
        line, settings.splitTextSearch(), { state, found, settings.separator(), Holding::Copy });
}

std::ptrdiff_t scanAsciiLine(std::string_view asciiLine, const PreparedSettings &settings,
    scanstate &state, EncodedText &found, std::ptrdiff_t firstAt)
{
    const std::ptrdiff_t count = AsciiLineScanner(settings, state, found).scan(asciiLine, firstAt);
    state.keepLentValues();
    return count;
}

AsciiLineScanner::AsciiLineScanner(
    const PreparedSettings &settings, scanstate &state, EncodedText &found)
    : m_settings(settings)
    , m_tokenBytes(tokenBytesOf(settings.splitText()))
    , m_state(state)
    , m_found(found)
{
}

std::ptrdiff_t AsciiLineScanner::scan(std::string_view asciiLine, std::ptrdiff_t firstAt)
{
    assert(isAscii(asciiLine));
    assert(firstAt == -1 || std::size_t(firstAt) == asciiLine.find('@'));
    const RuleOutput out { m_state, m_found, m_settings.separator(), Holding::Lend };
    // This path trims every token it takes, which trims the line's first and last token as
    // well, so the line itself is taken as it stands.
    if (m_tokenBytes)
        return scanAsciiAroundEachAt(
            asciiLine, *m_tokenBytes, firstAt < 0 ? notFound : std::size_t(firstAt), out);
    return scanText(asciiLine, m_settings.splitTextSearch(), out);
}
