// Console words, interruption and the time limit shared by the commands.
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/Commands.h"

namespace {

std::atomic<int> g_nSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int nSignal) {
#ifdef _WIN32
    // The C runtime puts the default action back before each call: keep the second one ours.
    std::signal(nSignal, OnInterrupt);
#endif
    // Only a lock-free store here; the command's event loop polls it.
    if (g_nSignal.exchange(nSignal) == 0) return;
    // A second one ends the process at once, wherever it is stuck (a device that stopped
    // taking the frame, a system call that does not return). Only async-signal-safe calls.
    static const char kText[] = "\npixlane-cli: 再次中断, 立即退出; 设备可能只收到了部分数据。\n";
#ifdef _WIN32
    _write(2, kText, sizeof kText - 1);
#else
    (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
#endif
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
