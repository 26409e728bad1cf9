#include "textcodec.h"

void decodeInto(QByteArrayView bytes, QString &out)
{
    QStringDecoder decoder(fileEncoding, QStringConverter::Flag::Stateless);
    out.resize(decoder.requiredSpace(bytes.size()));
    QChar *end = decoder.appendToBuffer(out.data(), bytes);
    out.resize(end - out.constData());
}

char *encodeInto(QStringView text, char *out)
{
    // Addresses are nearly always ASCII, which needs no converter.
    const char16_t *unit = text.utf16();
    const char16_t *const end = unit + text.size();
    while (unit != end && *unit < 0x80)
        *out++ = char(*unit++);
    if (unit == end)
        return out;
    QStringEncoder encoder(fileEncoding, QStringConverter::Flag::Stateless);
    return encoder.appendToBuffer(out, QStringView(unit, end));
}

QByteArray encodeText(QStringView text)
{
    QByteArray bytes(maximumEncodedSize(text.size()), Qt::Uninitialized);
    bytes.truncate(encodeInto(text, bytes.data()) - bytes.constData());
    return bytes;
}

QString decodeText(QByteArrayView bytes)
{
    QString text;
    decodeInto(bytes, text);
    return text;
}
