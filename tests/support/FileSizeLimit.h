// A disk that fills up: the process's files stop growing at a size, as on a full disk.
#pragma once

#include <sys/resource.h>

#include <csignal>

// Files of this process stop growing at nBytes, as on a full disk (EFBIG instead of a signal),
// until Restore.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t nBytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_pfnOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = nBytes;
        m_bSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~CFileSizeLimit() { Restore(); }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

    bool IsSet() const { return m_bSet; }
    void Restore() {
        if (m_bRestored) return;
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_pfnOldHandler);
        m_bRestored = true;
    }

private:
    rlimit m_old{};
    void (*m_pfnOldHandler)(int) = SIG_DFL;
    bool m_bSet = false;
    bool m_bRestored = false;
};
