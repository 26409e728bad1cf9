#include "text/textcodec.h"

#include "vector/vectorsearch.h"

qsizetype asciiPrefixLength(QByteArrayView bytes)
{
    const char *const begin = bytes.data();
    return vectorsearch::firstNonAscii(begin, begin + bytes.size()) - begin;
}

QStringView LineDecoder::decode(QByteArrayView bytes, qsizetype asciiPrefix)
{
    QStringDecoder decoder(fileEncoding, conversionFlags);
    const qsizetype needed = qMax(bytes.size(), decoder.requiredSpace(bytes.size()));
    if (needed > m_capacity) {
        m_capacity = qMax(needed, 2 * m_capacity);
        m_units.reset(new char16_t[size_t(m_capacity)]);
    }
    // Most text is ASCII, which needs no converter: the known ASCII prefix is widened as it
    // stands, and the rest up to its first non-ASCII byte on the way.
    char16_t *out = std::copy(bytes.data(), bytes.data() + asciiPrefix, m_units.get());
    const vectorsearch::Widened widened
        = vectorsearch::widenAscii(bytes.data() + asciiPrefix, bytes.data() + bytes.size(), out);
    out = widened.out;
    const char *const end = bytes.data() + bytes.size();
    if (widened.from != end) {
        out = reinterpret_cast<char16_t *>(decoder.appendToBuffer(
            reinterpret_cast<QChar *>(out), QByteArrayView(widened.from, end)));
    }
    return QStringView(m_units.get(), out - m_units.get());
}

char *encodeInto(QStringView text, char *out)
{
    // Addresses are nearly always ASCII, which needs no converter.
    const char16_t *const end = text.utf16() + text.size();
    const vectorsearch::Narrowed narrowed = vectorsearch::narrowAscii(text.utf16(), end, out);
    if (narrowed.from == end)
        return narrowed.out;
    QStringEncoder encoder(fileEncoding, conversionFlags);
    return encoder.appendToBuffer(narrowed.out, QStringView(narrowed.from, end));
}

QByteArray encodeText(QStringView text)
{
    QByteArray bytes(maximumEncodedSize(text.size()), Qt::Uninitialized);
    bytes.truncate(encodeInto(text, bytes.data()) - bytes.constData());
    return bytes;
}

QString decodeText(QByteArrayView bytes)
{
    return QStringDecoder(fileEncoding, conversionFlags).decode(bytes);
}
