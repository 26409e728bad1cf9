#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringConverter>
#include <QStringView>

#include <memory>

// Every file the program reads or writes is 8-bit text in the system's code page, which Qt 6
// takes to be UTF-8 on this platform. The line reader relies on that code page keeping the
// bytes of "@", CR and LF out of multi-byte sequences, as UTF-8 does.
inline constexpr QStringConverter::Encoding fileEncoding = QStringConverter::System;

// Every conversion stands alone (a line is decoded without the one before it), and a U+FEFF
// is an ordinary character wherever it stands: only the reader of a whole input drops a
// byte-order mark, at its very first byte.
inline constexpr QStringConverter::Flags conversionFlags
    = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;

// Decodes lines one after another into storage it reuses, so that decoding line after line
// does not allocate. Invalid sequences become U+FFFD.
class LineDecoder
{
public:
    // Decodes `bytes`, whose first `asciiPrefix` bytes the caller knows to be ASCII. The
    // decoded text stays valid until the next call.
    QStringView decode(QByteArrayView bytes, qsizetype asciiPrefix = 0);

private:
    std::unique_ptr<char16_t[]> m_units;
    qsizetype m_capacity = 0;
};

// The number of bytes at the start of `bytes` that are ASCII.
qsizetype asciiPrefixLength(QByteArrayView bytes);

inline bool isAscii(QByteArrayView bytes)
{
    return asciiPrefixLength(bytes) == bytes.size();
}

// The most bytes that encoding `length` UTF-16 units can take.
constexpr qsizetype maximumEncodedSize(qsizetype length)
{
    return 3 * length;
}

// Encodes `text` to `out`, which must have room for maximumEncodedSize(text.size()) bytes.
// Returns the end of what was written. Half a surrogate pair at either end of `text` is
// written as U+FFFD.
char *encodeInto(QStringView text, char *out);

QByteArray encodeText(QStringView text);
QString decodeText(QByteArrayView bytes);
