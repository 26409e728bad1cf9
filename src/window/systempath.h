#pragma once

// The window shows and keeps paths as QString; the core names files by the bytes the system
// names them by. The two meet here, so that a name that is not UTF-8 makes the same round trip
// at every call. (The core's reasons are UTF-8: QString::fromStdString reads them.)

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

// The bytes the system names the file at `path` by.
inline std::string toSystemPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The path to show for the file that the system names by `path`.
inline QString fromSystemPath(const std::string &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}
