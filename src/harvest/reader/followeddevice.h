#pragma once

#include "inputdevice.h"
#include "scancontrol.h"

#include <optional>

// Reads through another device for a scan that a ScanControl follows: counts the bytes read
// into the control, and fails every read once the scan is cancelled, with ECANCELED. A scan reads
// in blocks of a few hundred KiB, so it stops within one block of cancel().
class FollowedDevice final : public InputDevice
{
public:
    enum class Counting {
        Counted,
        NotCounted, // a second reading of bytes counted already
    };

    FollowedDevice(
        InputDevice &source, ScanControl &control, Counting counting = Counting::Counted);

    ReadResult read(char *data, std::ptrdiff_t size) override;

private:
    InputDevice &m_source;
    ScanControl &m_control;
    const Counting m_counting;
};

// What a scan reads: `source` itself, or `source` through a FollowedDevice when a control
// follows the scan.
class FollowedInput
{
public:
    FollowedInput(InputDevice &source, ScanControl *control,
        FollowedDevice::Counting counting = FollowedDevice::Counting::Counted)
        : m_source(source)
    {
        if (control)
            m_followed.emplace(source, *control, counting);
    }
    InputDevice &device() { return m_followed ? *m_followed : m_source; }

private:
    InputDevice &m_source;
    std::optional<FollowedDevice> m_followed;
};
