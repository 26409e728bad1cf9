#include "descriptordevice.h"

#include <cerrno>
#include <unistd.h>

DescriptorDevice::DescriptorDevice(int descriptor)
    : m_descriptor(descriptor)
    , m_slice(false)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

DescriptorDevice::DescriptorDevice(int descriptor, qint64 begin, qint64 end)
    : m_descriptor(descriptor)
    , m_slice(true)
    , m_position(begin)
    , m_end(end)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 DescriptorDevice::readData(char *data, qint64 maxSize)
{
    const qint64 wanted = m_slice ? qMin(maxSize, m_end - m_position) : maxSize;
    if (wanted <= 0)
        return 0;
    for (;;) {
        const ssize_t count = m_slice ? ::pread(m_descriptor, data, size_t(wanted), m_position)
                                      : ::read(m_descriptor, data, size_t(wanted));
        if (count >= 0) {
            m_position += count;
            return count;
        }
        if (errno != EINTR) {
            setErrorString(qt_error_string(errno));
            return -1;
        }
    }
}
