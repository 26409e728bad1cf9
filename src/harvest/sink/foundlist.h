#pragma once

#include "addresssink.h"
#include "scancontrol.h"
#include "text/textcodec.h"

#include <cstdint>
#include <string>
#include <string_view>

// The sink that collects everything a scan finds, to be saved as one record at its end.
class FoundList final : public AddressSink
{
public:
    // A `control` is told of every address as it comes.
    explicit FoundList(ScanControl *control = nullptr)
        : m_control(control)
    {
    }

    bool isEmpty() const { return held().empty(); }
    // The collected addresses, each followed by its separator, encoded.
    std::string_view bytes() const { return held(); }
    std::u16string text() const { return decodeText(held()); }
    // The number of addresses collected, duplicates included.
    std::int64_t count() const { return m_count; }
    // Forgets what it collected, and keeps the storage for what comes next.
    void clear()
    {
        forgetHeld();
        m_count = 0;
    }

protected:
    void lineEnded(std::int64_t count) override
    {
        m_count += count;
        if (m_control)
            m_control->addAddressesFound(count);
    }

private:
    ScanControl *const m_control;
    std::int64_t m_count = 0;
};
