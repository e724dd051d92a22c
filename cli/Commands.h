// The commands of pixlane-cli and what they share: console output and interruption.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <climits>
#include <functional>

#include "cli/CliOptions.h"
#include "cli/ConsoleLine.h"
#include "serial/LineTime.h"

// Where a command's words go: progress (terminal only), notes (unless --quiet), results
// (written file names, on standard output) and errors (always).
class CCliConsole {
public:
    explicit CCliConsole(bool bQuiet);
    bool IsTerminal() const { return m_line.IsTerminal(); }
    // The in-place progress line, at most ten redraws a second.
    void Progress(const QString& strText, bool bForce = false);
    void Note(const QString& strLine);
    void Result(const QString& strLine);
    void Error(const QString& strLine);
    // Milliseconds since the command started.
    int64_t ElapsedMs() const { return m_clock.elapsed(); }

private:
    bool m_bQuiet;
    CStatusLine m_line;
    QElapsedTimer m_clock;
};

// --timeout: calls fnExpired once, when nMs have passed however long that is (one QTimer
// alone stops at 24.8 days); nMaxStepMs is the longest single wait.
class CTimeout {
public:
    explicit CTimeout(std::function<void()> fnExpired, int nMaxStepMs = INT_MAX);
    void Start(int64_t nMs);
    // Milliseconds left, 0 once expired or when never started.
    int64_t RemainingMs() const;

private:
    void Arm();

    std::function<void()> m_fnExpired;
    int m_nMaxStepMs;
    QTimer m_timer;
    QDeadlineTimer m_deadline;
};

// Catches Ctrl-C (SIGINT) and SIGTERM from now on; the commands poll InterruptSignal(). A
// second one ends the process at once.
void CatchInterrupts();
// The signal caught so far, or 0.
int InterruptSignal();

// "12.3 kB/s" for nBytes in nMs; "-" when no time has passed.
QString RateText(int64_t nBytes, int64_t nMs);

// Each returns the exit status (cli/ExitCodes.h).
int RunCapture(const CCliOptions& options, CCliConsole& console);
int RunDecode(const CCliOptions& options, CCliConsole& console);
int RunSend(const CCliOptions& options, CCliConsole& console);
int RunPresets(const CCliOptions& options, CCliConsole& console);
int RunLog(const CCliOptions& options, CCliConsole& console);
int RunDetect(const CCliOptions& options, CCliConsole& console);

class CMSComm;
// Opens the port of --port or --device with --settings the way the window's 打开 does, and
// drops what waited before it was ours. Empty on success, otherwise the reason.
QString OpenCliPort(CMSComm& comm, const CCliOptions& options);
// "COM8 (/run/user/0/pixlane/ports/COM8)" or the --device path.
QString CliPortLabel(const CMSComm& comm, const CCliOptions& options);
