#pragma once

#include "addresssink.h"

#include <cstdint>

// A sink that only counts: it forgets each line's addresses as soon as the line has ended, so
// that a scan run for its number of addresses holds no record at all.
class AddressCounter final : public AddressSink
{
public:
    AddressCounter() = default;

    // The number of addresses taken so far, duplicates included.
    std::int64_t count() const { return m_count; }

protected:
    void lineEnded(std::int64_t count) override
    {
        m_count += count;
        forgetHeld();
    }

private:
    std::int64_t m_count = 0;
};
