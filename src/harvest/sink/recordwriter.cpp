#include "recordwriter.h"

#include "descriptorwrite.h"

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

QByteArray RecordWriter::ledAddressLines() const
{
    const QByteArrayView lines = held().first(m_endedBytes);
    QByteArray led;
    led.reserve(lines.size() + lines.count('\n') * m_leader.size());
    for (qsizetype start = 0; start < lines.size();) {
        // An address holds no line end: the scan cuts lines at every CR and LF.
        const qsizetype end = lines.indexOf('\n', start);
        Q_ASSERT(end >= 0);
        led += m_leader;
        led += lines.sliced(start, end + 1 - start);
        start = end + 1;
    }
    return led;
}

void RecordWriter::writeHeld(QByteArrayView ending)
{
    if (m_layout == Layout::AddressLines && !m_leader.isEmpty()) {
        m_error = writeAll(m_fileDescriptor, { ledAddressLines(), ending });
    } else {
        const QByteArrayView leader = m_started || m_layout == Layout::AddressLines
            ? QByteArrayView()
            : QByteArrayView(m_leader);
        m_error = writeAll(m_fileDescriptor, { leader, held().first(m_endedBytes), ending });
    }
    m_started = true;
    forgetHeld();
    m_endedBytes = 0;
}

QString RecordWriter::finish()
{
    if (m_count > 0 && m_error.isEmpty())
        writeHeld(m_layout == Layout::Record ? QByteArrayView("\r\n", 2) : QByteArrayView());
    forgetHeld();
    m_endedBytes = 0;
    return m_error;
}

void RecordWriter::discard()
{
    forgetHeld();
    m_endedBytes = 0;
}
