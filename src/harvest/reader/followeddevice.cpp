#include "reader/followeddevice.h"

#include <cerrno>

FollowedDevice::FollowedDevice(QIODevice &source, ScanControl &control, Counting counting)
    : m_source(source)
    , m_control(control)
    , m_counting(counting)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 FollowedDevice::readData(char *data, qint64 maxSize)
{
    if (m_control.isCancelled()) {
        setErrorString(cancelledReason());
        return -1;
    }
    const qint64 count = m_source.read(data, maxSize);
    if (count < 0) {
        setErrorString(m_source.errorString());
        return -1;
    }
    if (m_counting == Counting::Counted)
        m_control.addBytesRead(count);
    return count;
}

QString cancelledReason()
{
    return qt_error_string(ECANCELED);
}
