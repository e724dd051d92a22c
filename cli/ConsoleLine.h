// Console output of the command-line programs: a status line redrawn in place on a terminal,
// permanent lines above it, and result lines on standard output.
#pragma once

#include <QString>
#include <cstdint>

// Lets in-place progress redraw at most once per interval; the caller passes the clock.
class CProgressThrottle {
public:
    explicit CProgressThrottle(int64_t nIntervalMs = 100) : m_nIntervalMs(nIntervalMs) {}
    // True when a redraw at nNowMs is due; a due redraw starts a new interval.
    bool Due(int64_t nNowMs);
    // The next Due() is true whatever the clock says (a new frame started).
    void Reset() { m_bDrawn = false; }

private:
    int64_t m_nIntervalMs;
    int64_t m_nLastMs = 0;
    bool m_bDrawn = false;
};

// Terminal columns text takes: two for each CJK ideograph or full-width form.
int TextColumns(const QString& strText);
int CharColumns(QChar c);

// Whether standard error is a terminal (a console window on Windows).
bool StderrIsTerminal();

// Puts back the console's code page that the first output switched to UTF-8 (Windows; at exit,
// and from an interrupt that ends the process at once).
void RestoreConsoleCodePage();

// Whether the console text's own thread is inside a write to the console now; a lock-free
// read, for a signal handler that must not write while that thread may hold the console.
bool ConsoleWriterBusy();

// Text goes out as UTF-8, written in order by a thread of its own so that a console holding
// writes back never stalls the caller; on Windows the console is switched to UTF-8 meanwhile.
// Memory stays bounded: when the console falls behind, notes are dropped and the count is said
// once it takes text again; results are all written. At exit the queued text gets a bounded
// time to go out.
class CStatusLine {
public:
    // bTerminal: redraw the status line in place; otherwise Show draws nothing.
    explicit CStatusLine(bool bTerminal = StderrIsTerminal()) : m_bTerminal(bTerminal) {}
    ~CStatusLine() { Clear(); }
    CStatusLine(const CStatusLine&) = delete;
    CStatusLine& operator=(const CStatusLine&) = delete;

    bool IsTerminal() const { return m_bTerminal; }
    // Redraws the status line with strText when a redraw is due (at most ten a second) or
    // bForce is set. Empty text clears the line.
    void Show(const QString& strText, int64_t nNowMs, bool bForce = false);
    // Removes the status line, leaving the cursor at the start of the empty line.
    void Clear();
    // A permanent line on standard error, above the status line.
    void Print(const QString& strLine);
    // A result line on standard output (written file names), with the status line out of
    // the way first.
    void PrintResult(const QString& strLine);

private:
    bool m_bTerminal;
    int m_nShownColumns = 0;
    CProgressThrottle m_throttle;
};
