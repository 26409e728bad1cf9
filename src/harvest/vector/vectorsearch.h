#pragma once

// The searches that run over every byte of the input, or over every unit of a token, written
// sixteen bytes at a time with SSE2 where the processor has it, and as plain loops otherwise.
// Each helper returns exactly what its plain loop returns; the plain loops alone are built when
// SKERROW_SCALAR_ONLY is defined (the CMake option of that name), so that they are tested too.
//
// How the vector loops read their masks: _mm_movemask_epi8 packs the top bit of each of the
// 16 bytes of a register into bit 0 to bit 15 of an int, bit i for byte i (the byte at the
// lowest address is bit 0). A compare sets a byte to 0xff where it matches, so after the
// movemask the lowest set bit (__builtin_ctz) is the first match and the highest set bit
// (31 - __builtin_clz) the last one. A 16-bit compare sets both bytes of a matching unit, so
// each unit owns two adjacent bits, and dividing a bit index by two gives the unit's index.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(SKERROW_SCALAR_ONLY)
#define SKERROW_VECTOR_SEARCH 1
#include <emmintrin.h>
#endif

namespace vectorsearch {

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';

inline bool isLineEnd(char byte)
{
    return byte == carriageReturn || byte == lineFeed;
}

#if defined(SKERROW_VECTOR_SEARCH)
inline __m128i load(const void *from)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(from));
}

// 0xff in each byte of `block` that is a CR or an LF, 0 in the others.
inline __m128i lineEndBytes(__m128i block)
{
    return _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(carriageReturn)),
        _mm_cmpeq_epi8(block, _mm_set1_epi8(lineFeed)));
}

// One bit per byte of `block`: set where the byte is a CR or an LF.
inline unsigned lineEndMask(__m128i block)
{
    return unsigned(_mm_movemask_epi8(lineEndBytes(block)));
}

inline unsigned lineEndMask(const char *from)
{
    return lineEndMask(load(from));
}

// One bit per byte of `block`: set where the byte is not ASCII, which is where its top bit is
// set, the bit movemask collects.
inline unsigned nonAsciiMask(__m128i block)
{
    return unsigned(_mm_movemask_epi8(block));
}
#endif

inline bool isNonAscii(char byte)
{
    return static_cast<unsigned char>(byte) >= 0x80;
}

// A byte that the searches of a token look for, with its 16 copies for the compares of the
// vector loops, made once where a scan is set up instead of in every search. Made in the
// search, they came from the byte kept on the stack: a 1-byte store and then a 4-byte load of
// it, which the processor cannot forward from its store buffer. The load waited for the store
// to reach the cache, at the first token of nearly every line.
struct ByteToFind
{
    explicit ByteToFind(char wanted)
        : byte(wanted)
#if defined(SKERROW_VECTOR_SEARCH)
        , copies(_mm_set1_epi8(wanted))
#endif
    {
    }
    char byte;
#if defined(SKERROW_VECTOR_SEARCH)
    __m128i copies;
#endif
};

#if defined(SKERROW_VECTOR_SEARCH)

// Two bits per unit of the 8 at `from`: both set where the unit is `wanted`.
inline int unitMask(const char16_t *from, char16_t wanted)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi16(load(from), _mm_set1_epi16(short(wanted))));
}
#endif

// The four bytes that classifyTokenBytes() looks for in a token, each with its copies. Which
// bytes they are is for the rules to say (rules/scanrules.cpp: the split text's one unit, "@",
// "." and ":"); this layer knows only how to find them. Any byte may be any of them, and two may
// be the same.
struct TokenBytesToFind
{
    ByteToFind splitByte;
    ByteToFind at;
    ByteToFind dot;
    ByteToFind colon;
};

// The bytes of one block of 16 that the rules look for in a token, one bit per byte as in the
// masks above: bit i is set when byte i of the block is the wanted byte of that name. The rules
// cut a token's bounds and find its pieces from these bits instead of searching the token once
// for each of them.
struct TokenBytes
{
    unsigned splitByte;
    unsigned at;
    unsigned dot;
    unsigned colon;
};
constexpr int tokenBlockSize = 16;

// The four masks of the 16 bytes at `block` (all of which must be readable).
inline TokenBytes classifyTokenBytes(const char *block, const TokenBytesToFind &wanted)
{
#if defined(SKERROW_VECTOR_SEARCH)
    const __m128i bytes = load(block);
    const auto maskOf = [&bytes](const ByteToFind &byte) {
        return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, byte.copies)));
    };
    return { maskOf(wanted.splitByte), maskOf(wanted.at), maskOf(wanted.dot),
        maskOf(wanted.colon) };
#else
    TokenBytes masks { 0, 0, 0, 0 };
    for (int i = 0; i < tokenBlockSize; ++i) {
        const unsigned bit = 1u << i;
        masks.splitByte |= block[i] == wanted.splitByte.byte ? bit : 0;
        masks.at |= block[i] == wanted.at.byte ? bit : 0;
        masks.dot |= block[i] == wanted.dot.byte ? bit : 0;
        masks.colon |= block[i] == wanted.colon.byte ? bit : 0;
    }
    return masks;
#endif
}

// The same for the 16 bytes from `from` on in the text [begin, end), where the bytes at and
// after `end` count as the split byte (and as nothing else), so that a token never runs past
// the end of the text. No
// byte outside the text is read: when fewer than 16 bytes are left, the masks of the last 16
// bytes of the text are shifted down to start at `from`, or, in a text shorter than 16 bytes,
// the bytes are copied into a block padded with the split byte.
inline TokenBytes classifyTokenBytes(
    const char *begin, const char *from, const char *end, const TokenBytesToFind &wanted)
{
    const std::ptrdiff_t left = end - from;
    if (left >= tokenBlockSize)
        return classifyTokenBytes(from, wanted);
    if (end - begin >= tokenBlockSize) {
        const int shift = int(tokenBlockSize - left);
        TokenBytes masks = classifyTokenBytes(end - tokenBlockSize, wanted);
        // Bit `left` and the bits above it stand for the bytes after the end.
        masks.splitByte = (masks.splitByte >> shift) | ((0xffffu << left) & 0xffff);
        masks.at >>= shift;
        masks.dot >>= shift;
        masks.colon >>= shift;
        return masks;
    }
    char padded[tokenBlockSize];
    std::memset(padded, wanted.splitByte.byte, sizeof padded);
    std::memcpy(padded, from, std::size_t(left));
    TokenBytes masks = classifyTokenBytes(padded, wanted);
    // A split byte that is also one of the other three pads their masks too; the padding is no
    // such byte.
    const unsigned inText = (1u << left) - 1;
    masks.at &= inText;
    masks.dot &= inText;
    masks.colon &= inText;
    return masks;
}

// A set of bytes, in the form the vector compares take: the bytes of up to three ranges, each
// compared after `setBits` are set in the byte (so that 'a' to 'z' with bit 5, 0x20, set takes
// both cases of a letter), less up to eight bytes, each compared after `clearBits` are cleared in
// the byte (so that one compare takes two bytes that differ in that bit). Which bytes a class holds
// is for the rules to say (rules/wholeaddress.h); this layer knows only how to find them. A class
// that is a constant where its masks are made folds into their compares, which are then the ones
// a mask written for that class alone would make.
//
// Bytes are taken as signed, as SSE2's compares take them: a byte of 0x80 or above, being
// negative, lies below every range of ASCII bytes, so a class made of such ranges holds none.
struct ByteRange
{
    char low;
    char high;
    char setBits = 0;
};

struct MaskedByte
{
    char byte;
    char clearBits = 0;
};

struct ByteClass
{
    ByteRange ranges[3] {};
    int rangeCount = 0;
    MaskedByte excluded[8] {};
    int excludedCount = 0;

    // The plain test, which the masks below give for each byte of a block.
    constexpr bool contains(char byte) const
    {
        for (int i = 0; i < excludedCount; ++i) {
            if (char(byte & ~excluded[i].clearBits) == excluded[i].byte)
                return false;
        }
        for (int i = 0; i < rangeCount; ++i) {
            const char set = char(byte | ranges[i].setBits);
            if (set >= ranges[i].low && set <= ranges[i].high)
                return true;
        }
        return false;
    }
};

constexpr int addressBlockSize = 16;

#if defined(SKERROW_VECTOR_SEARCH)
// Bit i is set when byte i of `bytes`, taken as signed, lies in [low, high]. SSE2's compares are
// signed, so every range is taken with two of them.
inline __m128i bytesWithin(__m128i bytes, char low, char high)
{
    return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(char(low - 1))),
        _mm_cmplt_epi8(bytes, _mm_set1_epi8(char(high + 1))));
}

inline __m128i bytesEqual(__m128i bytes, char wanted)
{
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(wanted));
}

// 0xff in each byte of `bytes` that `byteClass` holds: the or of its ranges' compares (one
// compare for a range of one byte), less the or of its excluded bytes' compares.
[[gnu::always_inline]] inline __m128i bytesIn(__m128i bytes, const ByteClass &byteClass)
{
    __m128i in = _mm_setzero_si128();
    for (int i = 0; i < byteClass.rangeCount; ++i) {
        const ByteRange &range = byteClass.ranges[i];
        const __m128i set
            = range.setBits ? _mm_or_si128(bytes, _mm_set1_epi8(range.setBits)) : bytes;
        in = _mm_or_si128(in,
            range.low == range.high ? bytesEqual(set, range.low)
                                    : bytesWithin(set, range.low, range.high));
    }
    if (byteClass.excludedCount == 0)
        return in;
    __m128i out = _mm_setzero_si128();
    for (int i = 0; i < byteClass.excludedCount; ++i) {
        const MaskedByte &excluded = byteClass.excluded[i];
        const __m128i cleared = excluded.clearBits
            ? _mm_and_si128(bytes, _mm_set1_epi8(char(~excluded.clearBits)))
            : bytes;
        out = _mm_or_si128(out, bytesEqual(cleared, excluded.byte));
    }
    return _mm_andnot_si128(out, in);
}
#endif

// The classes that the labels of a domain are read with, as the rules give them.
struct LabelClasses
{
    ByteClass label; // the bytes of a label
    ByteClass edge; // the bytes a label starts and ends with
    ByteClass dot; // the byte between labels
};

// The bytes of one block of 16 that the labels of a domain are read from, one bit per byte as
// in the masks above: bit i is set when byte i of the block is of that class.
struct LabelBytes
{
    unsigned label;
    unsigned edge;
    unsigned dot;

    // The masks of a block that starts `shift` bytes later (shift < 0) or earlier (shift > 0).
    LabelBytes shifted(int shift) const
    {
        const auto place = [shift](unsigned mask) {
            return shift >= 0 ? (mask << shift) & 0xffffu : mask >> -shift;
        };
        return { place(label), place(edge), place(dot) };
    }
};

// The masks of the 16 bytes at `block` (all of which must be readable).
[[gnu::always_inline]] inline LabelBytes classifyLabelBytes(
    const char *block, const LabelClasses &classes)
{
#if defined(SKERROW_VECTOR_SEARCH)
    const __m128i bytes = load(block);
    return { unsigned(_mm_movemask_epi8(bytesIn(bytes, classes.label))),
        unsigned(_mm_movemask_epi8(bytesIn(bytes, classes.edge))),
        unsigned(_mm_movemask_epi8(bytesIn(bytes, classes.dot))) };
#else
    LabelBytes masks { 0, 0, 0 };
    for (int i = 0; i < addressBlockSize; ++i) {
        const unsigned bit = 1u << i;
        masks.label |= classes.label.contains(block[i]) ? bit : 0;
        masks.edge |= classes.edge.contains(block[i]) ? bit : 0;
        masks.dot |= classes.dot.contains(block[i]) ? bit : 0;
    }
    return masks;
#endif
}

// One bit per byte of the 16 at `block` (all of which must be readable): set where
// `byteClass` holds the byte.
[[gnu::always_inline]] inline unsigned classMask(const char *block, const ByteClass &byteClass)
{
#if defined(SKERROW_VECTOR_SEARCH)
    return unsigned(_mm_movemask_epi8(bytesIn(load(block), byteClass)));
#else
    unsigned mask = 0;
    for (int i = 0; i < addressBlockSize; ++i)
        mask |= byteClass.contains(block[i]) ? 1u << i : 0;
    return mask;
#endif
}

// The bytes of one block of 16 that may stand in a local part, one bit per byte.
struct LocalPartBytes
{
    unsigned local;

    LocalPartBytes shifted(int shift) const
    {
        return { shift >= 0 ? (local << shift) & 0xffffu : local >> -shift };
    }
};

// The mask of the 16 bytes at `block` (all of which must be readable).
[[gnu::always_inline]] inline LocalPartBytes classifyLocalPartBytes(
    const char *block, const ByteClass &local)
{
    return { classMask(block, local) };
}

// The masks that `classify` gives for the 16 bytes from position `from` on of the text of `size`
// bytes at `text`, where `from` may lie up to 15 bytes before the text's start or less than 16
// before its end: the bytes outside the text are of no kind, and none is read. When the 16
// bytes do not all lie in a text of 16 bytes or more, the text's first or last 16 bytes are
// classified, and their bits shifted into place; a shorter text is copied into a block padded
// with zero bytes, which are of no kind.
template<typename Classify>
inline auto classifyInText(
    const char *text, std::ptrdiff_t size, std::ptrdiff_t from, Classify classify)
{
    if (from >= 0 && size - from >= addressBlockSize)
        return classify(text + from);
    if (size >= addressBlockSize) {
        // Bit i of the block classified is the byte at `loaded + i`, wanted as bit
        // `i + loaded - from`.
        const std::ptrdiff_t loaded = from < 0 ? 0 : size - addressBlockSize;
        return classify(text + loaded).shifted(int(loaded - from));
    }
    char padded[addressBlockSize] = {};
    const std::ptrdiff_t first = from < 0 ? 0 : from;
    const std::ptrdiff_t last = from + addressBlockSize < size ? from + addressBlockSize : size;
    if (last > first)
        std::memcpy(padded + (first - from), text + first, std::size_t(last - first));
    return classify(padded);
}

// Copies `size` bytes, sizeof(Word) <= size <= 2 * sizeof(Word), as two words that overlap.
template<typename Word> inline void copyAsTwoWords(char *out, const char *from, std::size_t size)
{
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + size - sizeof(Word), sizeof(Word));
    std::memcpy(out, &head, sizeof(Word));
    std::memcpy(out + size - sizeof(Word), &tail, sizeof(Word));
}

// Copies `size` bytes from `from` to `out` and returns the end of the copy. The pieces of an
// address are mostly shorter than 16 bytes, where a call to memcpy costs more than the copy
// itself: two loads of 8 (or of 4) bytes that overlap in the middle cover every length from 8
// to 16 (or from 4 to 8), and three single bytes every length from 1 to 3. The fixed-size
// memcpy calls below compile to single moves.
inline char *copyBytes(char *out, const char *from, std::size_t size)
{
    if (size > 16)
        return static_cast<char *>(std::memcpy(out, from, size)) + size;
    if (size >= 8) {
        copyAsTwoWords<std::uint64_t>(out, from, size);
    } else if (size >= 4) {
        copyAsTwoWords<std::uint32_t>(out, from, size);
    } else if (size > 0) {
        out[0] = from[0];
        out[size / 2] = from[size / 2];
        out[size - 1] = from[size - 1];
    }
    return out + size;
}

// The last `wanted` byte in [from, to), or null. The bytes from `readable` on (at most `from`)
// may be read. The rules search back from each "@" to the split byte before it, mostly a few
// bytes away, where a call to memrchr costs more than the search: the 16 bytes up to `to` are
// looked at as one block when they are readable, with the bits of the bytes before `from`
// shifted out (bit i of the shifted mask is the byte at from + i, or at to - 16 + i when the
// range is longer), and memrchr takes the rest of a longer range.
inline const char *findByteBackward(
    const char *from, const char *to, const char *readable, const ByteToFind &wanted)
{
#if defined(SKERROW_VECTOR_SEARCH)
    if (to - readable >= 16) {
        const std::ptrdiff_t length = to - from;
        const int shift = length < 16 ? int(16 - length) : 0;
        const unsigned hits
            = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load(to - 16), wanted.copies))) >> shift;
        if (hits)
            return to - 16 + shift + (31 - __builtin_clz(hits));
        if (length <= 16)
            return nullptr;
        to -= 16;
    }
#else
    (void)readable;
#endif
    return static_cast<const char *>(::memrchr(from, wanted.byte, std::size_t(to - from)));
}

// The first CR or LF in [from, to), or null. `nonAscii` is set when a byte before it (or
// before `to`, when there is none) is not ASCII, and left as it was otherwise: the line reader
// learns whether a line is ASCII from the searches that find its ends, without another pass.
//
// The blocks before the one that holds the line end are or'd together in `seen`, whose top bits
// then tell whether any of their bytes is not ASCII; in the block with the line end, only the
// bits below it count: (1 << i) - 1 keeps the bits below bit i.
//
// Past its first four blocks, within which most lines end, a range is passed over in groups of
// four: their line-end compares are or'd together and tested with one movemask and one branch,
// where block by block takes four of each. The group that holds the line end is then searched
// again block by block. A long line is then searched measurably faster than block by block.
inline const char *findLineEnd(const char *from, const char *to, bool &nonAscii)
{
#if defined(SKERROW_VECTOR_SEARCH)
    const char *const begin = from;
    __m128i seen = _mm_setzero_si128();
    // The position of the first line end of the block at `at`, or null once the block is or'd
    // into `seen`.
    const auto searchBlock = [&](const char *at) -> const char * {
        const __m128i block = load(at);
        if (const unsigned hits = lineEndMask(block)) {
            const unsigned first = unsigned(__builtin_ctz(hits));
            nonAscii |= (nonAsciiMask(seen) | (nonAsciiMask(block) & ((1u << first) - 1))) != 0;
            return at + first;
        }
        seen = _mm_or_si128(seen, block);
        return nullptr;
    };
    for (int head = 0; head < 4 && to - from >= 16; ++head, from += 16) {
        if (const char *lineEnd = searchBlock(from))
            return lineEnd;
    }
    for (; to - from >= 64; from += 64) {
        const __m128i block0 = load(from);
        const __m128i block1 = load(from + 16);
        const __m128i block2 = load(from + 32);
        const __m128i block3 = load(from + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(lineEndBytes(block0), lineEndBytes(block1)),
                _mm_or_si128(lineEndBytes(block2), lineEndBytes(block3)))))
            break;
        seen = _mm_or_si128(
            seen, _mm_or_si128(_mm_or_si128(block0, block1), _mm_or_si128(block2, block3)));
    }
    for (; to - from >= 16; from += 16) {
        if (const char *lineEnd = searchBlock(from))
            return lineEnd;
    }
    nonAscii |= nonAsciiMask(seen) != 0;
    // Fewer than 16 bytes are left. When the range holds 16 or more, its last 16 bytes are one
    // block that overlaps bytes already looked at, which hold no line end, so every byte of the
    // block before its first line end is in the range and before the range's first one.
    if (from != to && to - begin >= 16) {
        const __m128i block = load(to - 16);
        const unsigned hits = lineEndMask(block);
        const unsigned before = hits ? (1u << __builtin_ctz(hits)) - 1 : 0xffff;
        nonAscii |= (nonAsciiMask(block) & before) != 0;
        return hits ? to - 16 + __builtin_ctz(hits) : nullptr;
    }
#endif
    for (; from != to; ++from) {
        if (isLineEnd(*from))
            return from;
        nonAscii |= isNonAscii(*from);
    }
    return nullptr;
}

inline const char *findLineEnd(const char *from, const char *to)
{
    bool nonAscii = false;
    return findLineEnd(from, to, nonAscii);
}

// The position just after the last CR or LF in [from, to), or null when there is none. The
// bytes from `readable` on (at most `from`) may be read: when fewer than 16 bytes are left to
// look at, the 16 bytes up to the end of what is left are looked at as one block, and the bits
// of the bytes before `from` shifted out. `nonAscii` is set when a byte after the last line end
// (or from `from` on, when there is none) is not ASCII, as findLineEnd() does for the bytes
// before the first; in the block with the line end, ~((2 << i) - 1) keeps the bits above bit i.
inline const char *afterLastLineEnd(
    const char *from, const char *to, const char *readable, bool &nonAscii)
{
#if defined(SKERROW_VECTOR_SEARCH)
    const char *const end = to;
    __m128i seen = _mm_setzero_si128();
    const auto noteAfter = [&nonAscii, &seen](unsigned high, unsigned lastHit) {
        nonAscii |= (nonAsciiMask(seen) | (high & ~((2u << lastHit) - 1))) != 0;
    };
    for (; to - from >= 16; to -= 16) {
        const __m128i block = load(to - 16);
        // Bit 31 - clz is the last line end of the block; one past it is 32 - clz.
        if (const unsigned hits = lineEndMask(block)) {
            noteAfter(nonAsciiMask(block), 31u - unsigned(__builtin_clz(hits)));
            return to - 16 + (32 - __builtin_clz(hits));
        }
        seen = _mm_or_si128(seen, block);
    }
    if (from != to) {
        if (to - readable >= 16) {
            // Bit i of the shifted masks is the byte at from + i.
            const __m128i block = load(to - 16);
            const int shift = int(16 - (to - from));
            const unsigned hits = lineEndMask(block) >> shift;
            const unsigned high = nonAsciiMask(block) >> shift;
            if (hits) {
                noteAfter(high, 31u - unsigned(__builtin_clz(hits)));
                return from + (32 - __builtin_clz(hits));
            }
            nonAscii |= (nonAsciiMask(seen) | high) != 0;
            return nullptr;
        }
        if (end - from >= 16) {
            // The block at `from` overlaps bytes already looked at, which hold no line end and
            // lie after any line end of the block.
            const __m128i block = load(from);
            const unsigned hits = lineEndMask(block);
            if (hits) {
                noteAfter(nonAsciiMask(block), 31u - unsigned(__builtin_clz(hits)));
                return from + (32 - __builtin_clz(hits));
            }
            nonAscii |= (nonAsciiMask(seen) | nonAsciiMask(block)) != 0;
            return nullptr;
        }
    }
    nonAscii |= nonAsciiMask(seen) != 0;
#else
    (void)readable;
#endif
    for (; to != from; --to) {
        if (isLineEnd(to[-1]))
            return to;
        nonAscii |= isNonAscii(to[-1]);
    }
    return nullptr;
}

inline const char *afterLastLineEnd(const char *from, const char *to, const char *readable)
{
    bool nonAscii = false;
    return afterLastLineEnd(from, to, readable, nonAscii);
}

inline const char *afterLastLineEnd(const char *from, const char *to)
{
    return afterLastLineEnd(from, to, from);
}

// The first byte of [from, to) that is not ASCII (0x80 or above), or `to`.
inline const char *firstNonAscii(const char *from, const char *to)
{
#if defined(SKERROW_VECTOR_SEARCH)
    // The top bit of a byte is set exactly when it is not ASCII, and movemask collects it.
    const char *const begin = from;
    for (; to - from >= 16; from += 16) {
        if (const int high = _mm_movemask_epi8(load(from)))
            return from + __builtin_ctz(unsigned(high));
    }
    // The last 16 bytes overlap bytes already looked at, which are all ASCII.
    if (from != to && to - begin >= 16) {
        const int high = _mm_movemask_epi8(load(to - 16));
        return high ? to - 16 + __builtin_ctz(unsigned(high)) : to;
    }
#endif
    for (; from != to; ++from) {
        if (isNonAscii(*from))
            return from;
    }
    return to;
}

// The first unit of [from, to) equal to `wanted`, or null.
inline const char16_t *findUnit(const char16_t *from, const char16_t *to, char16_t wanted)
{
#if defined(SKERROW_VECTOR_SEARCH)
    for (; to - from >= 8; from += 8) {
        if (const int hits = unitMask(from, wanted))
            return from + __builtin_ctz(unsigned(hits)) / 2;
    }
#endif
    for (; from != to; ++from) {
        if (*from == wanted)
            return from;
    }
    return nullptr;
}

// The last unit of [from, to) equal to `wanted`, or null.
inline const char16_t *findUnitBackward(const char16_t *from, const char16_t *to, char16_t wanted)
{
#if defined(SKERROW_VECTOR_SEARCH)
    for (; to - from >= 8; to -= 8) {
        if (const int hits = unitMask(to - 8, wanted))
            return to - 8 + (31 - __builtin_clz(unsigned(hits))) / 2;
    }
#endif
    while (to != from) {
        --to;
        if (*to == wanted)
            return to;
    }
    return nullptr;
}

// Copies the ASCII bytes at the start of [from, to) to `out` as 16-bit units and stops at the
// first byte that is not ASCII. Returns where it stopped in both.
struct Widened
{
    const char *from;
    char16_t *out;
};
inline Widened widenAscii(const char *from, const char *to, char16_t *out)
{
#if defined(SKERROW_VECTOR_SEARCH)
    const __m128i zero = _mm_setzero_si128();
    for (; to - from >= 16; from += 16, out += 16) {
        const __m128i block = load(from);
        if (_mm_movemask_epi8(block) != 0)
            break; // a byte with its top bit set: not ASCII
        // Interleaving with zero bytes puts each byte in the low half of a 16-bit unit (x86 is
        // little-endian): the low 8 bytes give the first 8 units, the high 8 the next 8.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(block, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(block, zero));
    }
#endif
    for (; from != to && !isNonAscii(*from); ++from, ++out)
        *out = char16_t(*from);
    return { from, out };
}

// Copies the ASCII units at the start of [from, to) to `out` as bytes and stops at the first
// unit that is not ASCII. Returns where it stopped in both.
struct Narrowed
{
    const char16_t *from;
    char *out;
};
inline Narrowed narrowAscii(const char16_t *from, const char16_t *to, char *out)
{
#if defined(SKERROW_VECTOR_SEARCH)
    const __m128i nonAsciiBits = _mm_set1_epi16(short(0xff80));
    for (; to - from >= 8; from += 8, out += 8) {
        const __m128i block = load(from);
        // A unit is ASCII when none of its bits 7 to 15 is set: the AND leaves it zero, and
        // all 16 bytes of the compare with zero are 0xff.
        if (_mm_movemask_epi8(
                _mm_cmpeq_epi16(_mm_and_si128(block, nonAsciiBits), _mm_setzero_si128()))
            != 0xffff)
            break;
        // _mm_packus_epi16 narrows each unit to a byte, saturating at 0xff; units below 0x80
        // pass unchanged. The low 8 bytes of the result are the 8 units of `block`.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(block, block));
    }
#endif
    for (; from != to && *from < 0x80; ++from, ++out)
        *out = char(*from);
    return { from, out };
}

} // namespace vectorsearch
