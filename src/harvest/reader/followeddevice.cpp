/*
 * Passes reads on to another device and, where asked, adds the bytes of successful ones to the
 * scan's control.
 */
#include "reader/followeddevice.h"

#include <cerrno>

FollowedDevice::FollowedDevice(InputDevice &source, ScanControl &control, Counting counting)
    : m_source(source)
    , m_control(control)
    , m_counting(counting)
{
}

ReadResult FollowedDevice::read(char *data, std::ptrdiff_t size)
{
    // Checked before the source is touched, so a cancelled scan consumes no further input.
    if (m_control.isCancelled())
        return { 0, ECANCELED };
    const ReadResult result = m_source.read(data, size);
    if (!result.failed() && m_counting == Counting::Counted)
        m_control.addBytesRead(result.count);
    return result;
}
