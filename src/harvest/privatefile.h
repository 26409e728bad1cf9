#pragma once

#include <QString>

class QFile;

// Opens `file` for writing, emptied, as a file that only its owner can read and write: a new
// file is created so, and an existing regular file with any other permissions is set to them
// before anything is written into it. Returns an empty string on success, the reason
// otherwise; the file is then closed.
QString openPrivateFile(QFile &file);
