#include "scanrules.h"

#include "foundlist.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

QStringView viewOf(Text<char16_t> text)
{
    return QStringView(text.data(), qsizetype(text.size()));
}

QByteArrayView viewOf(Text<char> text)
{
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

// Byte text reaches the rules only from ASCII lines.
void assign(WorkingText &field, Text<char> value)
{
    field.assignAscii(viewOf(value));
}

void assign(WorkingText &field, Text<char16_t> value)
{
    field.assign(viewOf(value));
}

void appendValue(FoundList &foundlist, const WorkingText &value)
{
    if (value.isAscii())
        foundlist.appendEncoded(value.asciiBytes());
    else
        foundlist.append(value.units());
}

constexpr std::size_t notFound = std::size_t(-1);

#if defined(__SSE2__)
int matchMask(const char16_t *position, char16_t unit)
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(position));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(block, _mm_set1_epi16(short(unit))));
}
#endif

// The searches below run several times for every token around an "@". Bytes are searched with
// the C library's memchr and memrchr, which are fast on short and long texts alike. 16-bit
// text is searched inline, eight units at a time where the processor can.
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
        const char16_t *const begin = text.data();
        const char16_t *const end = begin + text.size();
        const char16_t *position = begin + from;
#if defined(__SSE2__)
        for (; end - position >= 8; position += 8) {
            if (const int hits = matchMask(position, wanted))
                return std::size_t(position - begin) + __builtin_ctz(unsigned(hits)) / 2;
        }
#endif
        for (; position < end; ++position) {
            if (*position == wanted)
                return std::size_t(position - begin);
        }
        return notFound;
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
        const void *hit = memrchr(text.data() + from, wanted, before - from);
        return hit ? std::size_t(static_cast<const char *>(hit) - text.data()) : notFound;
    } else {
        const char16_t *const begin = text.data();
        const char16_t *const lowest = begin + from;
        const char16_t *position = begin + before;
#if defined(__SSE2__)
        for (; position - lowest >= 8; position -= 8) {
            if (const int hits = matchMask(position - 8, wanted))
                return std::size_t(position - 8 - begin) + (31 - __builtin_clz(unsigned(hits))) / 2;
        }
#endif
        while (position != lowest) {
            --position;
            if (*position == wanted)
                return std::size_t(position - begin);
        }
        return notFound;
    }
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
        assign(state.suffix, secondLabel.substr(0, length));
    }
    // The domain part is never unknown here: an unknown value is the empty one a scan starts
    // with, which has no labels. The suffix may be an unknown one that this token kept.
    state.domain.assignJoined(viewOf(domainpart.substr(0, firstDot)), '.', state.suffix);
}

// The same when the token left the domain part as it was.
void deriveKeptDomain(scanstate &state)
{
    if (state.domainpart.isAscii())
        deriveDomain(textOf(state.domainpart.asciiBytes()), state);
    else
        deriveDomain(textOf(state.domainpart.units()), state);
}

// A token that holds "mailto:" takes its parts from the text after its first colon. A part
// that is missing there keeps the value an earlier token left.
template<typename Unit> void reduceMailto(Text<Unit> token, scanstate &state)
{
    const std::optional<Text<Unit>> colonPiece = secondPiece(token, colon);
    if (!colonPiece)
        return deriveKeptDomain(state);
    if (const auto user = firstPiece(*colonPiece, at))
        assign(state.userpart, *user);
    if (const auto domainpart = secondPiece(*colonPiece, at)) {
        assign(state.domainpart, *domainpart);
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
    assign(state.domainpart, domainpart);
    assign(state.userpart, token.substr(0, candidate.firstAt));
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
    FoundList &foundlist)
{
    const ReducedAddress address = reduce(candidate, state);
    appendValue(foundlist, address.userpart);
    foundlist.appendEncoded("@");
    appendValue(foundlist, address.domain);
    foundlist.appendEncoded(terminator);
}

// Occurrences of a one-unit delimiter cannot overlap, so the token around an "@" runs from the
// delimiter before it to the delimiter after it, and tokens without an "@" need not be cut out
// at all.
template<typename Unit>
qsizetype scanAroundEachAt(Text<Unit> text, char16_t delimiter, QByteArrayView terminator,
    scanstate &state, FoundList &foundlist)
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
            takeCandidate(*candidate, terminator, state, foundlist);
            ++count;
        }
        if (tokenEnd == text.size())
            return count;
        tokenStart = tokenEnd + 1;
    }
}

// The general split, for delimiters of any length: occurrences are found from the start of
// the text on and never overlap.
template<typename Unit>
qsizetype scanEveryToken(Text<Unit> text, QStringView delimiter, QByteArrayView terminator,
    scanstate &state, FoundList &foundlist)
{
    qsizetype count = 0;
    const auto takeToken = [&](Text<Unit> token) {
        if (const auto candidate = candidateIn(token)) {
            takeCandidate(*candidate, terminator, state, foundlist);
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

template<typename Unit>
qsizetype scanText(Text<Unit> line, QStringView delimiter, QStringView terminator, scanstate &state,
    FoundList &foundlist)
{
    const Text<Unit> text = trimmed(line);
    // The terminator is written after every address; encoding it once per line keeps that
    // a plain copy.
    QVarLengthArray<char, 64> encodedTerminator(maximumEncodedSize(terminator.size()));
    const QByteArrayView terminatorBytes(
        encodedTerminator.data(), encodeInto(terminator, encodedTerminator.data()));
    if (delimiter.size() == 1) {
        // Cut at every "@", no token can hold one.
        if (delimiter.front() == at)
            return 0;
        return scanAroundEachAt(
            text, delimiter.front().unicode(), terminatorBytes, state, foundlist);
    }
    // Every candidate holds an "@", so a line without one has nothing to cut into tokens.
    if (findUnit(text, at) == notFound)
        return 0;
    return scanEveryToken(text, delimiter, terminatorBytes, state, foundlist);
}

} // namespace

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

qsizetype scanline(QStringView line, QStringView delimiter, QStringView terminator,
    scanstate &state, FoundList &foundlist)
{
    return scanText(textOf(line), delimiter, terminator, state, foundlist);
}

qsizetype scanAsciiLine(QByteArrayView asciiLine, QStringView delimiter, QStringView terminator,
    scanstate &state, FoundList &foundlist)
{
    Q_ASSERT(isAscii(asciiLine));
    return scanText(textOf(asciiLine), delimiter, terminator, state, foundlist);
}
