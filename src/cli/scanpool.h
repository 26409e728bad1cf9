#pragma once

#include "scaninputs.h"
#include "scanneroptions.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// What the pool did with one input.
struct PooledScan
{
    bool done = false; // false: the writer scans the input itself
    bool opened = false; // false: it could not be opened, and `error` says why
    bool binary = false; // -I took it for binary
    qint64 count = 0;
    // Records and address lines only: the addresses of the lines scanned whole, each with its
    // separator.
    QByteArray addresses;
    QString error; // why it could not be opened, or why it failed part-way
};

// Scans the small regular files of a list of inputs on every processor, ahead of the writer,
// which takes one result per input, in the inputs' order, and scans itself what the pool left
// (standard input, FIFOs, files large enough to be shared out in chunks, records too large to
// hold). The inputs are shared out in batches of consecutive ones, each claimed by one thread
// at a time and opened and read with few system calls, so that a tree of many small files
// costs the threads neither a hand-off per file nor a second look at each file.
//
// What it holds is bounded: at most HeldLimit bytes of records waiting for the writer (one
// record larger than that is left to the writer), and results for at most MaximumAhead inputs.
class ScanPool
{
public:
    static constexpr qsizetype HeldLimit = 8 * 1024 * 1024;
    static constexpr qsizetype MaximumAhead = 4096;

    // Both must outlive the pool.
    ScanPool(const QList<ScanInput> &inputs, const ScannerOptions &options, int threads);
    ~ScanPool();
    ScanPool(const ScanPool &) = delete;
    ScanPool &operator=(const ScanPool &) = delete;

    // What was done with the next input of the list; waits until it is known.
    PooledScan takeNext();

private:
    void work();
    // The first input of the next batch a thread may claim, or -1 when there is none left or
    // the pool is stopping; waits while the writer is too far behind.
    qsizetype claimBatch();

    const QList<ScanInput> &m_inputs;
    const ScannerOptions &m_options;
    const qsizetype m_batchSize;
    std::vector<PooledScan> m_results;
    std::vector<char> m_batchDone; // one per batch; set under m_mutex
    std::mutex m_mutex;
    std::condition_variable m_writerWakes;
    std::condition_variable m_workersWake;
    qsizetype m_nextClaim = 0; // the first input of the next batch to claim
    qsizetype m_taken = 0; // the inputs the writer has taken
    qsizetype m_heldBytes = 0;
    bool m_writerWaits = false;
    int m_workersWaiting = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // last: they start once everything above is set up
};
