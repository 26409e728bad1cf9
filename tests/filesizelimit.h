#pragma once

#include <QtGlobal>

#include <csignal>
#include <sys/resource.h>

// Stands in for a disk that fills up: while a limit is set, no file this process writes can
// grow past it. A write that crosses it writes what fits, and the next one fails with EFBIG
// ("File too large"). SIGXFSZ, which would end the process there, is ignored while the object
// lives; the destructor puts back the signal's handler and the limit there was before.
class FileSizeLimit
{
public:
    FileSizeLimit()
        : m_oldHandler(std::signal(SIGXFSZ, SIG_IGN))
        , m_haveOldLimit(::getrlimit(RLIMIT_FSIZE, &m_oldLimit) == 0)
    {
    }
    ~FileSizeLimit()
    {
        lift();
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Lets files grow to `bytes` and no further; false when the limit cannot be set.
    bool limitTo(qint64 bytes)
    {
        rlimit limit = m_oldLimit;
        limit.rlim_cur = rlim_t(bytes);
        return m_haveOldLimit && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }

    // Puts back the limit there was before; false when it cannot.
    bool lift() { return m_haveOldLimit && ::setrlimit(RLIMIT_FSIZE, &m_oldLimit) == 0; }

private:
    void (*m_oldHandler)(int);
    rlimit m_oldLimit {};
    bool m_haveOldLimit;
};
