#pragma once

#include "addresssink.h"
#include "encodedtext.h"

// The sink that collects everything a scan finds, to be saved as one record at its end.
class FoundList final : public AddressSink
{
public:
    FoundList() = default;
    // A scan refers to its sink; a copy would collect apart from it.
    FoundList(const FoundList &) = delete;
    FoundList &operator=(const FoundList &) = delete;

    void take(QByteArrayView addresses, qint64 count) override
    {
        m_text.append(addresses);
        m_count += count;
    }

    bool isEmpty() const { return m_text.isEmpty(); }
    // The collected addresses, each followed by its terminator, encoded.
    QByteArrayView bytes() const { return m_text.bytes(); }
    QString text() const { return m_text.text(); }
    // The number of addresses collected, duplicates included.
    qint64 count() const { return m_count; }

private:
    EncodedText m_text;
    qint64 m_count = 0;
};
