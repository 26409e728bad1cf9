#include "reader/linereader.h"

#include "platform/platform.h"
#include "vector/vectorsearch.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

// The steps of nextLine() are inlined into it: a call per step and line costs as much as the
// search itself on short lines.

using vectorsearch::carriageReturn;
using vectorsearch::lineFeed;

LineReader::LineReader(InputDevice &device, ByteOrderMark byteOrderMark, std::ptrdiff_t bufferSize)
    : m_device(&device)
    , m_buffer(std::max<std::ptrdiff_t>(bufferSize, 1))
    , m_byteOrderMarkPending(byteOrderMark == ByteOrderMark::Drop)
{
}

void LineReader::restart(InputDevice &device, ByteOrderMark byteOrderMark)
{
    m_device = &device;
    m_begin = 0;
    m_end = 0;
    m_dropped = 0;
    m_firstNeedleOffset = 0;
    m_lineHasNonAscii = false;
    m_afterCarriageReturn = false;
    m_byteOrderMarkPending = byteOrderMark == ByteOrderMark::Drop;
    m_deviceExhausted = false;
    m_errorString.clear();
    m_errorNumber = 0;
}

bool LineReader::fill()
{
    if (m_deviceExhausted || hasError())
        return false;
    // Both the move to the front and a larger buffer change the bytes of earlier lines.
    if (m_beforeRefill)
        m_beforeRefill();
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.constData() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_dropped += m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size()) {
        // One line fills the whole buffer. Running out of memory for it is a failure of this
        // input, which the scan reports, not of the program.
        try {
            m_buffer.grow();
        } catch (const std::bad_alloc &) {
            m_errorString = "Not enough memory for a line of " + std::to_string(m_buffer.size())
                + " bytes or more";
            m_errorNumber = ENOMEM;
            return false;
        }
    }
    const ReadResult read = m_device->read(m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (read.failed()) {
        m_errorString = platform::errorText(read.error);
        m_errorNumber = read.error;
        return false;
    }
    if (read.count == 0) {
        m_deviceExhausted = true;
        return false;
    }
    m_end += read.count;
    assert(positionsHold());
    return true;
}

void LineReader::dropByteOrderMark()
{
    static constexpr char mark[] = "\xef\xbb\xbf";
    constexpr std::ptrdiff_t markSize = sizeof mark - 1;
    // The mark may arrive over several short reads.
    while (m_end - m_begin < markSize && fill()) { }
    if (m_end - m_begin >= markSize
        && std::memcmp(m_buffer.constData() + m_begin, mark, markSize) == 0)
        m_begin += markSize;
    m_byteOrderMarkPending = false;
}

[[gnu::always_inline]] inline bool LineReader::startLine()
{
    if (m_byteOrderMarkPending)
        dropByteOrderMark();
    for (;;) {
        if (m_afterCarriageReturn && m_begin < m_end) {
            m_afterCarriageReturn = false;
            if (m_buffer.constData()[m_begin] == lineFeed)
                ++m_begin;
        }
        if (m_begin < m_end)
            return !hasError();
        if (!fill())
            return false;
    }
}

[[gnu::always_inline]] inline bool LineReader::skipToLineContaining(
    char needle, std::ptrdiff_t &searched)
{
    // Offsets from m_begin, so that they survive fill() moving the bytes to the front.
    searched = 0;
    for (;;) {
        const char *base = m_buffer.constData();
        const char *from = base + m_begin + searched;
        if (const auto *hit
            = static_cast<const char *>(std::memchr(from, needle, base + m_end - from))) {
            // The line runs from just after the last line end before the needle. The search
            // covers the whole of the line before the needle, all of which it may hold.
            if (const char *lineStart
                = vectorsearch::afterLastLineEnd(base + m_begin, hit, base, m_lineHasNonAscii))
                m_begin = lineStart - base;
            searched = hit - base - m_begin;
            return true;
        }
        // Only the unfinished last line can still turn out to hold the needle.
        if (const char *lineStart = vectorsearch::afterLastLineEnd(from, base + m_end, base))
            m_begin = lineStart - base;
        searched = m_end - m_begin;
        if (!fill()) {
            m_begin = m_end;
            return false;
        }
    }
}

[[gnu::always_inline]] inline std::optional<std::string_view> LineReader::finishLine(
    std::ptrdiff_t searched)
{
    for (;;) {
        const char *base = m_buffer.constData();
        if (const char *lineEnd = vectorsearch::findLineEnd(
                base + m_begin + searched, base + m_end, m_lineHasNonAscii)) {
            const std::string_view line(base + m_begin, std::size_t(lineEnd - base - m_begin));
            m_afterCarriageReturn = *lineEnd == carriageReturn;
            m_begin = lineEnd - base + 1;
            assert(positionsHold());
            return line;
        }
        searched = m_end - m_begin;
        if (!fill()) {
            const std::string_view line(
                m_buffer.constData() + m_begin, std::size_t(m_end - m_begin));
            m_begin = m_end;
            if (hasError())
                return std::nullopt;
            return line;
        }
    }
}

std::optional<std::string_view> LineReader::nextLine(std::optional<char> needle)
{
    if (!startLine())
        return std::nullopt;
    // The searches below look at every byte of the line they hand out once: before the needle
    // backwards, from it (or from the line's start) forwards.
    m_lineHasNonAscii = false;
    std::ptrdiff_t searched = 0;
    if (needle) {
        if (!skipToLineContaining(*needle, searched))
            return std::nullopt;
        m_firstNeedleOffset = searched;
    }
    return finishLine(searched);
}
