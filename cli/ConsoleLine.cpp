// A status line on standard error that is redrawn in place, portable to the Windows console.
#include "cli/ConsoleLine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

// Set while the writer's thread is inside a write.
std::atomic<bool> g_bWriterBusy{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kStdout = 1;
constexpr int kStderr = 2;

// What a piece of console text is: results are all written; notes may be dropped (and are
// counted), redraws of the status line too (the next one replaces them anyway).
enum class EConsoleText { Result, Note, Redraw };

// Queued notes and progress redraws may take this much memory; more are dropped and counted,
// so a console nobody reads costs a bounded amount of memory, not all of it.
constexpr qsizetype kMaxQueuedBytes = 1 << 20;
// What a queued piece of text costs besides its bytes (its array's header and allocation, its
// place in the queue), so that many short lines are bounded as well as few long ones.
constexpr qsizetype kItemCost = 64;
// Once over, notes are dropped until the queue is down to this, so that the drops come as one
// gap with one word about it rather than every other line.
constexpr qsizetype kResumeQueuedBytes = kMaxQueuedBytes / 2;
// At exit the text still queued gets this long to go out; a console that takes nothing does not
// keep the process alive.
constexpr std::chrono::milliseconds kExitWait{2000};
// Of the notes dropped, the newest this many are written after the count.
constexpr size_t kKeptNotes = 4;
// One write takes queued text up to about this much.
constexpr qsizetype kMaxWriteBytes = 64 << 10;

// All of bytes to the descriptor, or as much as it takes before it fails.
void WriteAll(int nFd, const char* p, size_t nLeft) {
    while (nLeft > 0) {
#ifdef _WIN32
        const int n = _write(nFd, p, static_cast<unsigned>(std::min<size_t>(nLeft, 1 << 20)));
#else
        const ssize_t n = write(nFd, p, nLeft);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        nLeft -= static_cast<size_t>(n);
    }
}

// Console text goes out on a thread of its own: a console that holds writes back (a selection
// in the Windows console's QuickEdit mode, a pipe nobody reads) must not stall the thread that
// reads the port. Results (standard output) are all written, in order; notes that a console
// cannot take fast enough are dropped, counted, and the count said once it takes text again.
// Writes go to the descriptors themselves: no stream lock that a stuck write would hold when
// the process ends.
class CConsoleWriter {
public:
    static CConsoleWriter& Instance() {
        // Never destroyed: a writer stuck in a console that takes nothing still has its state
        // when the process ends without it.
        static CConsoleWriter* s_pWriter = [] {
            auto* pWriter = new CConsoleWriter;
            std::atexit([] { Instance().Finish(); });
            return pWriter;
        }();
        return *s_pWriter;
    }

    void Write(EConsoleText kind, QByteArray bytes) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bFinished) return;
            const bool bDroppable = kind != EConsoleText::Result;
            if (bDroppable) {
                ResumeIfRoom();
                if (m_nDropped > 0 || m_nQueuedNotes + kItemCost + bytes.size() > kMaxQueuedBytes) {
                    // A redraw of the status line is replaced by the next one anyway. Of the
                    // notes the newest few are kept: the ones a run ends with say how it went.
                    if (kind == EConsoleText::Note) {
                        ++m_nDropped;
                        m_lastDropped.push_back(std::move(bytes));
                        if (m_lastDropped.size() > kKeptNotes) m_lastDropped.pop_front();
                    }
                    return;
                }
                m_nQueuedNotes += kItemCost + bytes.size();
            }
            m_queue.push_back(
                {kind == EConsoleText::Result ? kStdout : kStderr, std::move(bytes), bDroppable});
        }
        m_cvWork.notify_one();
    }

private:
    struct CItem {
        int nFd;
        QByteArray bytes;
        bool bDroppable;
    };

    CConsoleWriter() {
#ifdef _WIN32
        // Chinese messages come out whole in a console whatever its code page.
        const UINT nOld = GetConsoleOutputCP();
        if (nOld != 0 && nOld != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) g_nOldCodePage = nOld;
#endif
        m_thread = std::thread([this] { Run(); });
    }

    // With the lock held: once the queue has room again (or at the end), how many notes were
    // dropped is said in their place among the rest, followed by the newest few of them.
    void ResumeIfRoom(bool bEnd = false) {
        if (m_nDropped == 0 || (!bEnd && m_nQueuedNotes > kResumeQueuedBytes)) return;
        const auto nLeftOut = m_nDropped - static_cast<int64_t>(m_lastDropped.size());
        QByteArray notes;
        if (nLeftOut > 0) {
            notes = QStringLiteral("pixlane-cli: 控制台来不及显示, 略去了 %1 条消息。\n")
                        .arg(nLeftOut)
                        .toUtf8();
        }
        for (const QByteArray& note : m_lastDropped) notes += note;
        m_lastDropped.clear();
        m_nDropped = 0;
        m_nQueuedNotes += kItemCost + notes.size();
        m_queue.push_back({kStderr, std::move(notes), true});
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cvWork.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
            if (m_queue.empty()) {
                m_bIdle = true;
                m_cvIdle.notify_all();
                return;
            }
            CItem item = std::move(m_queue.front());
            m_queue.pop_front();
            // What follows for the same stream goes out in the same write: a system call per
            // line would let a fast device outrun even a console that reads all it gets.
            qsizetype nNoteBytes = item.bDroppable ? kItemCost + item.bytes.size() : 0;
            while (!m_queue.empty() && m_queue.front().nFd == item.nFd &&
                   item.bytes.size() < kMaxWriteBytes) {
                const CItem& next = m_queue.front();
                if (next.bDroppable) nNoteBytes += kItemCost + next.bytes.size();
                item.bytes += next.bytes;
                m_queue.pop_front();
            }
            lock.unlock();
            g_bWriterBusy = true;
            WriteAll(item.nFd, item.bytes.constData(), static_cast<size_t>(item.bytes.size()));
            g_bWriterBusy = false;
            lock.lock();
            m_nQueuedNotes -= nNoteBytes;
            ResumeIfRoom();
        }
    }

    // At exit: waits a bounded time for what is queued, then lets the process end.
    void Finish() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ResumeIfRoom(true);
        m_bStop = true;
        m_cvWork.notify_one();
        const bool bDone = m_cvIdle.wait_for(lock, kExitWait, [this] { return m_bIdle; });
        m_bFinished = true;
        lock.unlock();
        if (bDone) {
            m_thread.join();
        } else {
            // Stuck in a write nobody takes: it ends with the process.
            m_thread.detach();
        }
        RestoreConsoleCodePage();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvIdle;
    std::deque<CItem> m_queue;
    qsizetype m_nQueuedNotes = 0;          // what notes and redraws in m_queue cost
    int64_t m_nDropped = 0;                // notes dropped since the console last took text
    std::deque<QByteArray> m_lastDropped;  // the newest of them
    bool m_bStop = false;
    bool m_bIdle = false;
    bool m_bFinished = false;
    std::thread m_thread;
};

void WriteUtf8(EConsoleText kind, const QString& strText) {
    CConsoleWriter::Instance().Write(kind, strText.toUtf8());
}

}  // namespace

bool ConsoleWriterBusy() {
    return g_bWriterBusy.load();
}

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
    WriteUtf8(EConsoleText::Redraw, QLatin1Char('\r') + strText + QString(nPad, QLatin1Char(' ')) +
                                        QString(nPad, QLatin1Char('\b')));
    m_nShownColumns = nColumns;
}

void CStatusLine::Clear() {
    if (m_nShownColumns == 0) return;
    WriteUtf8(EConsoleText::Redraw,
              QLatin1Char('\r') + QString(m_nShownColumns, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_nShownColumns = 0;
}

void CStatusLine::Print(const QString& strLine) {
    Clear();
    WriteUtf8(EConsoleText::Note, strLine + QLatin1Char('\n'));
    m_throttle.Reset();
}

void CStatusLine::PrintResult(const QString& strLine) {
    Clear();
    WriteUtf8(EConsoleText::Result, strLine + QLatin1Char('\n'));
    m_throttle.Reset();
}
