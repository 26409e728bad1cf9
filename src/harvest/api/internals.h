#pragma once

// What stands behind the library's public types: the core's own settings, sinks and control.

#include "addresssink.h"
#include "scancontrol.h"
#include "scansettings.h"

#include "skerrow/scan.h"
#include "skerrow/settings.h"

#include <memory>
#include <string>

struct skerrow::Settings::Prepared
{
    ScanSettings settings;
};

struct skerrow::Control::State
{
    ScanControl control;
};

// A public sink is one of the core's sinks, with what the scan must know of it.
struct skerrow::Sink::Internal
{
    virtual ~Internal() = default;
    virtual AddressSink &addressSink() = 0;
    virtual std::int64_t count() const = 0;
    // Whether the sink takes each address on a line of its own (ended by LF), whatever the
    // settings' separator: a sink that hands addresses out one by one cuts them there.
    virtual bool takesAddressLines() const { return false; }
};

namespace skerrow {
// The Error of a scan of `path` that ended with `reason` (empty when it read its input whole)
// and the errno behind it, or was cancelled by `control`.
Error scanFailure(
    const std::string &path, const std::string &reason, int errorNumber, Control *control);
// Settings as `sink` takes them.
ScanSettings settingsFor(const Settings &settings, Sink &sink);
ScanControl *controlOf(Control *control);
} // namespace skerrow
