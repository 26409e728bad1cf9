#include "recordwriter.h"

#include "encodedtext.h"
#include "resultsstore.h"

RecordWriter::RecordWriter(int fileDescriptor, Mode mode, qsizetype bufferSize)
    : m_fileDescriptor(fileDescriptor)
    , m_mode(mode)
    , m_bufferSize(qMax<qsizetype>(bufferSize, 1))
    , m_held(std::make_unique<EncodedText>())
{
}

RecordWriter::~RecordWriter() = default;

void RecordWriter::take(QByteArrayView addresses, qint64 count)
{
    m_count += count;
    if (!m_error.isEmpty())
        return;
    if (m_mode == Mode::Streaming && m_held->size() + addresses.size() > m_bufferSize) {
        // A piece larger than the buffer goes out at once, behind what is held.
        m_error = writeAll(m_fileDescriptor, { m_held->bytes(), addresses });
        m_held->clear();
        return;
    }
    m_held->append(addresses);
}

QString RecordWriter::finish()
{
    if (m_count > 0 && m_error.isEmpty())
        m_error = writeRecord(m_fileDescriptor, m_held->bytes());
    m_held->clear();
    return m_error;
}

void RecordWriter::discard()
{
    m_held->clear();
}
