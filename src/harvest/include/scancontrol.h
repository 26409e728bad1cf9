#pragma once

#include <QtGlobal>

#include <atomic>

// Lets another thread follow a running scan and stop it. The scan counts what it reads and
// finds into the control as it goes; cancel() makes its next read fail, after which the scan
// ends as cancelled, with nothing saved. Every member may be called from any thread.
class ScanControl
{
public:
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    // The bytes of input read so far, never more than totalBytes() when that is known. A file
    // scanned in chunks reads a few lines twice, which are counted once.
    qint64 bytesRead() const
    {
        const qint64 read = m_bytesRead.load(std::memory_order_relaxed);
        const qint64 total = totalBytes();
        return total >= 0 ? qMin(read, total) : read;
    }
    // The size of the input, or -1 while it is not known.
    qint64 totalBytes() const { return m_totalBytes.load(std::memory_order_relaxed); }
    // The addresses the scan has found so far.
    qint64 addressesFound() const { return m_addressesFound.load(std::memory_order_relaxed); }

    // For the scans.
    void setTotalBytes(qint64 size) { m_totalBytes.store(size, std::memory_order_relaxed); }
    void addBytesRead(qint64 count) { m_bytesRead.fetch_add(count, std::memory_order_relaxed); }
    void addAddressesFound(qint64 count)
    {
        m_addressesFound.fetch_add(count, std::memory_order_relaxed);
    }

private:
    std::atomic<bool> m_cancelled { false };
    std::atomic<qint64> m_bytesRead { 0 };
    std::atomic<qint64> m_totalBytes { -1 };
    std::atomic<qint64> m_addressesFound { 0 };
};
