#pragma once

#include <QIODevice>

// Reads an open file descriptor, which stays the caller's, with one system call per read:
//
// - from its file position on: standard input, a FIFO or a device. QFile would wait until its
//   whole request is filled, so the addresses of a line that a slow producer has written
//   would stay unseen until the producer wrote more or ended;
// - or the bytes [begin, end) of a file, with pread(), so that several slices of one file are
//   read at once, on several threads, without sharing a file position.
//
// A read that a signal interrupts is made again.
class DescriptorDevice final : public QIODevice
{
public:
    explicit DescriptorDevice(int descriptor);
    DescriptorDevice(int descriptor, qint64 begin, qint64 end);
    bool isSequential() const override { return true; }
    // Where the next read of a slice starts.
    qint64 slicePosition() const { return m_position; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const int m_descriptor;
    const bool m_slice;
    qint64 m_position = 0;
    qint64 m_end = 0;
};
