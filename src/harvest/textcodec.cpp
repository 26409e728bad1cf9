#include "textcodec.h"

#include <cstring>

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

void reserveForAppend(QByteArray &out, qsizetype extra)
{
    const qsizetype needed = out.size() + extra;
    if (needed > out.capacity())
        out.reserve(qMax(needed, out.capacity() * 2));
}

} // namespace

void decodeInto(QByteArrayView bytes, QString &out)
{
    QStringDecoder decoder(fileEncoding, QStringConverter::Flag::Stateless);
    out.resize(decoder.requiredSpace(bytes.size()));
    QChar *end = decoder.appendToBuffer(out.data(), bytes);
    out.resize(end - out.constData());
}

void encodeAppend(QStringView text, QByteArray &out)
{
    if (text.isEmpty())
        return;
    const qsizetype oldSize = out.size();
    if (isAscii(text)) {
        reserveForAppend(out, text.size());
        out.resize(oldSize + text.size());
        char *target = out.data() + oldSize;
        for (QChar c : text)
            *target++ = char(c.unicode());
        return;
    }
    QStringEncoder encoder(fileEncoding, QStringConverter::Flag::Stateless);
    const qsizetype room = encoder.requiredSpace(text.size());
    reserveForAppend(out, room);
    out.resize(oldSize + room);
    char *end = encoder.appendToBuffer(out.data() + oldSize, text);
    out.resize(end - out.constData());
}

QByteArray encodeText(QStringView text)
{
    QByteArray bytes;
    encodeAppend(text, bytes);
    return bytes;
}

QString decodeText(QByteArrayView bytes)
{
    QString text;
    decodeInto(bytes, text);
    return text;
}
