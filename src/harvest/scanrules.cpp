#include "scanrules.h"

#include "vectorsearch.h"

#include <algorithm>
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

Text<char16_t> textOf(QStringView view)
{
    return { view.utf16(), std::size_t(view.size()) };
}

Text<char> textOf(QByteArrayView view)
{
    return { view.data(), std::size_t(view.size()) };
}

constexpr std::size_t notFound = std::size_t(-1);

// The searches below run several times for every token around an "@". Bytes are searched with
// glibc's memchr and memrchr, which are fast on short and long texts alike; 16-bit text with
// the vector searches.
template<typename Unit>
Q_ALWAYS_INLINE std::size_t findUnit(Text<Unit> text, char16_t wanted, std::size_t from = 0)
{
    if (from >= text.size())
        return notFound;
    if constexpr (sizeof(Unit) == 1) {
        if (wanted > 0xff)
            return notFound;
        const void *hit = std::memchr(text.data() + from, wanted, text.size() - from);
        return hit ? std::size_t(static_cast<const char *>(hit) - text.data()) : notFound;
    } else {
        const char16_t *hit
            = vectorsearch::findUnit(text.data() + from, text.data() + text.size(), wanted);
        return hit ? std::size_t(hit - text.data()) : notFound;
    }
}

// The position of the last `wanted` in [from, before).
template<typename Unit>
Q_ALWAYS_INLINE std::size_t findUnitBackward(
    Text<Unit> text, char16_t wanted, std::size_t from, std::size_t before)
{
    if constexpr (sizeof(Unit) == 1) {
        if (wanted > 0xff)
            return notFound;
        const void *hit = ::memrchr(text.data() + from, wanted, before - from);
        return hit ? std::size_t(static_cast<const char *>(hit) - text.data()) : notFound;
    } else {
        const char16_t *hit
            = vectorsearch::findUnitBackward(text.data() + from, text.data() + before, wanted);
        return hit ? std::size_t(hit - text.data()) : notFound;
    }
}

// Each rule step that sets a working value also marks it as known (see scanstate::unknown).
template<typename Unit> void setUserpart(scanstate &state, Text<Unit> value)
{
    state.userpart.assign(value);
    state.unknown.userpart = false;
}

template<typename Unit> void setDomainpart(scanstate &state, Text<Unit> value)
{
    state.domainpart.assign(value);
    state.unknown.domainpart = false;
}

template<typename Unit> void setSuffix(scanstate &state, Text<Unit> value)
{
    state.suffix.assign(value);
    state.unknown.suffix = false;
}

// The domain is the first label, "." and the suffix, so it is known when the suffix is.
template<typename Unit> void setDomain(scanstate &state, Text<Unit> firstLabel)
{
    state.domain.assignJoined(firstLabel, '.', state.suffix);
    state.unknown.domain = state.unknown.suffix;
}

template<typename Unit> Text<Unit> trimmed(Text<Unit> text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] == space)
        ++begin;
    while (end > begin && text[end - 1] == space)
        --end;
    return text.substr(begin, end - begin);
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

// The pieces of a split that the rules use. Splitting an empty text gives no pieces at all;
// otherwise the first piece runs up to the first separator (or is the whole text), and the
// second, when there is a separator, runs from it to the next one or to the end.
template<typename Unit> std::optional<Text<Unit>> firstPiece(Text<Unit> text, char16_t separator)
{
    if (text.empty())
        return std::nullopt;
    return text.substr(0, findUnit(text, separator));
}

template<typename Unit> std::optional<Text<Unit>> secondPiece(Text<Unit> text, char16_t separator)
{
    const std::size_t first = findUnit(text, separator);
    if (first == notFound)
        return std::nullopt;
    const Text<Unit> rest = text.substr(first + 1);
    return rest.substr(0, findUnit(rest, separator));
}

// Whether the token holds "mailto:". Looks only where a colon is, which most tokens lack.
template<typename Unit> bool containsMailto(Text<Unit> token)
{
    static constexpr char16_t mailto[] = u"mailto:";
    constexpr std::size_t length = std::size(mailto) - 1;
    for (std::size_t colonAt = findUnit(token, colon, length - 1); colonAt != notFound;
         colonAt = findUnit(token, colon, colonAt + 1)) {
        if (std::equal(mailto, mailto + length, token.data() + colonAt + 1 - length))
            return true;
    }
    return false;
}

// Takes the suffix and the domain from `domainpart`, which holds what the state's domain part
// now holds, as the token's own text when it was just taken from the token. `firstDot` is the
// position of its first "." when the caller knows it.
template<typename Unit>
void deriveDomain(Text<Unit> domainpart, scanstate &state, std::size_t firstDot = notFound)
{
    // An empty domain part has no labels: suffix and domain keep their values.
    if (domainpart.empty())
        return;
    if (firstDot == notFound)
        firstDot = findUnit(domainpart, dot);
    if (firstDot != notFound) {
        // The second label runs to the next "." or the end; only its first three units count.
        const Text<Unit> secondLabel = domainpart.substr(firstDot + 1, suffixLength);
        std::size_t length = 0;
        while (length < secondLabel.size() && secondLabel[length] != dot)
            ++length;
        setSuffix(state, secondLabel.substr(0, length));
    }
    // The domain part is never unknown here: an unknown value is the empty one a scan starts
    // with, which has no labels. The suffix may be an unknown one that this token kept.
    setDomain(state, domainpart.substr(0, firstDot));
}

// The same when the token left the domain part as it was.
void deriveKeptDomain(scanstate &state)
{
    state.domainpart.visit([&state](auto domainpart) { deriveDomain(domainpart, state); });
}

// A token that holds "mailto:" takes its parts from the text after its first colon. A part
// that is missing there keeps the value an earlier token left.
template<typename Unit> void reduceMailto(Text<Unit> token, scanstate &state)
{
    const std::optional<Text<Unit>> colonPiece = secondPiece(token, colon);
    if (!colonPiece)
        return deriveKeptDomain(state);
    if (const auto user = firstPiece(*colonPiece, at))
        setUserpart(state, *user);
    if (const auto domainpart = secondPiece(*colonPiece, at)) {
        setDomainpart(state, *domainpart);
        return deriveDomain(*domainpart, state);
    }
    deriveKeptDomain(state);
}

// The domain part is the token's tail as long as the text between its first and second "@",
// which is the text after the "@" only when the token holds just one.
template<typename Unit> void reducePlain(const Candidate<Unit> &candidate, scanstate &state)
{
    const Text<Unit> token = candidate.token;
    const std::size_t secondAt = findUnit(token, at, candidate.firstAt + 1);
    const std::size_t length = std::min(secondAt, token.size()) - candidate.firstAt - 1;
    const Text<Unit> domainpart = token.substr(token.size() - length);
    setDomainpart(state, domainpart);
    setUserpart(state, token.substr(0, candidate.firstAt));
    // With one "@", the domain part starts right after it, and its first "." is the one the
    // candidate test found.
    const std::size_t firstDot
        = secondAt == notFound ? candidate.dotAfterAt - candidate.firstAt - 1 : notFound;
    deriveDomain(domainpart, state, firstDot);
}

template<typename Unit> ReducedAddress reduce(const Candidate<Unit> &candidate, scanstate &state)
{
    if (containsMailto(candidate.token))
        reduceMailto(candidate.token, state);
    else
        reducePlain(candidate, state);
    return { state.userpart, state.domain };
}

// Appends the address and the terminator for one candidate token.
template<typename Unit>
void takeCandidate(const Candidate<Unit> &candidate, QByteArrayView terminator, scanstate &state,
    EncodedText &found)
{
    const ReducedAddress address = reduce(candidate, state);
    found.append(address.userpart);
    found.append(std::string_view("@"));
    found.append(address.domain);
    found.append(terminator);
}

// Occurrences of a one-unit delimiter cannot overlap, so the token around an "@" runs from the
// delimiter before it to the delimiter after it, and tokens without an "@" need not be cut out
// at all.
template<typename Unit>
qsizetype scanAroundEachAt(Text<Unit> text, char16_t delimiter, QByteArrayView terminator,
    scanstate &state, EncodedText &found)
{
    qsizetype count = 0;
    std::size_t tokenStart = 0; // the start of the first token not yet looked at
    for (;;) {
        const std::size_t atPosition = findUnit(text, at, tokenStart);
        if (atPosition == notFound)
            return count;
        const std::size_t delimiterBefore
            = findUnitBackward(text, delimiter, tokenStart, atPosition);
        if (delimiterBefore != notFound)
            tokenStart = delimiterBefore + 1;
        const std::size_t tokenEnd
            = std::min(findUnit(text, delimiter, atPosition + 1), text.size());
        const Text<Unit> token = text.substr(tokenStart, tokenEnd - tokenStart);
        if (const auto candidate = candidateIn(token, atPosition - tokenStart)) {
            takeCandidate(*candidate, terminator, state, found);
            ++count;
        }
        if (tokenEnd == text.size())
            return count;
        tokenStart = tokenEnd + 1;
    }
}

// The fast path for bytes: an ASCII line cut at a one-byte delimiter, which is nearly every
// line of a scan. It gives what scanAroundEachAt() gives, in fewer steps:
//
// - One pass over each token around an "@" (findTokenShape()) finds its end and the positions
//   that the rules ask for, from bit masks of sixteen bytes at a time, where the rules above
//   search the token once for each of them.
// - Most candidates set all four working values from the token itself: the plain rule with
//   one "@", and the mailto rule whose colon piece holds that "@" and a "." after it. Their
//   address is written straight from the token's bytes, and their values are kept as views of
//   the line (`LineValues`), copied to the state only once: when a token that needs the
//   state's values comes, or when the line ends, or with AsciiLineScanner later still.
// - Every other candidate takes the rules above, after those views have been copied.

// Where a token around an "@" lies and where its pieces start, as offsets in the line. A
// position that the token does not hold is notFound.
struct TokenShape
{
    std::size_t start; // the first byte after the delimiter before the "@", or 0
    std::size_t end; // the delimiter after the "@", or the end of the line
    std::size_t firstAt;
    std::size_t secondAt = notFound; // the first "@" after firstAt
    std::size_t dotAfterAt = notFound; // the first "." after firstAt
    std::size_t firstColon = notFound;
    std::size_t secondColon = notFound;
    bool mailto = false; // whether the token holds "mailto:"
};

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
    Whole, // every position of the shape, from the bit masks
    EndOnly, // a long token: its end alone
    NoCandidateLeft, // a long token with no "." after its "@" in the rest of the line
};

// Fills in the shape of the token that starts at `shape.start` and holds its first "@" at
// `shape.firstAt`, in one pass over its bytes from its start to its end. For a token longer
// than the pass is meant for, it finds only the end: searching such a token once for each
// position costs less per byte than classifying all of its blocks.
//
// Every candidate holds a "." after its "@", so when no "." follows a long token's "@" in the
// rest of the line, neither that token nor any later one of the line is a candidate, and its
// end is not needed. The "." is looked for first, and the end only up to it: a long token
// without a "." (a run of letters over megabytes) is searched once instead of twice.
ShapeFound findTokenShape(
    Text<char> line, const vectorsearch::ByteToFind &delimiter, TokenShape &shape)
{
    constexpr std::size_t blockSize = vectorsearch::tokenBlockSize;
    constexpr std::size_t longestShaped = 8 * blockSize;
    static constexpr char mailto[] = "mailto:";
    constexpr std::size_t mailtoLength = std::size(mailto) - 1;
    const char *const begin = line.data();
    const char *const end = begin + line.size();
    for (std::size_t block = shape.start; block - shape.start < longestShaped; block += blockSize) {
        const vectorsearch::TokenBytes bytes
            = vectorsearch::classifyTokenBytes(begin, begin + block, end, delimiter);
        // x & -x keeps the lowest set bit of x; one less is every bit below it, the bytes of
        // the block that are still in the token.
        const unsigned inToken
            = bytes.delimiter ? (bytes.delimiter & (0u - bytes.delimiter)) - 1 : 0xffff;
        const unsigned afterFirstAt
            = inToken & bitsFrom(std::ptrdiff_t(shape.firstAt + 1) - std::ptrdiff_t(block));
        if (const unsigned ats = bytes.at & afterFirstAt; ats && shape.secondAt == notFound)
            shape.secondAt = block + unsigned(__builtin_ctz(ats));
        if (const unsigned dots = bytes.dot & afterFirstAt; dots && shape.dotAfterAt == notFound)
            shape.dotAfterAt = block + unsigned(__builtin_ctz(dots));
        // x & (x - 1) clears the lowest set bit: each colon of the token in turn.
        for (unsigned colons = bytes.colon & inToken; colons; colons &= colons - 1) {
            const std::size_t colon = block + unsigned(__builtin_ctz(colons));
            if (shape.firstColon == notFound)
                shape.firstColon = colon;
            else if (shape.secondColon == notFound)
                shape.secondColon = colon;
            shape.mailto = shape.mailto
                || (colon + 1 - shape.start >= mailtoLength
                    && std::equal(
                        mailto, mailto + mailtoLength - 1, line.data() + colon + 1 - mailtoLength));
        }
        if (bytes.delimiter) {
            shape.end = block + unsigned(__builtin_ctz(bytes.delimiter));
            return ShapeFound::Whole;
        }
    }
    // The blocks looked at end here, inside the token; the bytes between its start and its
    // first "@" hold no delimiter.
    const std::size_t looked = shape.start + longestShaped;
    std::size_t endFrom = looked;
    if (shape.dotAfterAt == notFound) {
        const std::size_t dotAt = findUnit(line, dot, std::max(looked, shape.firstAt + 1));
        if (dotAt == notFound)
            return ShapeFound::NoCandidateLeft;
        // The token ends at a delimiter before the ".", or runs past it.
        const std::size_t endBeforeDot
            = findUnit(Text<char>(line.data(), dotAt), delimiter.byte, looked);
        if (endBeforeDot != notFound) {
            shape.end = endBeforeDot;
            return ShapeFound::EndOnly;
        }
        endFrom = dotAt + 1;
    }
    shape.end = std::min(findUnit(line, delimiter.byte, endFrom), line.size());
    return ShapeFound::EndOnly;
}

// The working values that a token set from its own bytes are views of the line (`LineValues`).
// The functions below run once for every token and are forced inline: out of line, gcc passes
// their results through memory, which cost 7% of the dense corpus's instructions.
//
// Such a token holds its address as it is written: the user part, the "@" and the domain (the
// first label, its "." and the suffix) follow one another in it. So the address is one slice
// of the line, and so is the domain.
Q_ALWAYS_INLINE Text<char> addressOf(const LineValues &values)
{
    return { values.userpart.data(),
        std::size_t(values.domain.data() + values.domain.size() - values.userpart.data()) };
}

// Copies the values held as views of the lines, if any, to the state, and lets them go.
Q_ALWAYS_INLINE void keepPendingValues(std::optional<LineValues> &pending, scanstate &state)
{
    if (!pending)
        return;
    setUserpart(state, pending->userpart);
    setDomainpart(state, pending->domainpart);
    setSuffix(state, pending->suffix);
    state.domain.assign(pending->domain);
    state.unknown.domain = false;
    pending.reset();
}

// Where the values lie in the line of a candidate whose own bytes set all four: its user part
// runs from `userStart` to the "@" before `domainStart`, its domain part is
// [domainStart, domainEnd), and `dot`, its first ".", starts the suffix.
struct ValueBounds
{
    std::size_t userStart;
    std::size_t domainStart;
    std::size_t domainEnd;
    std::size_t dot;
};

// The bounds of the values of a candidate whose domain part is [domainStart, domainEnd) of the
// line and whose first "." after its "@" is `dot`, when that dot lies in the domain part: then
// the rules take the suffix and the domain from the token, and nothing from the state.
Q_ALWAYS_INLINE std::optional<ValueBounds> boundsInToken(
    std::size_t userStart, std::size_t domainStart, std::size_t domainEnd, std::size_t dot)
{
    if (dot >= domainEnd)
        return std::nullopt;
    return ValueBounds { userStart, domainStart, domainEnd, dot };
}

// The bounds of the values of a candidate token (trimmed to [start, end)) when its own bytes
// set all four.
Q_ALWAYS_INLINE std::optional<ValueBounds> simpleValueBounds(
    const TokenShape &shape, std::size_t start, std::size_t end)
{
    if (!shape.mailto) {
        // The plain rule with one "@": the domain part is everything after it.
        if (shape.secondAt != notFound)
            return std::nullopt;
        return boundsInToken(start, shape.firstAt + 1, end, shape.dotAfterAt);
    }
    // The mailto rule, when the colon piece (from the first colon to the next one or to the
    // end) holds the token's first "@": the user part runs from the colon to it, the domain
    // part from it to the next "@" or the end of the colon piece.
    const std::size_t pieceEnd = std::min(shape.secondColon, end);
    if (shape.firstColon > shape.firstAt || pieceEnd < shape.firstAt)
        return std::nullopt;
    return boundsInToken(shape.firstColon + 1, shape.firstAt + 1,
        std::min(shape.secondAt, pieceEnd), shape.dotAfterAt);
}

// Sets `values` to the views of the line that `bounds` give, one field at a time. Built
// whole and then copied, the values went through the stack: gcc stored each view as two
// 8-byte words and loaded them back as 16-byte blocks for the copy, which the processor
// cannot forward from its store buffer, and every address waited for the stores to reach the
// cache.
Q_ALWAYS_INLINE void setValues(Text<char> line, const ValueBounds &bounds, LineValues &values)
{
    const std::size_t dot = bounds.dot;
    std::size_t suffixEnd = dot + 1;
    while (
        suffixEnd < bounds.domainEnd && suffixEnd - dot <= suffixLength && line[suffixEnd] != '.')
        ++suffixEnd;
    // The positions all lie in the line, so the views are made without substr()'s checks,
    // which cost 3% of the instructions on dense text.
    const auto slice = [&line](std::size_t begin, std::size_t end) {
        return Text<char>(line.data() + begin, end - begin);
    };
    values.userpart = slice(bounds.userStart, bounds.domainStart - 1);
    values.domainpart = slice(bounds.domainStart, bounds.domainEnd);
    values.suffix = slice(dot + 1, suffixEnd);
    values.domain = slice(bounds.domainStart, suffixEnd);
}

// `pending` holds values not yet copied to the state, from this line or an earlier one.
// Forced inline into AsciiLineScanner::scan(), its one caller: a call per line cost 2% of the
// instructions on dense text.
Q_ALWAYS_INLINE qsizetype scanAsciiAroundEachAt(Text<char> line,
    const vectorsearch::ByteToFind &delimiter, QByteArrayView terminator, scanstate &state,
    EncodedText &found, std::size_t firstAt, std::optional<LineValues> &pending)
{
    const std::string_view terminatorBytes(terminator.data(), std::size_t(terminator.size()));
    qsizetype count = 0;
    std::size_t tokenStart = 0; // the start of the first token not yet looked at
    while (tokenStart <= line.size()) {
        TokenShape shape;
        shape.firstAt
            = tokenStart == 0 && firstAt != notFound ? firstAt : findUnit(line, at, tokenStart);
        if (shape.firstAt == notFound)
            break;
        const char *delimiterBefore = vectorsearch::findByteBackward(
            line.data() + tokenStart, line.data() + shape.firstAt, line.data(), delimiter);
        shape.start = delimiterBefore ? std::size_t(delimiterBefore - line.data()) + 1 : tokenStart;
        const ShapeFound shapeFound = findTokenShape(line, delimiter, shape);
        if (shapeFound == ShapeFound::NoCandidateLeft)
            break;
        tokenStart = shape.end + 1;
        if (shapeFound == ShapeFound::Whole) {
            if (shape.dotAfterAt == notFound)
                continue; // no candidate
            std::size_t start = shape.start;
            std::size_t end = shape.end;
            while (line[start] == ' ')
                ++start;
            while (line[end - 1] == ' ')
                --end;
            if (const std::optional<ValueBounds> bounds = simpleValueBounds(shape, start, end)) {
                LineValues &values = pending ? *pending : pending.emplace();
                setValues(line, *bounds, values);
                found.append({ addressOf(values), terminatorBytes });
                // The state is as good as set: what it knows is said at once.
                state.unknown = scanstate::Unknown();
                ++count;
                continue;
            }
        }
        // Any other token takes the rules as written, from the values the state holds.
        const Text<char> token = line.substr(shape.start, shape.end - shape.start);
        if (const auto candidate = candidateIn(token, shape.firstAt - shape.start)) {
            keepPendingValues(pending, state);
            takeCandidate(*candidate, terminator, state, found);
            ++count;
        }
    }
    return count;
}

// The general split, for delimiters of any length: occurrences are found from the start of
// the text on and never overlap.
template<typename Unit>
qsizetype scanEveryToken(Text<Unit> text, QStringView delimiter, QByteArrayView terminator,
    scanstate &state, EncodedText &found)
{
    qsizetype count = 0;
    const auto takeToken = [&](Text<Unit> token) {
        if (const auto candidate = candidateIn(token)) {
            takeCandidate(*candidate, terminator, state, found);
            ++count;
        }
    };
    if (delimiter.isEmpty()) {
        takeToken(text);
        return count;
    }
    const auto delimiterAt = [&](std::size_t position) {
        return std::equal(delimiter.utf16(), delimiter.utf16() + delimiter.size(),
            text.data() + position,
            [](char16_t a, Unit b) { return a == char16_t(std::make_unsigned_t<Unit>(b)); });
    };
    const std::size_t length = std::size_t(delimiter.size());
    const char16_t first = delimiter.front().unicode();
    std::size_t start = 0;
    for (std::size_t position = findUnit(text, first); position != notFound;
         position = findUnit(text, first, position)) {
        if (position + length <= text.size() && delimiterAt(position)) {
            takeToken(text.substr(start, position - start));
            start = position + length;
            position = start;
        } else {
            ++position;
        }
    }
    takeToken(text.substr(start));
    return count;
}

// The byte that ASCII lines are cut at by scanAsciiAroundEachAt(), when the delimiter is one
// ASCII byte other than "@"; none otherwise. A delimiter beyond ASCII is never in an ASCII
// line, and the general path finds none; one that is "@" leaves no token an "@" to hold.
std::optional<vectorsearch::ByteToFind> byteCutAroundEachAt(QStringView delimiter)
{
    if (delimiter.size() != 1 || delimiter.front().unicode() >= 0x80 || delimiter.front() == at)
        return std::nullopt;
    return vectorsearch::ByteToFind(char(delimiter.front().unicode()));
}

// The rules for any text and delimiter; ASCII lines cut around each "@" take the path above.
template<typename Unit>
qsizetype scanText(
    Text<Unit> line, const PreparedSettings &settings, scanstate &state, EncodedText &found)
{
    const QStringView delimiter = settings.splitText();
    if (delimiter.size() == 1) {
        // Cut at every "@", no token can hold one.
        if (delimiter.front() == at)
            return 0;
        return scanAroundEachAt(
            trimmed(line), delimiter.front().unicode(), settings.terminator(), state, found);
    }
    const Text<Unit> text = trimmed(line);
    // Every candidate holds an "@", so a line without one has nothing to cut into tokens.
    if (findUnit(text, at) == notFound)
        return 0;
    return scanEveryToken(text, delimiter, settings.terminator(), state, found);
}

} // namespace

PreparedSettings::PreparedSettings(const ScanSettings &settings)
    : m_splitText(settings.splitText)
    , m_terminator(encodeText(settings.terminator()))
{
}

QDebug operator<<(QDebug debug, const scanstate &state)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "scanstate(userpart=" << state.userpart.toString()
                    << ", domainpart=" << state.domainpart.toString()
                    << ", suffix=" << state.suffix.toString()
                    << ", domain=" << state.domain.toString() << ')';
    return debug;
}

bool isCandidate(QStringView token)
{
    return candidateIn(textOf(token)).has_value();
}

ReducedAddress reducetoken(QStringView token, scanstate &state)
{
    // Only candidates are reduced; anything else leaves the working values alone.
    if (const auto candidate = candidateIn(textOf(token)))
        return reduce(*candidate, state);
    return { state.userpart, state.domain };
}

qsizetype scanline(
    QStringView line, const PreparedSettings &settings, scanstate &state, EncodedText &found)
{
    return scanText(textOf(line), settings, state, found);
}

qsizetype scanAsciiLine(QByteArrayView asciiLine, const PreparedSettings &settings,
    scanstate &state, EncodedText &found, qsizetype firstAt)
{
    AsciiLineScanner scanner(settings, state, found);
    const qsizetype count = scanner.scan(asciiLine, firstAt);
    scanner.keepPending();
    return count;
}

AsciiLineScanner::AsciiLineScanner(
    const PreparedSettings &settings, scanstate &state, EncodedText &found)
    : m_settings(settings)
    , m_delimiter(byteCutAroundEachAt(settings.splitText()))
    , m_state(state)
    , m_found(found)
{
}

qsizetype AsciiLineScanner::scan(QByteArrayView asciiLine, qsizetype firstAt)
{
    Q_ASSERT(isAscii(asciiLine));
    Q_ASSERT(firstAt == -1 || firstAt == asciiLine.indexOf('@'));
    if (m_delimiter) {
        // This path trims every token it takes, which trims the line's first and last token as
        // well, so the line itself is taken as it stands.
        return scanAsciiAroundEachAt(textOf(asciiLine), *m_delimiter, m_settings.terminator(),
            m_state, m_found, firstAt < 0 ? notFound : std::size_t(firstAt), m_pending);
    }
    keepPending();
    return scanText(textOf(asciiLine), m_settings, m_state, m_found);
}

void AsciiLineScanner::keepPending()
{
    keepPendingValues(m_pending, m_state);
}
