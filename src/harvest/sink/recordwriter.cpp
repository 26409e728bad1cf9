/*
 * Holds address text until the mode lets it go out to the descriptor: at each lineEnded(), once
 * the held bytes exceed the buffer size, or at finish(). A write sends only the first m_endedBytes
 * of the held text, then empties it. The first error stays in m_error: text that comes later is
 * dropped, and finish() returns that error.
 */
#include "recordwriter.h"

#include "descriptorwrite.h"

#include <algorithm>
#include <cassert>

RecordWriter::RecordWriter(int fileDescriptor, Mode mode, std::ptrdiff_t bufferSize)
    : m_fileDescriptor(fileDescriptor)
    , m_mode(mode)
    , m_bufferSize(std::max<std::ptrdiff_t>(bufferSize, 1))
{
}

void RecordWriter::lineEnded(std::int64_t count)
{
    m_count += count;
    m_endedBytes = std::ptrdiff_t(held().size());
    if (!m_error.empty()) {
        // Nothing more is written after a failed write; what comes is not kept either.
        forgetHeld();
        m_endedBytes = 0;
        return;
    }
    // With a buffer size of 10, Streaming still holds 10 bytes and writes at 11.
    if (m_mode == Mode::LineByLine || (m_mode == Mode::Streaming && m_endedBytes > m_bufferSize))
        writeHeld();
}

std::string RecordWriter::ledAddressLines() const
{
    const std::string_view lines = held().substr(0, std::size_t(m_endedBytes));
    std::string led;
    led.reserve(
        lines.size() + std::size_t(std::count(lines.begin(), lines.end(), '\n')) * m_leader.size());
    for (std::size_t start = 0; start < lines.size();) {
        // An address holds no line end: the scan cuts lines at every CR and LF.
        const std::size_t end = lines.find('\n', start);
        assert(end != std::string_view::npos);
        led += m_leader;
        led += lines.substr(start, end + 1 - start);
        start = end + 1;
    }
    return led;
}

void RecordWriter::writeHeld(std::string_view ending)
{
    if (m_layout == Layout::AddressLines && !m_leader.empty()) {
        m_error = writeAll(m_fileDescriptor, { ledAddressLines(), ending });
    } else {
        // Outside AddressLines the leader goes out once, ahead of the first write; m_started keeps
        // it from the later ones.
        const std::string_view leader = m_started || m_layout == Layout::AddressLines
            ? std::string_view()
            : std::string_view(m_leader);
        m_error = writeAll(
            m_fileDescriptor, { leader, held().substr(0, std::size_t(m_endedBytes)), ending });
    }
    m_started = true;
    forgetHeld();
    m_endedBytes = 0;
}

std::string RecordWriter::finish()
{
    // The count decides, not the held bytes: a Streaming record whose text has all gone out still
    // needs its closing CR LF.
    if (m_count > 0 && m_error.empty())
        writeHeld(m_layout == Layout::Record ? std::string_view("\r\n", 2) : std::string_view());
    forgetHeld();
    m_endedBytes = 0;
    return m_error;
}

void RecordWriter::discard()
{
    forgetHeld();
    m_endedBytes = 0;
}
