/*
 * Writes a record to a descriptor: streaming mode sends held text early, finish() sends the rest,
 * and the first error stops all later writes.
 */
#include "recordwriter.h"

#include "resultsstore.h"

RecordWriter::RecordWriter(int fileDescriptor, Mode mode, qsizetype bufferSize)
    : m_fileDescriptor(fileDescriptor)
    , m_mode(mode)
    , m_bufferSize(qMax<qsizetype>(bufferSize, 1))
{
}

void RecordWriter::lineEnded(qint64 count)
{
    m_count += count;
    if (!m_error.isEmpty()) {
        // Nothing more is written after a failed write; what comes is not kept either.
        forgetHeld();
        return;
    }
    if (m_mode == Mode::Streaming && held().size() > m_bufferSize) {
        m_error = writeAll(m_fileDescriptor, { held() });
        forgetHeld();
    }
}

QString RecordWriter::finish()
{
    // With a zero count nothing is written, not even CR LF; otherwise writeRecord() still adds it
    // when streaming left no text held.
    if (m_count > 0 && m_error.isEmpty())
        m_error = writeRecord(m_fileDescriptor, held());
    forgetHeld();
    return m_error;
}

void RecordWriter::discard()
{
    forgetHeld();
}
