#include "addresssink.h"

#include "text/encodedtext.h"

AddressSink::AddressSink()
    : m_held(std::make_unique<EncodedText>())
{
}

AddressSink::~AddressSink() = default;

void AddressSink::take(QByteArrayView addresses, qint64 count)
{
    m_held->append(addresses);
    lineEnded(count);
}

QByteArrayView AddressSink::held() const
{
    return m_held->bytes();
}

void AddressSink::forgetHeld()
{
    m_held->clear();
}
