#pragma once

#include "filescan.h"

#include <QtGlobal>

// How scanFile() shares a large regular file between threads. The defaults suit the program;
// tests choose small values to get many chunks, and workers that stop ahead.
struct ParallelScan
{
    // Smaller files are scanned on one thread.
    qint64 parallelFrom = 8 * 1024 * 1024;
    // A chunk is about this long and ends after a line end (or at the end of the file).
    qint64 chunkSize = 4 * 1024 * 1024;
    // How far past that a line end is looked for before a chunk ends inside a long line (where
    // the split text allows it).
    qsizetype lineEndSearch = 64 * 1024;
    // The addresses a worker holds for one chunk before it stops and leaves the rest of the
    // chunk to the thread that hands the chunks to the sink.
    qsizetype heldLimit = 4 * 1024 * 1024;
    // Threads that scan chunks; fewer than two scans the file on the calling thread alone.
    int threads = 0; // 0: one per processor this process may run on
    // How many chunks may be scanned or held at once. With heldLimit this bounds the memory a
    // scan holds, whatever the size of the file or of its record.
    int chunksInFlight = 4;
    // How far past a chunk's length a place to end it is looked for. A line longer than that
    // with nowhere to cut it is scanned by the thread that hands the chunks to the sink, as it
    // reads it, and the workers go on after it: searching it to its end first would read it
    // twice.
    qint64 cutSearch = 4 * 1024 * 1024;
    // The first chunk is at most this long, so that the first addresses reach the sink soon
    // after the scan starts rather than after a whole chunk.
    qint64 firstChunkSize = 512 * 1024;
};

ScanTally scanFile(QFile &input, const ScanSettings &settings, AddressSink &sink,
    ScanControl *control, const ParallelScan &parallel);
