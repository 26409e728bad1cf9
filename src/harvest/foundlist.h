#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// The text one scan collects, held already encoded in the files' code page: the collected text
// of a large scan is the biggest thing in memory, and holding it as bytes keeps it at the size
// of the record it becomes and lets the store write it without another copy.
class FoundList
{
public:
    void append(QStringView text);
    void append(QChar character);

    bool isEmpty() const { return m_bytes.isEmpty(); }
    const QByteArray &bytes() const { return m_bytes; }
    // The collected text decoded back, for callers that want to look at it as text.
    QString text() const;

private:
    QByteArray m_bytes;
};
