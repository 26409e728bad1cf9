#pragma once

// Text as the files of many Windows programs hold it: UTF-16 in either byte order, behind a
// byte-order mark or not. The tests that scan such files make their bytes here, so that the
// same words mean the same bytes in each of them.

#include <QByteArray>
#include <QMetaType>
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

// How a test file holds a text, for tables of the same text in each encoding.
enum class SavedAs { Utf8, Utf16LittleEndian, Utf16BigEndian };
Q_DECLARE_METATYPE(SavedAs)

// The UTF-8 text `utf8` saved as `savedAs`, UTF-16 behind its mark; invalid UTF-8 becomes
// U+FFFD on the way.
inline QByteArray savedBytes(const QByteArray &utf8, SavedAs savedAs)
{
    if (savedAs == SavedAs::Utf8)
        return utf8;
    return utf16Bytes(QString::fromUtf8(utf8),
        savedAs == SavedAs::Utf16LittleEndian ? Utf16Order::LittleEndian : Utf16Order::BigEndian);
}
