// A status line on standard error that is redrawn in place, portable to the Windows console.
#include "cli/ConsoleLine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The console's code page before we switched it to UTF-8; 0 while not switched.
std::atomic<UINT> g_nOldCodePage{0};
#endif

// Console text goes out on a thread of its own: a console that holds writes back (a selection
// in the Windows console's QuickEdit mode, a pipe nobody reads) must not stall the thread that
// reads the port. Everything queued is written, in order, before the process ends.
class CConsoleWriter {
public:
    static CConsoleWriter& Instance() {
        static CConsoleWriter s_writer;
        return s_writer;
    }
    void Write(std::FILE* pStream, QByteArray bytes) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back({pStream, std::move(bytes)});
        }
        m_cvWork.notify_one();
    }
    ~CConsoleWriter() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cvWork.notify_one();
        m_thread.join();
        RestoreConsoleCodePage();
    }

private:
    struct CItem {
        std::FILE* pStream;
        QByteArray bytes;
    };

    CConsoleWriter() {
#ifdef _WIN32
        // Chinese messages come out whole in a console whatever its code page.
        const UINT nOld = GetConsoleOutputCP();
        if (nOld != 0 && nOld != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) g_nOldCodePage = nOld;
#endif
        m_thread = std::thread([this] { Run(); });
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cvWork.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
            if (m_queue.empty()) return;
            const CItem item = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            std::fwrite(item.bytes.constData(), 1, static_cast<size_t>(item.bytes.size()),
                        item.pStream);
            std::fflush(item.pStream);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::deque<CItem> m_queue;
    bool m_bStop = false;
    std::thread m_thread;
};

void WriteUtf8(std::FILE* pStream, const QString& strText) {
    CConsoleWriter::Instance().Write(pStream, strText.toUtf8());
}

}  // namespace

void RestoreConsoleCodePage() {
#ifdef _WIN32
    if (const UINT nOld = g_nOldCodePage.exchange(0); nOld != 0) SetConsoleOutputCP(nOld);
#endif
}

bool CProgressThrottle::Due(int64_t nNowMs) {
    if (m_bDrawn && nNowMs - m_nLastMs < m_nIntervalMs) return false;
    m_bDrawn = true;
    m_nLastMs = nNowMs;
    return true;
}

int CharColumns(QChar c) {
    const ushort u = c.unicode();
    const bool bWide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
                       (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
                       (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                       (u >= 0xFFE0 && u <= 0xFFE6);
    return bWide ? 2 : 1;
}

int TextColumns(const QString& strText) {
    int nColumns = 0;
    for (QChar c : strText) nColumns += CharColumns(c);
    return nColumns;
}

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

void CStatusLine::Show(const QString& strText, int64_t nNowMs, bool bForce) {
    if (!m_bTerminal) return;
    const bool bDue = m_throttle.Due(nNowMs);
    if (!bDue && !bForce) return;
    if (strText.isEmpty()) {
        Clear();
        return;
    }
    // Blanks over what a longer earlier text left, rather than an escape sequence that an
    // older Windows console prints as it is.
    const int nColumns = TextColumns(strText);
    const int nPad = std::max(0, m_nShownColumns - nColumns);
    WriteUtf8(stderr, QLatin1Char('\r') + strText + QString(nPad, QLatin1Char(' ')) +
                          QString(nPad, QLatin1Char('\b')));
    m_nShownColumns = nColumns;
}

void CStatusLine::Clear() {
    if (m_nShownColumns == 0) return;
    WriteUtf8(stderr,
              QLatin1Char('\r') + QString(m_nShownColumns, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_nShownColumns = 0;
}

void CStatusLine::Print(const QString& strLine) {
    Clear();
    WriteUtf8(stderr, strLine + QLatin1Char('\n'));
    m_throttle.Reset();
}

void CStatusLine::PrintResult(const QString& strLine) {
    Clear();
    WriteUtf8(stdout, strLine + QLatin1Char('\n'));
    m_throttle.Reset();
}
