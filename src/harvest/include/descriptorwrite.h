#pragma once

#include <QByteArrayView>
#include <QString>

#include <initializer_list>

// Writes the pieces, in order, to the open file descriptor as one write, retrying after a
// short write or an interruption. Returns an empty string on success, the reason otherwise.
QString writeAll(int fileDescriptor, std::initializer_list<QByteArrayView> pieces);

// Writes `text` and then CR LF: one record.
QString writeRecord(int fileDescriptor, QByteArrayView text);
