/*
 * Enlarges the list's storage and decodes its bytes on request.
 */
#include "foundlist.h"

void FoundList::grow(qsizetype needed)
{
    // At least doubling keeps regrowth rare: size 4096, needed 5000 gives 8192.
    m_storage.resize(qMax(needed, qMax<qsizetype>(m_storage.size() * 2, 4096)));
}

QString FoundList::text() const
{
    return decodeText(bytes());
}
