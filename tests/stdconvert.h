#pragma once

// The tests build their paths and expected texts with Qt; the core takes and gives paths as the
// bytes the system names files by, and reasons as UTF-8 text. Every test crosses between the
// two through these, so that all of them cross the same way.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

// The path a test built, as the core takes it.
inline std::string toCorePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// A path the core gave, to compare with one a test built.
inline QString fromCorePath(const std::string &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// A reason or other text the core gave (UTF-8).
inline QString fromCoreText(const std::string &text)
{
    return QString::fromStdString(text);
}
