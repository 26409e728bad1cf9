#pragma once

#include "inputdevice.h"
#include "reader/linebuffer.h"
#include "text/textcodec.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Reads lines of bytes from a device through one large buffer.
//
// A line ends at CR LF, at a CR on its own or at an LF on its own; the line end is not part of
// the line. Text files on Linux end their lines with LF, files from elsewhere with CR LF, old
// ones with CR: a reader that knew only some of these would take a whole file for one line and
// join addresses across what the user sees as separate lines.
//
// A last line without a line end is still a line, a line end at the very end of the input is
// not followed by an extra empty line, and empty input has no lines. A read error ends the
// input at once: the unfinished line before it is not handed out, and hasError() tells the
// caller, who must not take what it got for the whole input.
//
// A whole input may be UTF-16 behind its byte-order mark (ByteOrderMark::Drop). Its lines end
// at the units U+000A and U+000D, with CR LF, CR and LF as above, and each is handed out as the
// UTF-8 of its text (unitsOfUtf16Into(), then encodeInto()), so that whoever takes the lines
// knows one encoding and finds in them the bytes the same text saved as UTF-8 would hold. The
// positions and consumed() still count the input's own bytes, which are what a chunk of a file
// is cut by. A line end unit is never half of a surrogate pair, so no pair is split between
// lines; a lone surrogate and an odd last byte become U+FFFD (see unitsOfUtf16Into()).
//
// The buffer holds the bytes [m_begin, m_end) that have been read from the device but not yet
// handed out. It is refilled by moving that unfinished tail to the front and reading behind it,
// and it doubles when one line does not fit, so memory stays bounded by the longest line.
class LineReader
{
public:
    static constexpr std::ptrdiff_t DefaultBufferSize = 256 * 1024;

    // What to do with a byte-order mark at the very first bytes of the input.
    enum class ByteOrderMark {
        // The input is a whole file or stream: a mark is not part of its text, and it tells the
        // text's encoding: UTF-16 in the mark's byte order after FF FE or FE FF, UTF-8 after
        // EF BB BF and when there is no mark.
        Drop,
        // The input is UTF-8 text that merely starts there (clipboard text, a chunk of a UTF-8
        // file), or a whole input to be read as the bytes it holds: the bytes are the text.
        Keep,
    };

    explicit LineReader(InputDevice &device, ByteOrderMark byteOrderMark = ByteOrderMark::Keep,
        std::ptrdiff_t bufferSize = DefaultBufferSize);

    // Starts over on `device`, as a reader newly made for it would, and keeps the buffer (as
    // large as the longest line read so far): reading many small inputs in turn then costs no
    // allocation per input.
    void restart(InputDevice &device, ByteOrderMark byteOrderMark = ByteOrderMark::Keep);

    // Takes the input for UTF-16 text in `order` that starts part-way into a file, after its
    // mark: a chunk of a UTF-16 file after the first. The input must start at a unit. Called
    // before the first line is read.
    void continueUtf16(Utf16ByteOrder order);

    // The next line, without its line end, or nothing at the end of the input or after a
    // read error. The view stays valid until the next call on the reader.
    std::optional<std::string_view> readline() { return nextLineOf(std::nullopt); }

    // Passes over the lines that do not hold `needle` and returns the next one that does, as
    // readline() would return it. Only the bytes around each `needle` are looked at line by
    // line, so lines without one cost almost nothing.
    std::optional<std::string_view> nextLineContaining(char needle) { return nextLineOf(needle); }
    // Where the first needle lies in the line that nextLineContaining() handed out last: the
    // search for the line found it already, so the caller need not look for it again.
    std::ptrdiff_t firstNeedleOffset() const { return m_firstNeedleOffset; }
    // Whether every byte of the line handed out last is ASCII, as the searches for its ends
    // found on the way.
    bool lineIsAscii() const { return !m_lineHasNonAscii; }

    // Calls `beforeRefill` each time, from now on, before the bytes of the lines handed out so
    // far change or go, for a caller that holds views of them past the next call; an empty one
    // calls nothing.
    void setBeforeRefill(std::function<void()> beforeRefill)
    {
        m_beforeRefill = std::move(beforeRefill);
    }

    // How many bytes of the input lie before the next line, line ends included.
    std::int64_t consumed() const { return m_dropped + m_begin; }
    // The bytes read into the buffer and still where they were read, or for UTF-16 the lines'
    // UTF-8 kept since: every line handed out since the last refill lies in them.
    std::string_view bufferedBytes() const
    {
        if (m_utf16)
            return { m_encodedLines.get(), std::size_t(m_encodedEnd) };
        return { m_buffer.constData(), std::size_t(m_end) };
    }

    bool hasError() const { return !m_errorString.empty(); }
    // Why reading stopped early: the reason the device gave, or memory running out for a line.
    const std::string &errorString() const { return m_errorString; }
    // The errno behind it: the device's, or ENOMEM.
    int errorNumber() const { return m_errorNumber; }

private:
    // Both kinds of call, for UTF-8 and UTF-16 text. Only calls with a constant `needle` reach
    // nextLine(), here in the header, so that the compiler can make a copy of it for each
    // needle, with the tests of `needle` gone, as it did before UTF-16 had a path of its own.
    std::optional<std::string_view> nextLineOf(std::optional<char> needle)
    {
        if (!m_utf8Known && !settleEncoding())
            return nextUtf16Line(needle);
        return nextLine(needle);
    }
    // The one reading loop behind both kinds of call for UTF-8 text: skip to the next line
    // holding `needle` (any line when there is none), then find where that line ends.
    std::optional<std::string_view> nextLine(std::optional<char> needle);
    // Reads the mark when it is still to be read; whether the text is UTF-8.
    bool settleEncoding();
    // Makes sure a line starts at m_begin: drops the byte-order mark and the LF that pairs with
    // the CR of the last line, and reads when nothing is left. False at the end or on error.
    bool startLine();
    // Moves m_begin to the start of the next line that holds `needle`; `searched` becomes the
    // needle's offset from there. False when no line holds one.
    bool skipToLineContaining(char needle, std::ptrdiff_t &searched);
    // Hands out the line that starts at m_begin; its first `searched` bytes hold no line end.
    std::optional<std::string_view> finishLine(std::ptrdiff_t searched);
    // Moves the unread tail to the front, grows the buffer when it is full, and reads more.
    // Returns false at the end of the input or on a read error.
    bool fill();
    // Drops a byte-order mark at the start of the input and takes the encoding it names.
    void readByteOrderMark();
    // nextLine() for UTF-16 text.
    std::optional<std::string_view> nextUtf16Line(std::optional<char> needle);
    // Hands out the UTF-16 line of `length` bytes at `begin` in the buffer, as UTF-8.
    std::string_view encodeUtf16Line(
        std::ptrdiff_t begin, std::ptrdiff_t length, std::optional<char> needle);
    // The positions' invariant: 0 <= m_begin <= m_end <= the buffer's size.
    bool positionsHold() const
    {
        return 0 <= m_begin && m_begin <= m_end && m_end <= m_buffer.size();
    }

    InputDevice *m_device;
    LineBuffer m_buffer;
    std::ptrdiff_t m_begin = 0; // first byte not yet handed out
    std::ptrdiff_t m_end = 0; // one past the last byte read from the device
    std::int64_t m_dropped = 0; // bytes moved out of the front of the buffer so far
    std::ptrdiff_t m_firstNeedleOffset = 0;
    bool m_lineHasNonAscii = false;
    bool m_afterCarriageReturn = false; // the last line ended at a CR whose LF may follow
    bool m_byteOrderMarkPending; // the first bytes may still be a mark to drop
    // The text is UTF-8 and no mark is left to look for: the one test nextLineOf() makes
    // before it searches the bytes.
    bool m_utf8Known;
    // The byte order of UTF-16 text; none for UTF-8, which the bytes are handed out as.
    std::optional<Utf16ByteOrder> m_utf16;
    // For UTF-16: the units of the line being handed out, and the UTF-8 of the lines handed out
    // since the last refill, [0, m_encodedEnd), which callers may hold views of until then.
    std::unique_ptr<char16_t[]> m_lineUnits;
    std::ptrdiff_t m_lineUnitsCapacity = 0;
    std::unique_ptr<char[]> m_encodedLines;
    std::ptrdiff_t m_encodedCapacity = 0;
    std::ptrdiff_t m_encodedEnd = 0;
    bool m_deviceExhausted = false;
    std::string m_errorString;
    int m_errorNumber = 0;
    std::function<void()> m_beforeRefill;
};

// A byte-order mark at the start of `firstBytes`, the first three bytes of an input or all of
// it when it is shorter: its length (0 for none) and, for a UTF-16 mark, the byte order it
// names. FF FE 00 00 is taken for UTF-16 too, as ripgrep takes it: a UTF-32 file is no text
// this program reads, and its first unit, a NUL, is harmless.
struct ByteOrderMarkFound
{
    std::ptrdiff_t length = 0;
    std::optional<Utf16ByteOrder> utf16;
};
ByteOrderMarkFound byteOrderMarkIn(std::string_view firstBytes);
