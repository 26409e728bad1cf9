#pragma once

#include <QIODevice>

// A device that hands out `content` and then fails to read, as a disk does part-way through a
// damaged file.
class FailingDevice : public QIODevice
{
public:
    explicit FailingDevice(QByteArray content)
        : m_content(std::move(content))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_position == m_content.size()) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 count = qMin(maxSize, qint64(m_content.size() - m_position));
        memcpy(data, m_content.constData() + m_position, count);
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_content;
    qsizetype m_position = 0;
};
