#pragma once

#include "inputdevice.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>

// A device that hands out `content` and then fails to read, as a disk does part-way through a
// damaged file.
class FailingDevice : public InputDevice
{
public:
    explicit FailingDevice(QByteArray content)
        : m_content(std::move(content))
    {
    }

    ReadResult read(char *data, std::ptrdiff_t size) override
    {
        if (m_position == m_content.size())
            return { 0, EIO };
        const qsizetype count = std::min<qsizetype>(size, m_content.size() - m_position);
        std::memcpy(data, m_content.constData() + m_position, std::size_t(count));
        m_position += count;
        return { count, 0 };
    }

private:
    QByteArray m_content;
    qsizetype m_position = 0;
};
