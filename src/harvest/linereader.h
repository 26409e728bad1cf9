#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

class QIODevice;

// Reads lines of bytes from a device through one large buffer.
//
// A line ends at CR LF, at a CR on its own or at an LF on its own; the line end is not part of
// the line. A last line without a line end is still a line, a line end at the very end of the
// input is not followed by an extra empty line, and empty input has no lines.
//
// The buffer holds the bytes [m_begin, m_end) that have been read from the device but not yet
// handed out. It is refilled by moving that unfinished tail to the front and reading behind it,
// and it doubles when one line does not fit, so memory stays bounded by the longest line.
class LineReader
{
public:
    static constexpr qsizetype DefaultBufferSize = 256 * 1024;

    // `device` must be open for reading; the reader reads it with read() only.
    explicit LineReader(QIODevice &device, qsizetype bufferSize = DefaultBufferSize);

    // True when no byte is left to read, or when reading failed.
    bool atEnd();

    // The next line, without its line end. Call it only while atEnd() is false. The view stays
    // valid until the next call on the reader.
    QByteArrayView readline();

    // Passes over the lines that do not hold `needle` and returns the next one that does, or
    // nothing when the input is exhausted. Equivalent to calling readline() and dropping the
    // lines without `needle`, but only the bytes around each `needle` are looked at line by
    // line. The view stays valid until the next call on the reader.
    std::optional<QByteArrayView> nextLineContaining(char needle);

    // How many bytes of the input lie before the next line, line ends included.
    qint64 consumed() const { return m_dropped + m_begin; }

    bool hasError() const { return !m_errorString.isEmpty(); }
    QString errorString() const { return m_errorString; }

private:
    // Moves the unread tail to the front, grows the buffer when it is full, and reads more.
    // Returns false at the end of the input or on a read error.
    bool fill();
    // Drops the LF of a CR LF pair whose CR ended the previous line.
    void skipPairedLineFeed();

    QIODevice &m_device;
    QByteArray m_buffer;
    qsizetype m_begin = 0; // first byte not yet handed out
    qsizetype m_end = 0; // one past the last byte read from the device
    qint64 m_dropped = 0; // bytes moved out of the front of the buffer so far
    bool m_afterCarriageReturn = false; // the last line ended at a CR whose LF may follow
    bool m_deviceExhausted = false;
    QString m_errorString;
};
