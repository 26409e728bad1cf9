#pragma once

#include "addresssink.h"
#include "textcodec.h"

// The sink that collects everything a scan finds, to be saved as one record at its end.
class FoundList final : public AddressSink
{
public:
    bool isEmpty() const { return held().isEmpty(); }
    // The collected addresses, each followed by its terminator, encoded.
    QByteArrayView bytes() const { return held(); }
    QString text() const { return decodeText(held()); }
    // The number of addresses collected, duplicates included.
    qint64 count() const { return m_count; }

protected:
    void lineEnded(qint64 count) override { m_count += count; }

private:
    qint64 m_count = 0;
};
