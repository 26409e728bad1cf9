#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringConverter>
#include <QStringView>

// Every file the program reads or writes is 8-bit text in the system's code page, which Qt 6
// takes to be UTF-8 on this platform. The line reader relies on that code page keeping the
// bytes of "@", CR and LF out of multi-byte sequences, as UTF-8 does.
inline constexpr QStringConverter::Encoding fileEncoding = QStringConverter::System;

// Decodes `bytes`, replacing `out`'s content; invalid sequences become U+FFFD. Reuses `out`'s
// storage so that decoding line after line does not allocate.
void decodeInto(QByteArrayView bytes, QString &out);

// Appends `text` encoded to the end of `out`.
void encodeAppend(QStringView text, QByteArray &out);

QByteArray encodeText(QStringView text);
QString decodeText(QByteArrayView bytes);
