#pragma once

#include "platform/platform.h"
#include "scan/linescan.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// How a chunked scan shares a large regular file between threads. The defaults suit the
// program; tests choose small values to get many chunks, and workers that stop ahead.
struct ParallelScan
{
    // Smaller files are scanned on one thread.
    std::int64_t parallelFrom = ChunkedScanFrom;
    // A chunk is about this long and ends after a line end (or at the end of the file).
    std::int64_t chunkSize = 4 * 1024 * 1024;
    // How far past that a line end is looked for before a chunk ends inside a long line (where
    // the split text allows it).
    std::ptrdiff_t lineEndSearch = 64 * 1024;
    // The addresses a worker holds for one chunk before it stops and leaves the rest of the
    // chunk to the thread that hands the chunks to the sink.
    std::ptrdiff_t heldLimit = 4 * 1024 * 1024;
    // Threads that scan chunks; fewer than two scans the file on the calling thread alone.
    int threads = 0; // 0: one per processor this process may run on
    // How many chunks may be scanned or held at once. With heldLimit this bounds the memory a
    // scan holds, whatever the size of the file or of its record.
    int chunksInFlight = 4;
    // How far past a chunk's length a place to end it is looked for. A line longer than that
    // with nowhere to cut it is scanned by the thread that hands the chunks to the sink, as it
    // reads it, and the workers go on after it: searching it to its end first would read it
    // twice.
    std::int64_t cutSearch = 4 * 1024 * 1024;
    // The first chunk is at most this long, so that the first addresses reach the sink soon
    // after the scan starts rather than after a whole chunk.
    std::int64_t firstChunkSize = 512 * 1024;
};

// A regular file that a chunked scan reads, with everything every part of the scan reads it
// by: the rules' settings, the control that follows the scan, and the limits.
struct ChunkedFile
{
    int descriptor;
    std::int64_t size;
    const PreparedSettings &settings;
    ScanControl *control;
    const ParallelScan &limits;
};

// One scan of a large regular file on several threads that gives exactly the one-thread scan.
// The working values at any line depend only on the tokens before it, and once every value
// has been set by a token of a chunk, the values from there on no longer depend on anything
// before the chunk. So workers scan chunks ahead from unknown values, and the calling thread
// hands them to the sink in file order: each chunk's lines up to the point where every value
// became known are scanned again from the values the chunk before left; what the worker found
// after that point is exactly what one thread would find there.
class ChunkedScan
{
public:
    explicit ChunkedScan(const ChunkedFile &file)
        : m_file(file)
    {
    }

    // Scans the whole file into `sink`. None when no worker thread could be started, before
    // anything was read.
    std::optional<ScanTally> run(AddressSink &sink);

private:
    struct Chunk;
    class Pipeline;

    ScanTally handOver(Chunk &chunk, AddressSink &sink);
    ScanTally scanLongLine(const Chunk &chunk, AddressSink &sink, std::int64_t &end);

    const ChunkedFile m_file;
    // The working values where the chunks handed over so far end.
    scanstate m_state;
};

// scanFile() with the given limits.
ScanTally scanFile(const platform::FileDescriptor &input, const ScanSettings &settings,
    AddressSink &sink, ScanControl *control, const ParallelScan &parallel);
