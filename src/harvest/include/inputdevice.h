#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

// What one read of an input gave.
struct ReadResult
{
    std::ptrdiff_t count = 0; // the bytes read; 0 at the end of the input, or after a failure
    int error = 0; // the errno of a read that failed, or 0

    bool failed() const { return error != 0; }
};

// What a scan reads: a file descriptor (descriptordevice.h), bytes in memory (MemoryDevice),
// or any other source of bytes a front end has. A scan reads it from where it stands to its
// end, in blocks, and never seeks.
class InputDevice
{
public:
    virtual ~InputDevice() = default;

    // Reads up to `size` bytes (size > 0) into `data`: some bytes, none at the end of the
    // input, or a failure with the errno that tells why.
    virtual ReadResult read(char *data, std::ptrdiff_t size) = 0;

protected:
    InputDevice() = default;
    InputDevice(const InputDevice &) = default;
    InputDevice &operator=(const InputDevice &) = default;
};

// Reads bytes held in memory, which must stay where they are while the device reads them.
class MemoryDevice final : public InputDevice
{
public:
    explicit MemoryDevice(std::string_view bytes)
        : m_left(bytes)
    {
    }

    ReadResult read(char *data, std::ptrdiff_t size) override
    {
        const std::size_t count = std::min(m_left.size(), std::size_t(size));
        if (count > 0)
            std::memcpy(data, m_left.data(), count);
        m_left.remove_prefix(count);
        return { std::ptrdiff_t(count), 0 };
    }

private:
    std::string_view m_left; // the bytes not read yet
};
