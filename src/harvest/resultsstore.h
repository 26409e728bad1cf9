#pragma once

#include <QByteArrayView>
#include <QString>

inline constexpr char resultsFileName[] = "EmailsFoundFile.txt";

// The folder that holds the program's executable, where the results and staging files live.
QString programFolder();

struct SaveResult
{
    bool saved = false;
    QString path; // the results file that was, or could not be, written
    QString errorString; // why not, when not saved
};

// Appends one record to the results file in `folder`: `varString2` followed by CR LF, in one
// write, and makes it durable before it reports success. The file only ever grows by whole
// records: when the write fails part-way, the file is cut back to its old length.
SaveResult savevariables(QByteArrayView varString2, const QString &folder = programFolder());

// Writes `text` and then CR LF to the open file descriptor as one write, retrying after a
// short write. Returns an empty string on success, the reason otherwise.
QString writeRecord(int fileDescriptor, QByteArrayView text);
