#pragma once

#include "addresssink.h"
#include "text/encodedtext.h"

#include <cstdint>

// How a scan reaches a sink: the rules append each address straight to the bytes the sink
// holds, with no copy on the way, and the scan then tells the sink how many it added.
class SinkBuffer
{
public:
    static EncodedText &of(AddressSink &sink) { return *sink.m_held; }
    static void lineEnded(AddressSink &sink, std::int64_t count) { sink.lineEnded(count); }
};
