/*
 * Reads an open descriptor from its current file position or, as a slice, by offset between two
 * bounds, leaving the shared position alone.
 */
#include "descriptordevice.h"

#include "platform/platform.h"

#include <algorithm>

DescriptorDevice::DescriptorDevice(int descriptor)
    : m_descriptor(descriptor)
    , m_slice(false)
{
}

DescriptorDevice::DescriptorDevice(int descriptor, std::int64_t begin, std::int64_t end)
    : m_descriptor(descriptor)
    , m_slice(true)
    , m_position(begin)
    , m_end(end)
{
}

ReadResult DescriptorDevice::read(char *data, std::ptrdiff_t size)
{
    // With bounds 100 and 110 and 4 bytes already read, a slice asks for at most 6; at 110 it asks
    // for nothing.
    const std::int64_t wanted = m_slice ? std::min<std::int64_t>(size, m_end - m_position) : size;
    if (wanted <= 0)
        return {};
    const std::ptrdiff_t count = m_slice
        ? platform::readSomeAt(m_descriptor, data, std::size_t(wanted), m_position)
        : platform::readSome(m_descriptor, data, std::size_t(wanted));
    if (count < 0)
        return { 0, int(-count) };
    m_position += count;
    return { count, 0 };
}
