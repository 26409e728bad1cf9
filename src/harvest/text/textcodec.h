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
