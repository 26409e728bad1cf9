#pragma once

// Text as the files of many Windows programs hold it: UTF-16 in either byte order, behind a
// byte-order mark or not. The tests that scan such files make their bytes here, so that the
// same words mean the same bytes in each of them.

#include <QByteArray>
#include <QString>

enum class Utf16Order {
    LittleEndian, // the mark FF FE, the low byte of each unit first
    BigEndian, // the mark FE FF
};

enum class Utf16Mark { Written, Omitted };

// Each 16-bit unit of `text` as it stands, a lone surrogate included, in `order`, after the
// mark when it is written.
inline QByteArray utf16Bytes(
    const QString &text, Utf16Order order, Utf16Mark mark = Utf16Mark::Written)
{
    QByteArray bytes;
    const auto append = [&bytes, order](char16_t unit) {
        const char low = char(unit & 0xff);
        const char high = char(unit >> 8);
        bytes.append(order == Utf16Order::LittleEndian ? low : high);
        bytes.append(order == Utf16Order::LittleEndian ? high : low);
    };
    if (mark == Utf16Mark::Written)
        append(0xfeff);
    for (const QChar unit : text)
        append(unit.unicode());
    return bytes;
}
