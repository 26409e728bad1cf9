#pragma once

#include "inputscan.h"
#include "orderedwork.h"
#include "scaninputs.h"
#include "scanneroptions.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the pool did with one input.
struct PooledScan
{
    bool done = false; // false: the writer scans the input itself
    InputScan scan;
    // Records and address lines only: the addresses of the lines scanned whole, each with its
    // separator.
    std::string addresses;
};

// An input, and what the pool did with it.
struct PooledInput
{
    ScanInput input;
    PooledScan scan;
};

// Scans the small regular files of a list of inputs on every processor, ahead of the writer,
// while the list is still being found: the walk of a large tree and its scans overlap. The
// writer takes one result per input, in the inputs' order, and scans itself what the pool left
// (standard input, FIFOs, files large enough to be shared out in chunks, records too large to
// hold). The inputs are shared out in batches of consecutive ones, each claimed by one thread
// and opened and read with few system calls, so that a tree of many small files costs the
// threads neither a hand-off per file nor a second look at each file.
//
// What it holds is bounded: at most HeldLimit bytes of records waiting for the writer (a larger
// one is left to the writer), and results for at most MaximumAhead inputs. The ordered work of
// the core does the sharing out and the waits. The finder waits too, once the inputs found and
// not yet taken by the writer are as many as the pool may hold: each holds the open handle of
// the folder a walk found it in, and a process may have only so many files open.
class ScanPool
{
public:
    static constexpr std::ptrdiff_t HeldLimit = 8 * 1024 * 1024;
    static constexpr std::ptrdiff_t MaximumAhead = 4096;
    // Inputs to a claim while more may come; the last ones are shared out in smaller batches.
    static constexpr std::ptrdiff_t FullBatch = 32;

    // `options` must outlive the pool.
    ScanPool(const ScannerOptions &options, int threads);
    ~ScanPool();
    ScanPool(const ScanPool &) = delete;
    ScanPool &operator=(const ScanPool &) = delete;

    // The next input, in order, from the one thread that finds them; it waits while the pool
    // holds as many as it may. False once the pool has stopped: no more need be found.
    bool append(ScanInput input);
    // No more inputs come.
    void endInputs();
    // The next input and what was done with it, once that is known; nothing when every input
    // has been taken and no more come. While the next one is not done, the caller scans a batch
    // of its own with `scanner`, when there is one to claim, rather than wait.
    std::optional<PooledInput> takeNext(InputScanner &scanner);
    // The threads stop after the file each has in hand, and append() takes no more.
    void stop();

private:
    using Work = OrderedWork<ScanInput, PooledScan>;

    void work();
    // Scans the inputs of `claim` and hands the results over.
    void scanClaim(Work::Claim claim, InputScanner &scanner);

    const ScannerOptions &m_options;
    const int m_threadCount;
    const std::ptrdiff_t m_inputsHeld; // found and not yet taken, at most
    // Guards the counts below, which let the finder wait for room in the pool.
    std::mutex m_countMutex;
    std::condition_variable m_roomMade;
    std::ptrdiff_t m_appended = 0;
    std::ptrdiff_t m_taken = 0;
    bool m_finderWaits = false;
    bool m_stopped = false;
    Work m_work;
    std::vector<std::thread> m_threads; // last: they start once everything above is set up
};
