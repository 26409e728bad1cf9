#include "text/textcodec.h"

#include "vector/vectorsearch.h"

#include <algorithm>

namespace {

constexpr char16_t replacementCharacter = 0xfffd;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// Decodes the sequence that starts with the byte at `from`, which is not ASCII, to `out`, and
// returns the byte after it: after the whole sequence when it is well-formed, else after its
// first byte, which becomes one U+FFFD.
const char *decodeSequence(const char *from, const char *end, char16_t *&out)
{
    const auto lead = static_cast<unsigned char>(*from);
    std::ptrdiff_t length = 0;
    char32_t smallest = 0; // the smallest code point of that length: below it is overlong
    char32_t point = 0;
    // Any other lead byte leaves the length 0: below C2 a continuation byte, or C0 and C1, which
    // start only overlong sequences; from F5 on a code point past U+10FFFF.
    if (lead >= 0xc2 && lead < 0xe0) {
        length = 2;
        smallest = 0x80;
        point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead < 0xf0) {
        length = 3;
        smallest = 0x800;
        point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead < 0xf5) {
        length = 4;
        smallest = 0x10000;
        point = lead & 0x07;
    }
    bool wellFormed = length > 0 && end - from >= length;
    for (std::ptrdiff_t index = 1; wellFormed && index < length; ++index) {
        const auto byte = static_cast<unsigned char>(from[index]);
        wellFormed = isContinuation(byte);
        point = (point << 6) | (byte & 0x3f);
    }
    wellFormed = wellFormed && point >= smallest && point <= 0x10ffff
        && !(point >= 0xd800 && point <= 0xdfff);
    if (!wellFormed) {
        *out++ = replacementCharacter;
        return from + 1;
    }
    if (point < 0x10000) {
        *out++ = char16_t(point);
    } else {
        *out++ = char16_t(0xd800 + ((point - 0x10000) >> 10));
        *out++ = char16_t(0xdc00 + ((point - 0x10000) & 0x3ff));
    }
    return from + length;
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xd800 && unit <= 0xdbff;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xdc00 && unit <= 0xdfff;
}

} // namespace

char16_t *decodeInto(std::string_view bytes, char16_t *out)
{
    const char *from = bytes.data();
    const char *const end = from + bytes.size();
    for (;;) {
        // Most text is ASCII, which widens sixteen bytes at a time.
        const vectorsearch::Widened widened = vectorsearch::widenAscii(from, end, out);
        from = widened.from;
        out = widened.out;
        if (from == end)
            return out;
        from = decodeSequence(from, end, out);
    }
}

std::ptrdiff_t asciiPrefixLength(std::string_view bytes)
{
    const char *const begin = bytes.data();
    return vectorsearch::firstNonAscii(begin, begin + bytes.size()) - begin;
}

std::u16string_view LineDecoder::decode(std::string_view bytes, std::ptrdiff_t asciiPrefix)
{
    // A byte gives at most one unit.
    const std::ptrdiff_t needed = std::ptrdiff_t(bytes.size());
    if (needed > m_capacity) {
        m_capacity = std::max(needed, 2 * m_capacity);
        m_units.reset(new char16_t[std::size_t(m_capacity)]);
    }
    // The known ASCII prefix is widened as it stands.
    char16_t *out = std::copy(bytes.data(), bytes.data() + asciiPrefix, m_units.get());
    out = decodeInto(bytes.substr(std::size_t(asciiPrefix)), out);
    return std::u16string_view(m_units.get(), std::size_t(out - m_units.get()));
}

char *encodeInto(std::u16string_view text, char *out)
{
    const char16_t *from = text.data();
    const char16_t *const end = from + text.size();
    for (;;) {
        // Addresses are nearly always ASCII, which narrows eight units at a time.
        const vectorsearch::Narrowed narrowed = vectorsearch::narrowAscii(from, end, out);
        from = narrowed.from;
        out = narrowed.out;
        if (from == end)
            return out;
        const char16_t unit = *from++;
        char32_t point = unit;
        if (isHighSurrogate(unit) && from != end && isLowSurrogate(*from)) {
            point = 0x10000 + ((char32_t(unit) - 0xd800) << 10) + (*from++ - 0xdc00);
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            point = replacementCharacter;
        }
        if (point < 0x800) {
            *out++ = char(0xc0 | (point >> 6));
        } else if (point < 0x10000) {
            *out++ = char(0xe0 | (point >> 12));
            *out++ = char(0x80 | ((point >> 6) & 0x3f));
        } else {
            *out++ = char(0xf0 | (point >> 18));
            *out++ = char(0x80 | ((point >> 12) & 0x3f));
            *out++ = char(0x80 | ((point >> 6) & 0x3f));
        }
        *out++ = char(0x80 | (point & 0x3f));
    }
}

std::string encodeText(std::u16string_view text)
{
    std::string bytes(std::size_t(maximumEncodedSize(std::ptrdiff_t(text.size()))), '\0');
    bytes.resize(std::size_t(encodeInto(text, bytes.data()) - bytes.data()));
    return bytes;
}

std::u16string decodeText(std::string_view bytes)
{
    std::u16string units(bytes.size(), u'\0');
    units.resize(std::size_t(decodeInto(bytes, units.data()) - units.data()));
    return units;
}
