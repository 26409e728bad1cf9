/*
 * Moves text between encoded bytes and UTF-16 units, with a fast path for ASCII. Both decode() and
 * encodeInto() convert whole blocks while these are pure ASCII, finish the ASCII run one element
 * at a time, and hand a Qt converter the rest. encodeText() wraps encodeInto() in a buffer of its
 * own, while decodeText() goes straight to the converter.
 */
#include "textcodec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

bool isAscii(QByteArrayView bytes)
{
    const char *byte = bytes.data();
    const char *const end = byte + bytes.size();
#if defined(__SSE2__)
    for (; end - byte >= 16; byte += 16) {
        if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(byte))) != 0)
            return false;
    }
#endif
    for (; byte != end; ++byte) {
        if (static_cast<unsigned char>(*byte) >= 0x80)
            return false;
    }
    return true;
}

QStringView LineDecoder::decode(QByteArrayView bytes)
{
    QStringDecoder decoder(fileEncoding, QStringConverter::Flag::Stateless);
    const qsizetype needed = qMax(bytes.size(), decoder.requiredSpace(bytes.size()));
    if (needed > m_capacity) {
        // Doubling keeps growth rare: with room for 100 units, a need of 120 allocates 200. The
        // old units are not carried over, since each call writes from the start.
        m_capacity = qMax(needed, 2 * m_capacity);
        m_units.reset(new char16_t[size_t(m_capacity)]);
    }
    // Most text is ASCII, which needs no converter.
    char16_t *out = m_units.get();
    const char *byte = bytes.data();
    const char *const end = byte + bytes.size();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; end - byte >= 16; byte += 16, out += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(byte));
        if (_mm_movemask_epi8(block) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(block, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(block, zero));
    }
#endif
    // With 20 ASCII bytes before an "é", one block takes 16 and this loop the other 4.
    while (byte != end && static_cast<unsigned char>(*byte) < 0x80)
        *out++ = char16_t(*byte++);
    if (byte != end) {
        out = reinterpret_cast<char16_t *>(
            decoder.appendToBuffer(reinterpret_cast<QChar *>(out), QByteArrayView(byte, end)));
    }
    return QStringView(m_units.get(), out - m_units.get());
}

char *encodeInto(QStringView text, char *out)
{
    // Addresses are nearly always ASCII, which needs no converter.
    const char16_t *unit = text.utf16();
    const char16_t *const end = unit + text.size();
#if defined(__SSE2__)
    // Bits 7 to 15 are tested because a unit such as 0x0141 has a low byte that looks like ASCII.
    const __m128i nonAscii = _mm_set1_epi16(short(0xff80));
    for (; end - unit >= 8; unit += 8, out += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(unit));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(block, nonAscii), _mm_setzero_si128()))
            != 0xffff)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(block, block));
    }
#endif
    while (unit != end && *unit < 0x80)
        *out++ = char(*unit++);
    if (unit == end)
        return out;
    // Both halves of a surrogate pair are above 0x7f, so the ASCII loops never stop between them.
    QStringEncoder encoder(fileEncoding, QStringConverter::Flag::Stateless);
    return encoder.appendToBuffer(out, QStringView(unit, end));
}

QByteArray encodeText(QStringView text)
{
    QByteArray bytes(maximumEncodedSize(text.size()), Qt::Uninitialized);
    // For "€5", 6 bytes are reserved and 4 written; the uninitialized rest is cut off.
    bytes.truncate(encodeInto(text, bytes.data()) - bytes.constData());
    return bytes;
}

QString decodeText(QByteArrayView bytes)
{
    return QStringDecoder(fileEncoding, QStringConverter::Flag::Stateless).decode(bytes);
}
