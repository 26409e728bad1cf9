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
    if (token.contains(u"mailto:"))
        takeMailtoParts(token, state);
    else
        takePlainParts(token, state);
    deriveDomain(state);
    return { state.userpart, state.domain };
}

qsizetype scanline(QStringView line, QStringView delimiter, QStringView terminator,
                   scanstate &state, FoundList &foundlist)
{
    const QStringView text = trimSpaces(line);
    // Every candidate holds an "@", so a line without one has nothing to reduce.
    if (!text.contains(at))
        return 0;

    qsizetype count = 0;
    const auto takeToken = [&](QStringView token) {
        if (!isCandidate(token))
            return;
        const ReducedAddress address = reducetoken(trimSpaces(token), state);
        foundlist.append(address.userpart);
        foundlist.append(at);
        foundlist.append(address.domain);
        foundlist.append(terminator);
        ++count;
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
