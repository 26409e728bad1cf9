#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

// Lets another thread follow a running scan and stop it. The scan counts what it reads and
// finds into the control as it goes. Until the scan begins to write its record, cancel() is
// kept: the scan's next read fails, it ends as cancelled, and nothing is saved, even when the
// last read is already done. From the moment the write begins, cancel() is refused, so that a
// record is either not written at all or written whole. Every member may be called from any
// thread.
class ScanControl
{
public:
    enum class Stage {
        Scanning, // reading and finding; a cancel is still kept
        Cancelled, // the scan stops and saves nothing
        Saving, // the record's write has begun and will be finished
    };

    // Asks the scan to stop. Returns whether the scan is cancelled: false once it is saving.
    bool cancel()
    {
        Stage expected = Stage::Scanning;
        return m_stage.compare_exchange_strong(expected, Stage::Cancelled)
            || expected == Stage::Cancelled;
    }
    // For the store, just before it writes the record: returns whether the write may begin,
    // that is, whether the scan was not cancelled first. From then on cancel() is refused.
    bool beginSaving()
    {
        Stage expected = Stage::Scanning;
        return m_stage.compare_exchange_strong(expected, Stage::Saving)
            || expected == Stage::Saving;
    }
    Stage stage() const { return m_stage.load(); }
    bool isCancelled() const { return stage() == Stage::Cancelled; }
    bool isSaving() const { return stage() == Stage::Saving; }

    // The bytes of input read so far, never more than totalBytes() when that is known. A file
    // scanned in chunks reads a few lines twice, which are counted once.
    std::int64_t bytesRead() const
    {
        const std::int64_t read = m_bytesRead.load(std::memory_order_relaxed);
        const std::int64_t total = totalBytes();
        return total >= 0 ? std::min(read, total) : read;
    }
    // The size of the input, or -1 while it is not known.
    std::int64_t totalBytes() const { return m_totalBytes.load(std::memory_order_relaxed); }
    // The addresses the scan has found so far.
    std::int64_t addressesFound() const { return m_addressesFound.load(std::memory_order_relaxed); }

    // For the scans.
    void setTotalBytes(std::int64_t size) { m_totalBytes.store(size, std::memory_order_relaxed); }
    void addBytesRead(std::int64_t count)
    {
        m_bytesRead.fetch_add(count, std::memory_order_relaxed);
    }
    void addAddressesFound(std::int64_t count)
    {
        m_addressesFound.fetch_add(count, std::memory_order_relaxed);
    }

private:
    // Moves only from Scanning, to Cancelled or to Saving, and never back: whichever of
    // cancel() and beginSaving() comes first decides.
    std::atomic<Stage> m_stage { Stage::Scanning };
    std::atomic<std::int64_t> m_bytesRead { 0 };
    std::atomic<std::int64_t> m_totalBytes { -1 };
    std::atomic<std::int64_t> m_addressesFound { 0 };
};
