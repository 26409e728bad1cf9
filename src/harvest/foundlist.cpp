#include "foundlist.h"

#include "textcodec.h"

char *FoundList::reserveTail(qsizetype extra)
{
    const qsizetype needed = m_used + extra;
    if (needed > m_storage.size())
        m_storage.resize(qMax(needed, qMax<qsizetype>(m_storage.size() * 2, 4096)));
    return m_storage.data() + m_used;
}

void FoundList::append(QStringView text)
{
    char *out = reserveTail(maximumEncodedSize(text.size()));
    m_used = encodeInto(text, out) - m_storage.constData();
}

void FoundList::append(char16_t character)
{
    append(QStringView(&character, 1));
}

QString FoundList::text() const
{
    return decodeText(bytes());
}
