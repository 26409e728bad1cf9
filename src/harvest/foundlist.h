#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The text one scan collects, held already encoded in the files' code page: the collected text
// of a large scan is the biggest thing in memory, and holding it as bytes keeps it at the size
// of the record it becomes and lets the store write it without another copy.
class FoundList
{
public:
    void append(QStringView text);
    void append(char16_t character);

    bool isEmpty() const { return m_used == 0; }
    QByteArrayView bytes() const { return QByteArrayView(m_storage.constData(), m_used); }
    // The collected text decoded back, for callers that want to look at it as text.
    QString text() const;

private:
    char *reserveTail(qsizetype extra);

    // m_storage is allocated ahead; only its first m_used bytes are collected text.
    QByteArray m_storage;
    qsizetype m_used = 0;
};
