#pragma once

#include "text/textcodec.h"
#include "text/workingtext.h"
#include "vector/vectorsearch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

// Text held already encoded in the files' code page, appended to piece by piece: the
// addresses that the rules build. Holding them as bytes keeps them at the size of the record
// they become, and lets them be written without another copy.
class EncodedText
{
public:
    EncodedText() = default;
    EncodedText(const EncodedText &) = default;
    EncodedText &operator=(const EncodedText &) = default;
    // A moved-from text is empty and as usable as a new one.
    EncodedText(EncodedText &&other) noexcept
        : m_storage(std::move(other.m_storage))
        , m_used(std::exchange(other.m_used, 0))
    {
        other.m_storage.clear();
    }
    EncodedText &operator=(EncodedText &&other) noexcept
    {
        m_storage = std::move(other.m_storage);
        m_used = std::exchange(other.m_used, 0);
        other.m_storage.clear();
        return *this;
    }

    // Appends bytes that are encoded already (ASCII is its own encoding).
    void append(std::string_view bytes)
    {
        // An empty view may have no storage at all, and memcpy takes no null pointers.
        if (bytes.empty())
            return;
        std::memcpy(reserveTail(qsizetype(bytes.size())), bytes.data(), bytes.size());
        m_used += qsizetype(bytes.size());
    }
    void append(QByteArrayView bytes) { append(std::string_view(bytes.data(), bytes.size())); }
    // Appends encoded pieces one after the other, making room for all of them at once.
    void append(std::initializer_list<std::string_view> pieces)
    {
        std::size_t total = 0;
        for (const std::string_view piece : pieces)
            total += piece.size();
        char *out = reserveTail(qsizetype(total));
        for (const std::string_view piece : pieces)
            out = vectorsearch::copyBytes(out, piece.data(), piece.size());
        m_used += qsizetype(total);
    }
    // Encodes 16-bit text and appends it.
    void append(std::u16string_view units)
    {
        const QStringView text(units.data(), qsizetype(units.size()));
        char *out = reserveTail(maximumEncodedSize(text.size()));
        m_used = encodeInto(text, out) - m_storage.constData();
    }
    void append(const WorkingText &value)
    {
        value.visit([this](auto text) { append(text); });
    }

    bool isEmpty() const { return m_used == 0; }
    qsizetype size() const { return m_used; }
    QByteArrayView bytes() const { return QByteArrayView(m_storage.constData(), m_used); }
    // Empties the text and keeps its storage for what comes next.
    void clear() { m_used = 0; }
    // The text decoded back, for callers that want to look at it as text.
    QString text() const { return decodeText(bytes()); }

private:
    char *reserveTail(qsizetype extra)
    {
        if (m_used + extra > m_storage.size())
            m_storage.resize(qMax(m_used + extra, qMax<qsizetype>(m_storage.size() * 2, 4096)));
        return m_storage.data() + m_used;
    }

    // m_storage is allocated ahead; only its first m_used bytes are text.
    QByteArray m_storage;
    qsizetype m_used = 0;
};
