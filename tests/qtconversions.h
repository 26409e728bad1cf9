#pragma once

// The tests speak Qt (QString, QByteArray, QTemporaryDir); the core speaks the standard library.
// These are the conversions between the two, the only ones the tests use, so that each crossing
// means the same thing everywhere:
// - text as 16-bit units: a QString's UTF-16 as std::u16string(_view), unit for unit;
// - bytes: a QByteArray's bytes as std::string(_view), byte for byte;
// - paths: as the system takes them, QFile::encodeName() and decodeName();
// - the core's messages, UTF-8, as QString::fromStdString() reads them.

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

inline std::u16string_view unitsOf(const QString &text)
{
    return { QStringView(text).utf16(), std::size_t(text.size()) };
}

inline QString fromUnits(std::u16string_view units)
{
    return QString(reinterpret_cast<const QChar *>(units.data()), qsizetype(units.size()));
}

inline std::string_view bytesOf(const QByteArray &bytes)
{
    return { bytes.constData(), std::size_t(bytes.size()) };
}

inline QByteArray fromBytes(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

inline std::string pathOf(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

inline QString fromPath(const std::string &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

inline QString fromMessage(const std::string &message)
{
    return QString::fromStdString(message);
}

// So that QCOMPARE shows the core's strings when they differ: bytes as a QByteArray would show,
// units as a QString would.
inline QDebug operator<<(QDebug debug, const std::string &bytes)
{
    return debug << fromBytes(bytes);
}

inline QDebug operator<<(QDebug debug, const std::u16string &units)
{
    return debug << fromUnits(units);
}
