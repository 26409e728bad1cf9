#pragma once

#include "scancontrol.h"

#include <QIODevice>

#include <optional>

// Reads through another device for a scan that a ScanControl follows: counts the bytes read
// into the control, and fails every read once the scan is cancelled. A scan reads in blocks
// of a few hundred KiB, so it stops within one block of cancel().
class FollowedDevice final : public QIODevice
{
public:
    enum class Counting {
        Counted,
        NotCounted, // a second reading of bytes counted already
    };

    FollowedDevice(QIODevice &source, ScanControl &control, Counting counting = Counting::Counted);
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &m_source;
    ScanControl &m_control;
    const Counting m_counting;
};

// What a scan reads: `source` itself, or `source` through a FollowedDevice when a control
// follows the scan.
class FollowedInput
{
public:
    FollowedInput(QIODevice &source, ScanControl *control,
        FollowedDevice::Counting counting = FollowedDevice::Counting::Counted)
        : m_source(source)
    {
        if (control)
            m_followed.emplace(source, *control, counting);
    }
    QIODevice &device() { return m_followed ? *m_followed : m_source; }

private:
    QIODevice &m_source;
    std::optional<FollowedDevice> m_followed;
};

// The reason a cancelled scan gives for stopping.
QString cancelledReason();
