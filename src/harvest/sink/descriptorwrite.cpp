#include "descriptorwrite.h"

#include <QVarLengthArray>

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

QString writeAll(int fileDescriptor, std::initializer_list<QByteArrayView> pieces)
{
    QVarLengthArray<iovec, 4> vectors;
    for (const QByteArrayView piece : pieces) {
        if (!piece.isEmpty())
            vectors.append({ const_cast<char *>(piece.data()), size_t(piece.size()) });
    }
    iovec *next = vectors.data();
    int left = int(vectors.size());
    while (left > 0) {
        const ssize_t written = ::writev(fileDescriptor, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return qt_error_string(errno);
        }
        // Skip what was written whole, and start the next write inside the piece cut short.
        size_t done = size_t(written);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return {};
}

QString writeRecord(int fileDescriptor, QByteArrayView text)
{
    return writeAll(fileDescriptor, { text, QByteArrayView("\r\n", 2) });
}
