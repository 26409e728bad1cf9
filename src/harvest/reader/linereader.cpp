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
    , m_utf8Known(!m_byteOrderMarkPending)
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
    m_utf8Known = !m_byteOrderMarkPending;
    m_utf16.reset();
    m_encodedEnd = 0;
    m_deviceExhausted = false;
    m_errorString.clear();
    m_errorNumber = 0;
}

void LineReader::continueUtf16(Utf16ByteOrder order)
{
    assert(consumed() == 0);
    m_byteOrderMarkPending = false;
    m_utf8Known = false;
    m_utf16 = order;
}

bool LineReader::fill()
{
    if (m_deviceExhausted || hasError())
        return false;
    // Both the move to the front and a larger buffer change the bytes of earlier lines.
    if (m_beforeRefill)
        m_beforeRefill();
    // No UTF-16 line is being handed out while the reader fills: the UTF-8 of those before it
    // may go.
    m_encodedEnd = 0;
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

ByteOrderMarkFound byteOrderMarkIn(std::string_view firstBytes)
{
    const auto startsWith
        = [firstBytes](std::string_view mark) { return firstBytes.substr(0, mark.size()) == mark; };
    if (startsWith("\xef\xbb\xbf"))
        return { 3, std::nullopt };
    if (startsWith("\xff\xfe"))
        return { 2, Utf16ByteOrder::LittleEndian };
    if (startsWith("\xfe\xff"))
        return { 2, Utf16ByteOrder::BigEndian };
    return {};
}

void LineReader::readByteOrderMark()
{
    constexpr std::ptrdiff_t longestMark = 3;
    // The mark may arrive over several short reads.
    while (m_end - m_begin < longestMark && fill()) { }
    const ByteOrderMarkFound mark = byteOrderMarkIn(
        { m_buffer.constData() + m_begin, std::size_t(std::min(m_end - m_begin, longestMark)) });
    m_begin += mark.length;
    m_utf16 = mark.utf16;
    m_byteOrderMarkPending = false;
    m_utf8Known = !m_utf16;
}

[[gnu::always_inline]] inline bool LineReader::startLine()
{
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
    assert(m_utf8Known);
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

bool LineReader::settleEncoding()
{
    if (m_byteOrderMarkPending)
        readByteOrderMark();
    return m_utf8Known;
}

// UTF-16 text is searched a unit at a time, for the line ends and the needle at once: such
// files are few, and turning each line handed out into UTF-8 costs more than the search. A
// line end or a needle is a whole unit at an even offset from the text's start, never a byte
// of another unit (U+0A0D holds the bytes of CR and LF, U+4000 the byte of "@").
std::optional<std::string_view> LineReader::nextUtf16Line(std::optional<char> needle)
{
    const int highByte = *m_utf16 == Utf16ByteOrder::LittleEndian ? 1 : 0;
    const auto unitAt = [this, highByte](std::ptrdiff_t offset) {
        const auto *unit = reinterpret_cast<const unsigned char *>(m_buffer.constData() + offset);
        return char16_t(unit[highByte] << 8 | unit[1 - highByte]);
    };
    const char16_t needleUnit = needle ? static_cast<unsigned char>(*needle) : 0;
    // The bytes of the line at m_begin looked at so far, a whole number of units: an offset
    // from m_begin, so that it survives fill() moving the bytes to the front.
    std::ptrdiff_t searched = 0;
    bool holdsNeedle = !needle;
    while (!hasError()) {
        if (m_afterCarriageReturn && m_end - m_begin >= 2) {
            m_afterCarriageReturn = false;
            if (unitAt(m_begin) == lineFeed)
                m_begin += 2;
        }
        bool passedOver = false;
        for (; !passedOver && m_begin + searched + 2 <= m_end; searched += 2) {
            const char16_t unit = unitAt(m_begin + searched);
            if (unit != lineFeed && unit != carriageReturn) {
                holdsNeedle = holdsNeedle || unit == needleUnit;
                continue;
            }
            const std::ptrdiff_t lineBegin = m_begin;
            m_afterCarriageReturn = unit == carriageReturn;
            m_begin += searched + 2;
            assert(positionsHold());
            if (holdsNeedle)
                return encodeUtf16Line(lineBegin, searched, needle);
            // A line without the needle is passed over, and the search starts again at the
            // next one.
            passedOver = true;
        }
        if (passedOver) {
            searched = 0;
            continue;
        }
        if (!fill()) {
            // The last line, without a line end; an odd byte at its end is half a unit.
            const std::ptrdiff_t lineBegin = m_begin;
            m_begin = m_end;
            if (hasError() || lineBegin == m_end || !holdsNeedle)
                return std::nullopt;
            return encodeUtf16Line(lineBegin, m_end - lineBegin, needle);
        }
    }
    return std::nullopt;
}

std::string_view LineReader::encodeUtf16Line(
    std::ptrdiff_t begin, std::ptrdiff_t length, std::optional<char> needle)
{
    const std::ptrdiff_t unitCount = utf16UnitCount(length);
    if (unitCount > m_lineUnitsCapacity) {
        const std::ptrdiff_t capacity = std::max(unitCount, 2 * m_lineUnitsCapacity);
        m_lineUnits.reset(new char16_t[std::size_t(capacity)]);
        m_lineUnitsCapacity = capacity;
    }
    const char16_t *unitsEnd = unitsOfUtf16Into(
        { m_buffer.constData() + begin, std::size_t(length) }, *m_utf16, m_lineUnits.get());
    const std::u16string_view units(m_lineUnits.get(), std::size_t(unitsEnd - m_lineUnits.get()));

    // The lines handed out before are kept behind one another while they fit, as a buffer of
    // UTF-8 would keep them; the caller's hook runs before they are written over.
    const std::ptrdiff_t encodedSize = maximumEncodedSize(unitCount);
    if (m_encodedEnd + encodedSize > m_encodedCapacity) {
        if (m_beforeRefill)
            m_beforeRefill();
        m_encodedEnd = 0;
        if (encodedSize > m_encodedCapacity) {
            const std::ptrdiff_t capacity = std::max(encodedSize, 2 * m_encodedCapacity);
            m_encodedLines.reset(new char[std::size_t(capacity)]);
            m_encodedCapacity = capacity;
        }
    }
    char *const line = m_encodedLines.get() + m_encodedEnd;
    const char *const lineEnd = encodeInto(units, line);
    m_encodedEnd = lineEnd - m_encodedLines.get();
    const std::string_view encoded(line, std::size_t(lineEnd - line));
    m_lineHasNonAscii = !isAscii(encoded);
    if (needle)
        m_firstNeedleOffset = std::ptrdiff_t(encoded.find(*needle));
    return encoded;
}
