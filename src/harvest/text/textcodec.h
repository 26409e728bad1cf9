#pragma once

#include "textconversion.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Every file the program reads or writes is 8-bit text in UTF-8, the system's code page here.
// The line reader relies on that code page keeping the bytes of "@", CR and LF out of
// multi-byte sequences, as UTF-8 does.
//
// Decoding, as the program has always decoded its files:
// - every conversion stands alone: a line is decoded without the one before it;
// - a well-formed sequence (the shortest form of a code point up to U+10FFFF that is no
//   surrogate) becomes its code point, as one 16-bit unit or a surrogate pair;
// - any other byte becomes one U+FFFD, and decoding goes on at the byte after it: a sequence
//   cut short, overlong, a surrogate or beyond U+10FFFF gives one U+FFFD for each of its bytes,
//   and so does a stray continuation byte or one of C0, C1, F5 to FF;
// - a U+FEFF is an ordinary character wherever it stands: only the reader of a whole input
//   drops a byte-order mark, at its very first byte.
// So a byte never gives more than one 16-bit unit.
//
// Encoding writes each code point as UTF-8; a surrogate that is not half of a pair becomes
// U+FFFD.

// Decodes `bytes` to `out`, which must have room for bytes.size() units. Returns the end of what
// was written.
char16_t *decodeInto(std::string_view bytes, char16_t *out);

// Decodes lines one after another into storage it reuses, so that decoding line after line
// does not allocate.
class LineDecoder
{
public:
    // Decodes `bytes`, whose first `asciiPrefix` bytes the caller knows to be ASCII. The
    // decoded text stays valid until the next call.
    std::u16string_view decode(std::string_view bytes, std::ptrdiff_t asciiPrefix = 0);

private:
    std::unique_ptr<char16_t[]> m_units;
    std::ptrdiff_t m_capacity = 0;
};

// Whether `bytes` would decode without a single U+FFFD made for a byte that is not part of a
// well-formed sequence.
bool isWellFormedUtf8(std::string_view bytes);

// The number of bytes at the start of `bytes` that are ASCII.
std::ptrdiff_t asciiPrefixLength(std::string_view bytes);

inline bool isAscii(std::string_view bytes)
{
    return asciiPrefixLength(bytes) == std::ptrdiff_t(bytes.size());
}

// The most bytes that encoding `length` UTF-16 units can take.
constexpr std::ptrdiff_t maximumEncodedSize(std::ptrdiff_t length)
{
    return 3 * length;
}

// Encodes `text` to `out`, which must have room for maximumEncodedSize(text.size()) bytes.
// Returns the end of what was written. Half a surrogate pair at either end of `text` is
// written as U+FFFD.
char *encodeInto(std::u16string_view text, char *out);

// The other text files the program reads: UTF-16 behind its byte-order mark, as many Windows
// programs export address books and CSV files. Only the line reader meets them; it hands their
// lines on as UTF-8, so that everything after it knows one encoding.
enum class Utf16ByteOrder {
    LittleEndian, // FF FE: the low byte of each unit first
    BigEndian, // FE FF
};

// The units that `byteCount` bytes of UTF-16 give: an odd last byte gives one of its own.
constexpr std::ptrdiff_t utf16UnitCount(std::ptrdiff_t byteCount)
{
    return (byteCount + 1) / 2;
}

// Reads the UTF-16 bytes `bytes` in `order` as 16-bit units to `out`, which must have room for
// utf16UnitCount(bytes.size()) units, and returns the end of what was written. Every unit is
// taken as it stands, a surrogate that is not half of a pair included: encodeInto() then makes
// it U+FFFD, just as it does for the window's clipboard text, whose 16-bit units reach the
// rules that way. An odd byte at the end, half of a unit, becomes U+FFFD, as a decoder that
// meets the end of the input inside a unit gives.
char16_t *unitsOfUtf16Into(std::string_view bytes, Utf16ByteOrder order, char16_t *out);
