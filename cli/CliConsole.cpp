// Console words, interruption and the time limit shared by the commands.
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/Commands.h"

namespace {

std::atomic<int> g_nSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Writes text to standard error only if that cannot wait: a pipe nobody reads or a terminal
// that stopped output must not hold up the way out. Only async-signal-safe calls.
void WriteErrorNoWait(const char* pText, size_t nLength) {
#ifdef _WIN32
    // The console writer's thread is the only other writer: while it is not inside a write,
    // the console takes this at once.
    if (!ConsoleWriterBusy()) (void)!_write(2, pText, static_cast<unsigned>(nLength));
#else
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) return;
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISSOCK(st.st_mode)) {
        // A file or a block device: the write does not wait for anyone.
        (void)!write(STDERR_FILENO, pText, nLength);
        return;
    }
#ifdef __linux__
    // The same pipe or terminal opened again, with a non-blocking description of our own:
    // setting O_NONBLOCK on standard error itself would change it for the shell sharing it.
    const int nFd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFd < 0) return;
    (void)!write(nFd, pText, nLength);
    close(nFd);
#else
    pollfd poll1{STDERR_FILENO, POLLOUT, 0};
    if (poll(&poll1, 1, 0) == 1 && (poll1.revents & POLLOUT) != 0)
        (void)!write(STDERR_FILENO, pText, nLength);
#endif
#endif
}

extern "C" void OnInterrupt(int nSignal) {
#ifdef _WIN32
    // The C runtime puts the default action back before each call: keep the second one ours.
    std::signal(nSignal, OnInterrupt);
#endif
    // Only a lock-free store here; the command's event loop polls it.
    if (g_nSignal.exchange(nSignal) == 0) return;
    // A second one ends the process at once, wherever it is stuck (a device that stopped
    // taking the frame, a system call that does not return, a console that takes nothing).
    static const char kText[] = "\npixlane-cli: 再次中断, 立即退出; 设备可能只收到了部分数据。\n";
    WriteErrorNoWait(kText, sizeof kText - 1);
    RestoreConsoleCodePage();
    std::_Exit(128 + nSignal);
}

}  // namespace

CCliConsole::CCliConsole(bool bQuiet) : m_bQuiet(bQuiet), m_line(!bQuiet && StderrIsTerminal()) {
    m_clock.start();
}

void CCliConsole::Progress(const QString& strText, bool bForce) {
    m_line.Show(strText, m_clock.elapsed(), bForce);
}

void CCliConsole::Note(const QString& strLine) {
    if (!m_bQuiet) m_line.Print(strLine);
}

void CCliConsole::Result(const QString& strLine) {
    m_line.PrintResult(strLine);
}

void CCliConsole::Error(const QString& strLine) {
    m_line.Print(QStringLiteral("pixlane-cli: ") + strLine);
}

void CatchInterrupts() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

int InterruptSignal() {
    return g_nSignal.load();
}

QString RateText(int64_t nBytes, int64_t nMs) {
    if (nMs <= 0) return QStringLiteral("-");
    const double dPerSecond = static_cast<double>(nBytes) * 1000.0 / static_cast<double>(nMs);
    if (dPerSecond >= 1e6) return QStringLiteral("%1 MB/s").arg(dPerSecond / 1e6, 0, 'f', 1);
    if (dPerSecond >= 1e3) return QStringLiteral("%1 kB/s").arg(dPerSecond / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(dPerSecond, 0, 'f', 0);
}

CTimeout::CTimeout(std::function<void()> fnExpired, int nMaxStepMs)
    : m_fnExpired(std::move(fnExpired)), m_nMaxStepMs(nMaxStepMs) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Arm(); });
}

void CTimeout::Start(int64_t nMs) {
    m_deadline = QDeadlineTimer(nMs);
    Arm();
}

int64_t CTimeout::RemainingMs() const {
    return m_timer.isActive() ? m_deadline.remainingTime() : 0;
}

void CTimeout::Arm() {
    const int64_t nLeft = m_deadline.remainingTime();
    if (nLeft > 0) {
        // A QTimer waits at most INT_MAX ms (24.8 days): longer limits go in steps.
        m_timer.start(static_cast<int>(std::min<int64_t>(nLeft, m_nMaxStepMs)));
        return;
    }
    m_fnExpired();
}
