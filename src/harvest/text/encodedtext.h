#pragma once

#include "text/textcodec.h"
#include "text/workingtext.h"
#include "vector/vectorsearch.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// Text held already encoded in the files' code page, appended to piece by piece: the
// addresses that the rules build. Holding them as bytes keeps them at the size of the record
// they become, and lets them be written without another copy.
class EncodedText
{
public:
    EncodedText() = default;
    EncodedText(const EncodedText &other) { append(other.bytes()); }
    EncodedText &operator=(const EncodedText &other)
    {
        if (this != &other) {
            clear();
            append(other.bytes());
        }
        return *this;
    }
    // A moved-from text is empty, with no storage, and as usable as a new one.
    EncodedText(EncodedText &&other) noexcept { swap(other); }
    EncodedText &operator=(EncodedText &&other) noexcept
    {
        EncodedText taken(std::move(other));
        swap(taken);
        return *this;
    }
    void swap(EncodedText &other) noexcept
    {
        std::swap(m_storage, other.m_storage);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_used, other.m_used);
    }

    // Appends bytes that are encoded already (ASCII is its own encoding).
    void append(std::string_view bytes)
    {
        // An empty view may have no storage at all, and memcpy takes no null pointers.
        if (bytes.empty())
            return;
        std::memcpy(reserveTail(std::ptrdiff_t(bytes.size())), bytes.data(), bytes.size());
        m_used += std::ptrdiff_t(bytes.size());
    }
    // Appends encoded pieces one after the other, making room for all of them at once.
    void append(std::initializer_list<std::string_view> pieces)
    {
        std::size_t total = 0;
        for (const std::string_view piece : pieces)
            total += piece.size();
        char *out = reserveTail(std::ptrdiff_t(total));
        for (const std::string_view piece : pieces)
            out = vectorsearch::copyBytes(out, piece.data(), piece.size());
        m_used += std::ptrdiff_t(total);
    }
    // Encodes 16-bit text and appends it.
    void append(std::u16string_view units)
    {
        char *out = reserveTail(maximumEncodedSize(std::ptrdiff_t(units.size())));
        m_used = encodeInto(units, out) - m_storage.get();
    }
    void append(const WorkingText &value)
    {
        value.visit([this](auto text) { append(text); });
    }

    bool isEmpty() const { return m_used == 0; }
    std::ptrdiff_t size() const { return m_used; }
    std::string_view bytes() const
    {
        return std::string_view(m_storage.get(), std::size_t(m_used));
    }
    // Empties the text and keeps its storage for what comes next.
    void clear() { m_used = 0; }
    // The text decoded back, for callers that want to look at it as text.
    std::u16string text() const { return decodeText(bytes()); }

private:
    // Room for `extra` more bytes after the text. The storage grows by doubling, and only the
    // bytes of the text move; the new bytes are left as they come, since they are written next.
    char *reserveTail(std::ptrdiff_t extra)
    {
        if (m_used + extra > m_capacity) {
            const std::ptrdiff_t capacity
                = std::max({ m_used + extra, 2 * m_capacity, std::ptrdiff_t(4096) });
            std::unique_ptr<char[]> storage(new char[std::size_t(capacity)]);
            if (m_used > 0)
                std::memcpy(storage.get(), m_storage.get(), std::size_t(m_used));
            m_storage = std::move(storage);
            m_capacity = capacity;
        }
        return m_storage.get() + m_used;
    }

    // m_storage holds m_capacity bytes; only its first m_used bytes are text.
    std::unique_ptr<char[]> m_storage;
    std::ptrdiff_t m_capacity = 0;
    std::ptrdiff_t m_used = 0;
};
