#include "scanrules.h"

#include "foundlist.h"

#include <QVarLengthArray>

#include <algorithm>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char16_t at = u'@';
constexpr char16_t colon = u':';
constexpr char16_t dot = u'.';
constexpr char16_t space = u' ';
constexpr qsizetype suffixLength = 3;

void assign(WorkingText &field, QStringView value)
{
    field.assign(value);
}

// The searches below run once or more for every token and line around an "@". They are inline
// and look at eight units at a time where the processor can, so that the short texts of
// ordinary input cost no library call and the very long ones of unusual input stay cheap.
Q_ALWAYS_INLINE qsizetype findUnit(QStringView text, char16_t unit, qsizetype from = 0)
{
    const char16_t *const begin = text.utf16();
    const char16_t *const end = begin + text.size();
    const char16_t *position = begin + from;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(short(unit));
    for (; end - position >= 8; position += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(position));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted));
        if (hits != 0)
            return position - begin + __builtin_ctz(unsigned(hits)) / 2;
    }
#endif
    for (; position < end; ++position) {
        if (*position == unit)
            return position - begin;
    }
    return -1;
}

// The position of the last `unit` before `before`, or -1.
Q_ALWAYS_INLINE qsizetype findUnitBackward(QStringView text, char16_t unit, qsizetype before)
{
    const char16_t *const begin = text.utf16();
    const char16_t *position = begin + before;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(short(unit));
    for (; position - begin >= 8; position -= 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(position - 8));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted));
        if (hits != 0)
            return position - 8 - begin + (31 - __builtin_clz(unsigned(hits))) / 2;
    }
#endif
    while (position != begin) {
        --position;
        if (*position == unit)
            return position - begin;
    }
    return -1;
}

QStringView firstUnits(QStringView text, qsizetype count)
{
    return text.first(std::min(count, text.size()));
}

QStringView lastUnits(QStringView text, qsizetype count)
{
    return text.last(std::min(count, text.size()));
}

// The pieces of a split that the rules use. Splitting an empty text gives no pieces at all;
// otherwise the first piece runs up to the first separator (or is the whole text), and the
// second, when there is a separator, runs from it to the next one or to the end.
std::optional<QStringView> firstPiece(QStringView text, char16_t separator)
{
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype first = findUnit(text, separator);
    return first < 0 ? text : text.first(first);
}

std::optional<QStringView> secondPiece(QStringView text, char16_t separator)
{
    const qsizetype first = findUnit(text, separator);
    if (first < 0)
        return std::nullopt;
    const QStringView rest = text.sliced(first + 1);
    const qsizetype next = findUnit(rest, separator);
    return next < 0 ? rest : rest.first(next);
}

// A token that holds "mailto:" takes its parts from the text after its first colon. A part
// that is missing there keeps the value an earlier token left.
void takeMailtoParts(QStringView token, scanstate &state)
{
    const std::optional<QStringView> colonPiece = secondPiece(token, colon);
    if (!colonPiece)
        return;
    if (const auto user = firstPiece(*colonPiece, at))
        assign(state.userpart, *user);
    if (const auto domainpart = secondPiece(*colonPiece, at))
        assign(state.domainpart, *domainpart);
}

// The domain part is the token's tail as long as the text between its first and second "@",
// which is the text after the "@" only when the token holds just one.
void takePlainParts(QStringView token, scanstate &state)
{
    if (const auto second = secondPiece(token, at))
        assign(state.domainpart, lastUnits(token, second->size()));
    if (const auto user = firstPiece(token, at))
        assign(state.userpart, *user);
}

void deriveDomain(scanstate &state)
{
    const QStringView domainpart = state.domainpart;
    if (const auto secondLabel = secondPiece(domainpart, dot))
        assign(state.suffix, firstUnits(*secondLabel, suffixLength));
    if (const auto firstLabel = firstPiece(domainpart, dot)) {
        state.domain.assignJoined(*firstLabel, dot, state.suffix);
    }
}

// Whether the token holds "mailto:". Looks only where a colon is, which most tokens lack.
bool containsMailto(QStringView token)
{
    static constexpr QStringView mailto = u"mailto:";
    for (qsizetype colonAt = findUnit(token, colon, mailto.size() - 1); colonAt >= 0;
         colonAt = findUnit(token, colon, colonAt + 1)) {
        if (token.sliced(colonAt + 1 - mailto.size(), mailto.size()) == mailto)
            return true;
    }
    return false;
}

} // namespace

QDebug operator<<(QDebug debug, const scanstate &state)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "scanstate(userpart=" << state.userpart.view()
                    << ", domainpart=" << state.domainpart.view()
                    << ", suffix=" << state.suffix.view() << ", domain=" << state.domain.view()
                    << ')';
    return debug;
}

QStringView trimSpaces(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const char16_t *const units = text.utf16();
    while (begin < end && units[begin] == space)
        ++begin;
    while (end > begin && units[end - 1] == space)
        --end;
    return text.sliced(begin, end - begin);
}

bool isCandidate(QStringView token)
{
    const qsizetype atPosition = findUnit(token, at);
    return atPosition >= 0 && findUnit(token, dot, atPosition + 1) >= 0;
}

ReducedAddress reducetoken(QStringView token, scanstate &state)
{
    if (containsMailto(token))
        takeMailtoParts(token, state);
    else
        takePlainParts(token, state);
    deriveDomain(state);
    return { state.userpart, state.domain };
}

namespace {

// Appends the address and the terminator for one candidate token.
void takeCandidate(QStringView token, QByteArrayView terminator, scanstate &state,
                   FoundList &foundlist)
{
    const ReducedAddress address = reducetoken(trimSpaces(token), state);
    foundlist.append(address.userpart);
    foundlist.appendEncoded("@");
    foundlist.append(address.domain);
    foundlist.appendEncoded(terminator);
}

// Occurrences of a one-unit delimiter cannot overlap, so the token around an "@" runs from the
// delimiter before it to the delimiter after it, and tokens without an "@" need not be cut out
// at all.
qsizetype scanAroundEachAt(QStringView text, char16_t delimiter, QByteArrayView terminator,
                           scanstate &state, FoundList &foundlist)
{
    qsizetype count = 0;
    qsizetype tokenStart = 0; // the start of the first token not yet looked at
    for (;;) {
        const qsizetype atPosition = findUnit(text, at, tokenStart);
        if (atPosition < 0)
            return count;
        const qsizetype delimiterBefore = findUnitBackward(text, delimiter, atPosition);
        if (delimiterBefore >= tokenStart)
            tokenStart = delimiterBefore + 1;
        qsizetype tokenEnd = findUnit(text, delimiter, atPosition + 1);
        if (tokenEnd < 0)
            tokenEnd = text.size();
        const QStringView token = text.sliced(tokenStart, tokenEnd - tokenStart);
        if (isCandidate(token)) {
            takeCandidate(token, terminator, state, foundlist);
            ++count;
        }
        tokenStart = tokenEnd + 1;
        if (tokenStart > text.size())
            return count;
    }
}

} // namespace

qsizetype scanline(QStringView line, QStringView delimiter, QStringView terminator,
                   scanstate &state, FoundList &foundlist)
{
    const QStringView text = trimSpaces(line);
    // The terminator is written after every address; encoding it once per line keeps that
    // a plain copy.
    QVarLengthArray<char, 64> encodedTerminator(maximumEncodedSize(terminator.size()));
    const QByteArrayView terminatorBytes(encodedTerminator.data(),
                                         encodeInto(terminator, encodedTerminator.data()));
    if (delimiter.size() == 1) {
        return scanAroundEachAt(text, delimiter.front().unicode(), terminatorBytes, state,
                                foundlist);
    }
    // Every candidate holds an "@", so a line without one has nothing to reduce.
    if (findUnit(text, at) < 0)
        return 0;

    qsizetype count = 0;
    const auto takeToken = [&](QStringView token) {
        if (isCandidate(token)) {
            takeCandidate(token, terminatorBytes, state, foundlist);
            ++count;
        }
    };
    if (delimiter.isEmpty()) {
        takeToken(text);
        return count;
    }
    qsizetype start = 0;
    for (;;) {
        const qsizetype hit = text.indexOf(delimiter, start);
        if (hit < 0) {
            takeToken(text.sliced(start));
            return count;
        }
        takeToken(text.sliced(start, hit - start));
        start = hit + delimiter.size();
    }
}
