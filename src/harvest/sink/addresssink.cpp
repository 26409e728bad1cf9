/*
 * Appends encoded address text to a buffer it owns, then calls lineEnded(), so an override already
 * finds the new bytes in held().
 */
#include "addresssink.h"

#include "text/encodedtext.h"

AddressSink::AddressSink()
    : m_held(std::make_unique<EncodedText>())
{
}

AddressSink::~AddressSink() = default;

void AddressSink::take(std::string_view addresses, std::int64_t count)
{
    m_held->append(addresses);
    lineEnded(count);
}

std::string_view AddressSink::held() const
{
    return m_held->bytes();
}

void AddressSink::forgetHeld()
{
    m_held->clear();
}
