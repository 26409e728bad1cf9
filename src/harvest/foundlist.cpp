#include "foundlist.h"

#include "textcodec.h"

void FoundList::append(QStringView text)
{
    encodeAppend(text, m_bytes);
}

void FoundList::append(QChar character)
{
    encodeAppend(QStringView(&character, 1), m_bytes);
}

QString FoundList::text() const
{
    return decodeText(m_bytes);
}
