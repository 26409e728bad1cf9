#pragma once

#include "inputdevice.h"
#include "reader/linebuffer.h"

#include <cstdint>
#include <functional>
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
// The buffer holds the bytes [m_begin, m_end) that have been read from the device but not yet
// handed out. It is refilled by moving that unfinished tail to the front and reading behind it,
// and it doubles when one line does not fit, so memory stays bounded by the longest line.
class LineReader
{
public:
    static constexpr std::ptrdiff_t DefaultBufferSize = 256 * 1024;

    // What to do with a UTF-8 byte-order mark (EF BB BF) at the very first byte of the input.
    enum class ByteOrderMark {
        Drop, // the input is a whole file or stream: the mark is not part of its text
        Keep, // the input is text that merely starts there (clipboard text, a chunk of a file)
    };

    explicit LineReader(InputDevice &device, ByteOrderMark byteOrderMark = ByteOrderMark::Keep,
        std::ptrdiff_t bufferSize = DefaultBufferSize);

    // Starts over on `device`, as a reader newly made for it would, and keeps the buffer (as
    // large as the longest line read so far): reading many small inputs in turn then costs no
    // allocation per input.
    void restart(InputDevice &device, ByteOrderMark byteOrderMark = ByteOrderMark::Keep);

    // The next line, without its line end, or nothing at the end of the input or after a
    // read error. The view stays valid until the next call on the reader.
    std::optional<std::string_view> readline() { return nextLine(std::nullopt); }

    // Passes over the lines that do not hold `needle` and returns the next one that does, as
    // readline() would return it. Only the bytes around each `needle` are looked at line by
    // line, so lines without one cost almost nothing.
    std::optional<std::string_view> nextLineContaining(char needle) { return nextLine(needle); }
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
    // The bytes read into the buffer and still where they were read: every line handed out
    // since the last refill lies in them.
    std::string_view bufferedBytes() const { return { m_buffer.constData(), std::size_t(m_end) }; }

    bool hasError() const { return !m_errorString.empty(); }
    // Why reading stopped early: the reason the device gave, or memory running out for a line.
    const std::string &errorString() const { return m_errorString; }
    // The errno behind it: the device's, or ENOMEM.
    int errorNumber() const { return m_errorNumber; }

private:
    // The one reading loop behind both kinds of call: skip to the next line holding `needle`
    // (any line when there is none), then find where that line ends.
    std::optional<std::string_view> nextLine(std::optional<char> needle);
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
    void dropByteOrderMark();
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
    bool m_deviceExhausted = false;
    std::string m_errorString;
    int m_errorNumber = 0;
    std::function<void()> m_beforeRefill;
};
