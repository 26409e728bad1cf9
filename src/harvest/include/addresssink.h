#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

class EncodedText;

// Receives what a scan finds. The scan appends the addresses of each input line, already
// encoded in the files' code page and each followed by its separator, straight to the bytes
// the sink holds, and then tells the sink with lineEnded(); what the sink does with what it
// holds (keep it for one write, or write it as it goes) is its own affair. A scan over several
// threads still hands the addresses over in input order.
class AddressSink
{
public:
    virtual ~AddressSink();
    // A scan refers to its sink; a copy would collect apart from it.
    AddressSink(const AddressSink &) = delete;
    AddressSink &operator=(const AddressSink &) = delete;

    // Hands over `count` addresses (count > 0), each followed by its separator and encoded
    // already, as the scan does after each line.
    void take(std::string_view addresses, std::int64_t count);

protected:
    AddressSink();

    // The bytes held: all that was appended since the sink last forgot what it held.
    std::string_view held() const;
    // Forgets the bytes held, and keeps their storage for what comes next.
    void forgetHeld();
    // The scan has appended `count` addresses (count > 0) to the bytes held.
    virtual void lineEnded(std::int64_t count) = 0;

private:
    // The scans' way to the bytes held (sinkbuffer.h).
    friend class SinkBuffer;
    const std::unique_ptr<EncodedText> m_held;
};
