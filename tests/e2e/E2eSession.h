// Support for the end-to-end tests: a private X server, child processes, real X input and
// screen grabs through xdotool and ImageMagick, and looks at a process from /proc.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

// Polls pred every nPollMs until it holds or nTimeoutMs passed; true when it held.
bool WaitUntil(const std::function<bool()>& pred, int nTimeoutMs, int nPollMs = 20);

// A program's run to its end: exit code (-1 when it crashed, failed to start or timed out),
// its standard output and its standard error.
struct CToolRun {
    int nExitCode = -1;
    QByteArray out;
    QByteArray err;
    bool Ok() const { return nExitCode == 0; }
};

// An Xvfb server on a display it picks itself, for the life of the object.
class CXServer {
public:
    CXServer();
    ~CXServer();
    CXServer(const CXServer&) = delete;
    CXServer& operator=(const CXServer&) = delete;

    // ":N", or empty when the server did not come up (Error() says why).
    const QString& Display() const { return m_strDisplay; }
    const QString& Error() const { return m_strError; }

    // Runs an X client (xdotool, import, ...) on this display, bounded in time.
    CToolRun Run(const QString& strProgram, const QStringList& args, int nTimeoutMs = 10000) const;

    // Window ids of mapped windows whose name is exactly strName (xdotool matches names
    // without regard to case, so "pixlane" would also find "Pixlane").
    QList<qulonglong> FindWindows(const QString& strName) const;
    // Waits for exactly one such window; 0 when there was none in time.
    qulonglong WaitWindow(const QString& strName, int nTimeoutMs = 10000) const;
    // Waits until no such window is mapped.
    bool WaitNoWindow(const QString& strName, int nTimeoutMs = 10000) const;
    // Width and height of a window, or an empty size.
    cv::Size WindowSize(qulonglong nWindow) const;
    // The window that has the keyboard focus, or 0.
    qulonglong FocusedWindow() const;

    // Gives a window the keyboard focus as a window manager would (XSetInputFocus): there is no
    // window manager here, and Qt ignores key events sent to a window by XSendEvent.
    bool Focus(qulonglong nWindow) const;
    // Presses keys through XTEST into the focused window, e.g. {"Tab", "Tab", "space"}.
    bool Keys(const QStringList& keys) const;
    // Puts every character of strText that the keyboard map lacks on a free key, once, so
    // that typing it needs no map changes on the fly. xdotool would otherwise switch a spare
    // key between characters while typing, and a client busy for a moment reads a key press
    // with the map of the next character: the character is lost.
    bool MapCharacters(const QString& strText) const;
    // Types text through XTEST.
    bool Type(const QString& strText) const;
    // Moves the pointer to (nX, nY) inside a window and clicks the left button.
    bool Click(qulonglong nWindow, int nX, int nY) const;

    // What a window shows, as BGR; empty on failure.
    cv::Mat Grab(qulonglong nWindow) const;
    // The whole screen into a PNG file.
    bool SaveScreen(const QString& strPath) const;

private:
    std::unique_ptr<QProcess> m_pServer;
    QString m_strDisplay;
    QString m_strError;
};

// A child process whose output is gathered as it comes.
class CChild {
public:
    CChild(const QString& strProgram, const QStringList& args, const QString& strWorkDir,
           const QProcessEnvironment& env);
    ~CChild();  // kills the process if it still runs
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    bool Started() const { return m_bStarted; }
    pid_t Pid() const;
    bool Running() const;
    // Standard output and error, merged, as far as they came.
    QByteArray Output();
    // Waits until the output contains strText.
    bool WaitOutput(const QByteArray& text, int nTimeoutMs);
    bool Write(const QByteArray& bytes);
    void Terminate();  // SIGTERM
    // Waits for the end; false if it still runs after nTimeoutMs.
    bool WaitExit(int nTimeoutMs);
    // Exit code after a normal exit; -1 when it crashed or still runs.
    int ExitCode() const;

private:
    QProcess m_process;
    QByteArray m_output;
    bool m_bStarted = false;
};

// Where the process's file descriptors point (readlink of /proc/PID/fd/*).
QStringList OpenFileTargets(pid_t nPid);
// The process's current directory.
QString CurrentDir(pid_t nPid);
// True while the main thread of nPid sleeps in poll: its event loop has nothing to do, so every
// X event and every byte it had read is fully handled.
bool MainThreadIdle(pid_t nPid);
// Waits until MainThreadIdle holds for several looks in a row.
bool WaitIdle(pid_t nPid, int nTimeoutMs = 5000);
