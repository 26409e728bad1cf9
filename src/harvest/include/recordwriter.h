#pragma once

#include "addresssink.h"

#include <QString>

// A sink that writes one scan's record to a file descriptor: the addresses with their
// terminators, then CR LF, or nothing when the scan found none.
class RecordWriter final : public AddressSink
{
public:
    enum class Mode {
        // Holds the whole record until finish(), so that a scan that fails part-way can be
        // dropped with nothing written.
        WholeRecord,
        // Writes the addresses as they come, through a buffer of `bufferSize` bytes, so that
        // memory stays bounded whatever the size of the record.
        Streaming,
    };

    static constexpr qsizetype DefaultBufferSize = 64 * 1024;

    RecordWriter(int fileDescriptor, Mode mode, qsizetype bufferSize = DefaultBufferSize);

    // The number of addresses taken so far.
    qint64 count() const { return m_count; }

    // Writes what is held and the record's CR LF, when any address came. Returns the reason
    // when any write of the record failed, an empty string otherwise.
    QString finish();
    // Forgets what is held without writing it (what was written already stays written).
    void discard();

protected:
    void lineEnded(qint64 count) override;

private:
    const int m_fileDescriptor;
    const Mode m_mode;
    const qsizetype m_bufferSize;
    qint64 m_count = 0;
    QString m_error; // the first write that failed; later writes are not tried
};
