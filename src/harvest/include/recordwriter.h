#pragma once

#include "addresssink.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// A sink that writes one scan's record to a file descriptor: the addresses with their
// separators, then CR LF, or nothing when the scan found none. Laid out as address lines, it
// writes the addresses alone, each a line of its own, for filters that read line by line.
class RecordWriter final : public AddressSink
{
public:
    enum class Layout {
        // One record: the leader once, the addresses each with its separator, then CR LF.
        Record,
        // Each address on a line of its own: the scan's separator is an LF, and the leader
        // stands before every address. Nothing follows the last line.
        AddressLines,
    };

    enum class Mode {
        // Holds the whole record until finish(), so that a scan that fails part-way can be
        // dropped with nothing written.
        WholeRecord,
        // Writes the addresses as they come, through a buffer of `bufferSize` bytes, so that
        // memory stays bounded whatever the size of the record.
        Streaming,
        // As Streaming, and also writes what it holds at the end of every input line that gave
        // an address, so that a reader sees each line's addresses as soon as the line is read.
        LineByLine,
    };

    static constexpr std::ptrdiff_t DefaultBufferSize = 64 * 1024;

    RecordWriter(int fileDescriptor, Mode mode, std::ptrdiff_t bufferSize = DefaultBufferSize);

    // Bytes written once, just before the record's first address (a file name, say); nothing
    // of them is written for a scan that finds no address.
    void setLeader(std::string leader) { m_leader = std::move(leader); }
    // Before the first address is taken.
    void setLayout(Layout layout) { m_layout = layout; }

    // The number of addresses taken so far.
    std::int64_t count() const { return m_count; }

    // Writes what is held and the record's CR LF (none for address lines), when any address
    // came. Returns the reason when any write of the record failed, an empty string otherwise.
    // After a scan that failed part-way, this ends the record so far: the addresses of the lines
    // that were scanned whole are written, and the CR LF puts whatever comes next on a line of its
    // own.
    std::string finish();
    // Forgets what is held without writing it (what was written already stays written).
    void discard();

protected:
    void lineEnded(std::int64_t count) override;

private:
    // Writes the bytes of the lines ended so far (the leader first, the first time) and forgets
    // what is held; `ending` follows them in the same write.
    void writeHeld(std::string_view ending = {});
    // The address lines of the lines ended so far, each after the leader.
    std::string ledAddressLines() const;

    const int m_fileDescriptor;
    const Mode m_mode;
    const std::ptrdiff_t m_bufferSize;
    std::string m_leader;
    Layout m_layout = Layout::Record;
    bool m_started = false; // the leader has been written
    std::int64_t m_count = 0;
    // How many of the bytes held belong to lines that ended; a scan that fails inside a line
    // (memory ran out) may have appended part of that line's addresses behind them.
    std::ptrdiff_t m_endedBytes = 0;
    std::string m_error; // the first write that failed; later writes are not tried
};
