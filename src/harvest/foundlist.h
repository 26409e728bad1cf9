#pragma once

#include "textcodec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstring>

// The text one scan collects, held already encoded in the files' code page: the collected text
// of a large scan is the biggest thing in memory, and holding it as bytes keeps it at the size
// of the record it becomes and lets the store write it without another copy.
class FoundList
{
public:
    void append(QStringView text)
    {
        char *out = reserveTail(maximumEncodedSize(text.size()));
        m_used = encodeInto(text, out) - m_storage.constData();
    }
    // Appends text that is already encoded.
    void appendEncoded(QByteArrayView bytes)
    {
        // An empty view may have no storage at all, and memcpy takes no null pointers.
        if (bytes.isEmpty())
            return;
        std::memcpy(reserveTail(bytes.size()), bytes.data(), size_t(bytes.size()));
        m_used += bytes.size();
    }

    bool isEmpty() const { return m_used == 0; }
    QByteArrayView bytes() const { return QByteArrayView(m_storage.constData(), m_used); }
    // The collected text decoded back, for callers that want to look at it as text.
    QString text() const;

private:
    char *reserveTail(qsizetype extra)
    {
        if (m_used + extra > m_storage.size())
            grow(m_used + extra);
        return m_storage.data() + m_used;
    }
    void grow(qsizetype needed);

    // m_storage is allocated ahead; only its first m_used bytes are collected text.
    QByteArray m_storage;
    qsizetype m_used = 0;
};
