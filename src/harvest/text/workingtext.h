#pragma once

#include "vector/vectorsearch.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// One working value of a scan: text of 16-bit units. A value taken from an ASCII line is held
// as its bytes, which are at once its units and its encoded form, so that it is neither
// widened nor encoded again; any other value is held as 16-bit units. Both kinds live in one
// storage, which is kept from token to token: replacing a value allocates only when it
// outgrows everything the value held before.
//
// A value taken from a line whose bytes stay where they are (the line reader's buffer) may
// instead be a view of those bytes, lent with lend(): most values are replaced by the next
// line's before anything reads them, and a copy of each would be wasted. The value's text is
// then the lent bytes, read through the same visit() as a copy, so that it is never stale;
// the lender calls keep() before the bytes move or go, which copies them into the storage.
//
// The text is reached through visit(), which hands it over as what it is, so no caller can
// read one kind as the other.
class WorkingText
{
public:
    enum class Kind {
        Ascii, // the storage holds size() bytes, each below 0x80
        Utf16, // the storage holds size() 16-bit units
    };

    WorkingText() = default;
    WorkingText(const WorkingText &other) { *this = other; }
    WorkingText &operator=(const WorkingText &other);
    // A moved-from value is empty, with no storage, and as usable as a new one.
    WorkingText(WorkingText &&other) noexcept { swap(other); }
    WorkingText &operator=(WorkingText &&other) noexcept
    {
        WorkingText taken(std::move(other));
        swap(taken);
        return *this;
    }
    void swap(WorkingText &other) noexcept
    {
        std::swap(m_storage, other.m_storage);
        std::swap(m_text, other.m_text);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_size, other.m_size);
        std::swap(m_kind, other.m_kind);
    }

    Kind kind() const { return m_kind; }
    std::ptrdiff_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Whether the value is a view of bytes lent to it rather than a copy in its storage.
    bool isLent() const { return m_size > 0 && m_text != m_storage.get(); }

    // Calls `visitor` with the value as a std::string_view of ASCII bytes or as a
    // std::u16string_view, whichever it holds, and returns what the visitor returns.
    template<typename Visitor> decltype(auto) visit(Visitor &&visitor) const
    {
        // Said so that gcc does not fear a copy of the text of SIZE_MAX bytes.
        if (m_size < 0)
            __builtin_unreachable();
        if (m_kind == Kind::Ascii)
            return visitor(std::string_view(bytes(), std::size_t(m_size)));
        return visitor(
            std::u16string_view(static_cast<const char16_t *>(m_text), std::size_t(m_size)));
    }

    // Replaces the value. `ascii` must hold ASCII bytes only; neither view may point into
    // this value.
    void assign(std::string_view ascii)
    {
        vectorsearch::copyBytes(reserveBytes(ascii.size()), ascii.data(), ascii.size());
        m_size = std::ptrdiff_t(ascii.size());
        m_kind = Kind::Ascii;
    }
    void assign(std::u16string_view units)
    {
        std::copy(units.begin(), units.end(), reserveUnits(units.size()));
        m_size = std::ptrdiff_t(units.size());
        m_kind = Kind::Utf16;
    }
    // Replaces the value by a view of `ascii`, whose bytes must stay where they are until
    // keep() or the next change of the value.
    void lend(std::string_view ascii)
    {
        m_text = ascii.data();
        m_size = std::ptrdiff_t(ascii.size());
        m_kind = Kind::Ascii;
    }
    // Whether the value, if lent, is a view of some of `bytes`.
    bool isLentFrom(std::string_view bytes) const
    {
        return !isLent()
            || (bytes.data() <= this->bytes()
                && this->bytes() + m_size <= bytes.data() + bytes.size());
    }
    // Makes a lent value a copy in the value's own storage.
    void keep()
    {
        if (isLent())
            assign(std::string_view(bytes(), std::size_t(m_size)));
    }
    // Empties a lent value without copying it, for a scan that failed and whose values are
    // not used: the copy could fail as well.
    void forgetLent() noexcept
    {
        if (isLent()) {
            m_text = m_storage.get();
            m_size = 0;
        }
    }

    // Replaces the value by `first`, `middle` and `last` joined in this order. `middle` is
    // ASCII; `first` is ASCII bytes or 16-bit units; `last` may not be this value.
    template<typename Unit>
    void assignJoined(std::basic_string_view<Unit> first, char middle, const WorkingText &last)
    {
        const std::size_t size = first.size() + 1 + std::size_t(last.size());
        if constexpr (std::is_same_v<Unit, char>) {
            if (last.kind() == Kind::Ascii) {
                char *out = vectorsearch::copyBytes(reserveBytes(size), first.data(), first.size());
                *out++ = middle;
                vectorsearch::copyBytes(out, last.bytes(), std::size_t(last.size()));
                m_size = std::ptrdiff_t(size);
                m_kind = Kind::Ascii;
                return;
            }
        }
        char16_t *out = widenInto(first, reserveUnits(size));
        *out++ = char16_t(middle);
        last.visit([out](auto text) { widenInto(text, out); });
        m_size = std::ptrdiff_t(size);
        m_kind = Kind::Utf16;
    }

    // The value as 16-bit units, whichever kind it holds.
    std::u16string toUnits() const
    {
        return visit([](auto text) { return std::u16string(text.begin(), text.end()); });
    }

    friend bool operator==(const WorkingText &a, const WorkingText &b)
    {
        if (a.kind() == Kind::Ascii && b.kind() == Kind::Ascii)
            return std::string_view(a.bytes(), std::size_t(a.size()))
                == std::string_view(b.bytes(), std::size_t(b.size()));
        return a.toUnits() == b.toUnits();
    }
    friend bool operator!=(const WorkingText &a, const WorkingText &b) { return !(a == b); }

private:
    static char16_t *widenInto(std::string_view bytes, char16_t *out)
    {
        return std::transform(bytes.begin(), bytes.end(), out,
            [](char byte) { return char16_t(static_cast<unsigned char>(byte)); });
    }
    static char16_t *widenInto(std::u16string_view units, char16_t *out)
    {
        return std::copy(units.begin(), units.end(), out);
    }

    // The storage is an array of 16-bit units; an ASCII value uses its bytes, which char
    // pointers may alias.
    const char *bytes() const { return static_cast<const char *>(m_text); }

    // Room for `size` units (or twice as many bytes) in the storage, which the value's text
    // then is; what the value held may be lost, unless it was lent.
    char16_t *reserveUnits(std::size_t size)
    {
        if (std::ptrdiff_t(size) > m_capacity) {
            m_capacity = std::max<std::ptrdiff_t>({ std::ptrdiff_t(size), 2 * m_capacity, 16 });
            m_storage.reset(new char16_t[std::size_t(m_capacity)]);
        }
        m_text = m_storage.get();
        return m_storage.get();
    }
    char *reserveBytes(std::size_t size)
    {
        return reinterpret_cast<char *>(reserveUnits((size + 1) / 2));
    }

    std::unique_ptr<char16_t[]> m_storage;
    // The value's text: the storage, or the bytes lent to the value. Null only while the value
    // is empty and has no storage.
    const void *m_text = nullptr;
    std::ptrdiff_t m_capacity = 0; // in 16-bit units
    std::ptrdiff_t m_size = 0; // in bytes or units, as m_kind says
    Kind m_kind = Kind::Ascii;
};

inline WorkingText &WorkingText::operator=(const WorkingText &other)
{
    if (this != &other)
        other.visit([this](auto text) { assign(text); });
    return *this;
}
