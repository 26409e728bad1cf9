#include "scanrules.h"

#include "foundlist.h"

#include <algorithm>
#include <optional>

namespace {

constexpr QChar at = u'@';
constexpr QChar colon = u':';
constexpr QChar dot = u'.';
constexpr QChar space = u' ';
constexpr qsizetype suffixLength = 3;

// Overwrites a working value in place: once a scan's fields have grown to their usual size,
// reducing a token allocates nothing.
void assign(QString &field, QStringView value)
{
    field.resize(value.size());
    std::copy(value.begin(), value.end(), field.data());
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
std::optional<QStringView> firstPiece(QStringView text, QChar separator)
{
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype first = text.indexOf(separator);
    return first < 0 ? text : text.first(first);
}

std::optional<QStringView> secondPiece(QStringView text, QChar separator)
{
    const qsizetype first = text.indexOf(separator);
    if (first < 0)
        return std::nullopt;
    const QStringView rest = text.sliced(first + 1);
    const qsizetype next = rest.indexOf(separator);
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
        state.domain.resize(firstLabel->size() + 1 + state.suffix.size());
        QChar *out = std::copy(firstLabel->begin(), firstLabel->end(), state.domain.data());
        *out++ = dot;
        std::copy(state.suffix.cbegin(), state.suffix.cend(), out);
    }
}

// Whether the token holds "mailto:". Looks only where a colon is, which most tokens lack.
bool containsMailto(QStringView token)
{
    static constexpr QStringView mailto = u"mailto:";
    for (qsizetype colonAt = token.indexOf(colon, mailto.size() - 1); colonAt >= 0;
         colonAt = token.indexOf(colon, colonAt + 1)) {
        if (token.sliced(colonAt + 1 - mailto.size(), mailto.size()) == mailto)
            return true;
    }
    return false;
}

} // namespace

QDebug operator<<(QDebug debug, const scanstate &state)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "scanstate(userpart=" << state.userpart
                    << ", domainpart=" << state.domainpart << ", suffix=" << state.suffix
                    << ", domain=" << state.domain << ')';
    return debug;
}

QStringView trimSpaces(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == space)
        ++begin;
    while (end > begin && text[end - 1] == space)
        --end;
    return text.sliced(begin, end - begin);
}

bool isCandidate(QStringView token)
{
    const qsizetype atPosition = token.indexOf(at);
    return atPosition >= 0 && token.indexOf(dot, atPosition + 1) >= 0;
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
void takeCandidate(QStringView token, QStringView terminator, scanstate &state,
                   FoundList &foundlist)
{
    const ReducedAddress address = reducetoken(trimSpaces(token), state);
    foundlist.append(address.userpart);
    foundlist.append(u'@');
    foundlist.append(address.domain);
    foundlist.append(terminator);
}

// Occurrences of a one-unit delimiter cannot overlap, so the token around an "@" runs from the
// delimiter before it to the delimiter after it, and tokens without an "@" need not be cut out
// at all.
qsizetype scanAroundEachAt(QStringView text, QChar delimiter, QStringView terminator,
                           scanstate &state, FoundList &foundlist)
{
    qsizetype count = 0;
    qsizetype tokenStart = 0; // the start of the first token not yet looked at
    for (;;) {
        const qsizetype atPosition = text.indexOf(at, tokenStart);
        if (atPosition < 0)
            return count;
        const qsizetype delimiterBefore =
                text.first(atPosition).lastIndexOf(delimiter, atPosition - 1);
        if (delimiterBefore >= tokenStart)
            tokenStart = delimiterBefore + 1;
        qsizetype tokenEnd = text.indexOf(delimiter, atPosition + 1);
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
    // Every candidate holds an "@", so a line without one has nothing to reduce.
    if (!text.contains(at))
        return 0;
    if (delimiter.size() == 1)
        return scanAroundEachAt(text, delimiter.front(), terminator, state, foundlist);

    qsizetype count = 0;
    const auto takeToken = [&](QStringView token) {
        if (isCandidate(token)) {
            takeCandidate(token, terminator, state, foundlist);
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
