#include "linereader.h"

#include <QIODevice>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';

bool isLineEnd(char byte)
{
    return byte == carriageReturn || byte == lineFeed;
}

// Both searches look at 16 bytes at a time where the processor can: lines around an "@" are
// found by searching outwards from it, and these two searches are most of the reader's work.
const char *findLineEnd(const char *from, const char *to)
{
#if defined(__SSE2__)
    const __m128i carriageReturns = _mm_set1_epi8(carriageReturn);
    const __m128i lineFeeds = _mm_set1_epi8(lineFeed);
    for (; to - from >= 16; from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const int hits = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, carriageReturns), _mm_cmpeq_epi8(block, lineFeeds)));
        if (hits != 0)
            return from + __builtin_ctz(unsigned(hits));
    }
#endif
    for (; from != to; ++from) {
        if (isLineEnd(*from))
            return from;
    }
    return nullptr;
}

// The position just after the last line end in [from, to), or null when there is none.
const char *afterLastLineEnd(const char *from, const char *to)
{
#if defined(__SSE2__)
    const __m128i carriageReturns = _mm_set1_epi8(carriageReturn);
    const __m128i lineFeeds = _mm_set1_epi8(lineFeed);
    for (; to - from >= 16; to -= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(to - 16));
        const int hits = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, carriageReturns), _mm_cmpeq_epi8(block, lineFeeds)));
        if (hits != 0)
            return to - 16 + (32 - __builtin_clz(unsigned(hits)));
    }
#endif
    for (; to != from; --to) {
        if (isLineEnd(to[-1]))
            return to;
    }
    return nullptr;
}

} // namespace

LineReader::LineReader(QIODevice &device, qsizetype bufferSize)
    : m_device(device)
{
    m_buffer.resize(qMax<qsizetype>(bufferSize, 1));
}

bool LineReader::fill()
{
    if (m_deviceExhausted || hasError())
        return false;
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.constData() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_dropped += m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size())
        m_buffer.resize(m_buffer.size() * 2);
    const qint64 count = m_device.read(m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (count < 0) {
        m_errorString = m_device.errorString();
        if (m_errorString.isEmpty())
            m_errorString = QIODevice::tr("Unknown error");
        return false;
    }
    if (count == 0) {
        m_deviceExhausted = true;
        return false;
    }
    m_end += count;
    return true;
}

void LineReader::skipPairedLineFeed()
{
    if (m_afterCarriageReturn && m_begin < m_end) {
        m_afterCarriageReturn = false;
        if (m_buffer.at(m_begin) == lineFeed)
            ++m_begin;
    }
}

bool LineReader::atEnd()
{
    for (;;) {
        skipPairedLineFeed();
        if (m_begin < m_end)
            return false;
        if (!fill())
            return true;
    }
}

QByteArrayView LineReader::readline()
{
    qsizetype searched = 0; // bytes after m_begin known to hold no line end
    for (;;) {
        skipPairedLineFeed();
        const char *base = m_buffer.constData();
        if (const char *lineEnd = findLineEnd(base + m_begin + searched, base + m_end)) {
            const QByteArrayView line(base + m_begin, lineEnd);
            m_afterCarriageReturn = *lineEnd == carriageReturn;
            m_begin = lineEnd - base + 1;
            skipPairedLineFeed();
            return line;
        }
        searched = m_end - m_begin;
        if (!fill()) {
            const QByteArrayView line(m_buffer.constData() + m_begin, m_end - m_begin);
            m_begin = m_end;
            return line;
        }
    }
}

std::optional<QByteArrayView> LineReader::nextLineContaining(char needle)
{
    // Offsets from m_begin, so that they survive fill() moving the bytes to the front.
    qsizetype searched = 0;
    for (;;) {
        skipPairedLineFeed();
        const char *base = m_buffer.constData();
        const char *from = base + m_begin + searched;
        const auto *hit = static_cast<const char *>(std::memchr(from, needle, base + m_end - from));
        if (hit) {
            if (const char *lineStart = afterLastLineEnd(base + m_begin, hit))
                m_begin = lineStart - base;
            // No line end lies between the line's start and the needle.
            searched = hit - base - m_begin;
            break;
        }
        if (m_deviceExhausted || hasError()) {
            m_begin = m_end;
            return std::nullopt;
        }
        // Only the unfinished last line can still turn out to hold the needle.
        if (const char *lineStart = afterLastLineEnd(base + m_begin + searched, base + m_end))
            m_begin = lineStart - base;
        searched = m_end - m_begin;
        if (!fill() && hasError()) {
            m_begin = m_end;
            return std::nullopt;
        }
        // At the end of the input the loop looks at the rest once more and then stops.
    }

    for (;;) {
        const char *base = m_buffer.constData();
        if (const char *lineEnd = findLineEnd(base + m_begin + searched, base + m_end)) {
            const QByteArrayView line(base + m_begin, lineEnd);
            m_afterCarriageReturn = *lineEnd == carriageReturn;
            m_begin = lineEnd - base + 1;
            return line;
        }
        searched = m_end - m_begin;
        if (!fill()) {
            if (hasError()) {
                m_begin = m_end;
                return std::nullopt;
            }
            const QByteArrayView line(m_buffer.constData() + m_begin, m_end - m_begin);
            m_begin = m_end;
            return line;
        }
    }
}
