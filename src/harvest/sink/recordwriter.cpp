#include "recordwriter.h"

#include "sink/descriptorwrite.h"

RecordWriter::RecordWriter(int fileDescriptor, Mode mode, qsizetype bufferSize)
    : m_fileDescriptor(fileDescriptor)
    , m_mode(mode)
    , m_bufferSize(qMax<qsizetype>(bufferSize, 1))
{
}

void RecordWriter::lineEnded(qint64 count)
{
    m_count += count;
    m_endedBytes = held().size();
    if (!m_error.isEmpty()) {
        // Nothing more is written after a failed write; what comes is not kept either.
        forgetHeld();
        m_endedBytes = 0;
        return;
    }
    if (m_mode == Mode::LineByLine || (m_mode == Mode::Streaming && m_endedBytes > m_bufferSize))
        writeHeld();
}

void RecordWriter::writeHeld(QByteArrayView ending)
{
    const QByteArrayView leader = m_started ? QByteArrayView() : QByteArrayView(m_leader);
    m_started = true;
    m_error = writeAll(m_fileDescriptor, { leader, held().first(m_endedBytes), ending });
    forgetHeld();
    m_endedBytes = 0;
}

QString RecordWriter::finish()
{
    if (m_count > 0 && m_error.isEmpty())
        writeHeld(QByteArrayView("\r\n", 2));
    forgetHeld();
    m_endedBytes = 0;
    return m_error;
}

void RecordWriter::discard()
{
    forgetHeld();
    m_endedBytes = 0;
}
