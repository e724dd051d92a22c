// Console words and interruption shared by the commands.
#include <atomic>
#include <csignal>

#include "cli/Commands.h"

namespace {

std::atomic<int> g_nSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int nSignal) {
    // Only a lock-free store here; the command's event loop polls it.
    g_nSignal.store(nSignal);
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
