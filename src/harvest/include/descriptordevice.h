#pragma once

#include "inputdevice.h"

#include <cstdint>

// Reads an open file descriptor, which stays the caller's, with one system call per read:
//
// - from its file position on: standard input, a FIFO or a device. A read that waited until
//   its whole request was filled would leave the addresses of a line that a slow producer has
//   written unseen until the producer wrote more or ended;
// - or the bytes [begin, end) of a file, with pread(), so that several slices of one file are
//   read at once, on several threads, without sharing a file position.
//
// A read that a signal interrupts is made again.
class DescriptorDevice final : public InputDevice
{
public:
    explicit DescriptorDevice(int descriptor);
    DescriptorDevice(int descriptor, std::int64_t begin, std::int64_t end);

    ReadResult read(char *data, std::ptrdiff_t size) override;
    // Where the next read of a slice starts.
    std::int64_t slicePosition() const { return m_position; }

private:
    const int m_descriptor;
    const bool m_slice;
    std::int64_t m_position = 0;
    std::int64_t m_end = 0;
};
