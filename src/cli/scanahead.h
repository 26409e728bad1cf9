#pragma once

#include "scaninputs.h"
#include "scanneroptions.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Files from this size on are scanned by the writer itself, through scanFile(), which shares a
// large file out between the processors (from 8 MiB); smaller ones are the scan ahead's.
inline constexpr qint64 ScanAheadBelow = 8 * 1024 * 1024;

// What the scan ahead did with one input.
struct ScannedAhead
{
    bool done = false; // false: the writer scans the input itself
    qint64 count = 0;
    // Records only: the addresses of the lines scanned whole, each with its separator.
    QByteArray addresses;
    QString readError; // the input failed part-way; `addresses` holds what came before
};

// Scans the small regular files of a list of inputs on a thread of its own, ahead of the
// writer, so that a second core works while the writer writes out the current input. It keeps
// the inputs' order: the writer takes one result per input, in order, and scans itself what
// the scan ahead left (standard input, FIFOs, large files, records too large to hold, inputs
// that could not be opened). What it holds is bounded: at most HeldLimit bytes of records
// waiting for the writer, and one record of at most HeldLimit bytes being collected.
class ScanAhead
{
public:
    static constexpr qsizetype HeldLimit = 8 * 1024 * 1024;
    static constexpr qsizetype MaximumAhead = 64; // results waiting for the writer

    // Both must outlive the scan ahead.
    ScanAhead(const QList<ScanInput> &inputs, const ScannerOptions &options);
    ~ScanAhead();
    ScanAhead(const ScanAhead &) = delete;
    ScanAhead &operator=(const ScanAhead &) = delete;

    // What was done with the next input of the list; waits until it is known.
    ScannedAhead takeNext();

private:
    void run();

    const QList<ScanInput> &m_inputs;
    const ScannerOptions &m_options;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ScannedAhead> m_ready;
    qsizetype m_readyBytes = 0;
    bool m_stopping = false;
    std::thread m_thread; // last: it starts once everything above is set up
};
