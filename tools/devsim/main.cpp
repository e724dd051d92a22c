// pixlane-devsim: command line, image loading and quitting on Ctrl-C or SIGTERM.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cstdio>

#include "frames/ImageLoad.h"
#include "tools/devsim/DevSim.h"
#include "tools/devsim/DevSimCore.h"
#include "tools/devsim/DevSimReplay.h"

namespace {

// Parses the arguments and runs one of two simulators in the Qt event loop: the log replay when a
// replay path is given, otherwise CDevSim with an optional picture. Signals are turned into a
// normal quit through a socket pair, so that main returns and the simulator's destructor runs.
// Setup failures and bad arguments have exit codes of their own; after that the event loop's
// result is the exit code.
constexpr int kExitSetupFailed = 1;
constexpr int kExitBadArguments = 2;

// A signal handler receives no context pointer, so the descriptor has to be global.
int g_nSignalWriteFd = -1;

void OnSignal(int) {
    // Only async-signal-safe work here: the event loop picks the byte up.
    const char cByte = 1;
    [[maybe_unused]] const ssize_t n = write(g_nSignalWriteFd, &cByte, 1);
}

// Turns SIGINT, SIGTERM and SIGHUP into a quit of the event loop, so the link is removed.
class CQuitOnSignals {
public:
    CQuitOnSignals() {
        // Without the pair no handlers are installed, and the signals keep the action they had.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) return;
        // Must be set before sigaction below, as a signal may arrive right after it.
        g_nSignalWriteFd = m_fds[0];
        m_pNotifier = new QSocketNotifier(m_fds[1], QSocketNotifier::Read);
        QObject::connect(m_pNotifier, &QSocketNotifier::activated, [this] {
            char cByte = 0;
            [[maybe_unused]] const ssize_t n = read(m_fds[1], &cByte, 1);
            // A signal during setup is not lost: its byte waits in the socket until exec runs the
            // notifier.
            QCoreApplication::quit();
        });
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // System calls that can be restarted resume after the handler instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) sigaction(nSignal, &action, nullptr);
    }
    ~CQuitOnSignals() { delete m_pNotifier; }

private:
    // The handler writes to the first, the notifier watches the second.
    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_pNotifier = nullptr;
};

void PrintError(const QString& strMessage) {
    std::fprintf(stderr, "pixlane-devsim: %s\n", strMessage.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pixlane-devsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PIXLANE_VERSION));

    CDevSimOptions options;
    QString strError;
    // Reading the terminal from the background would stop the process (SIGTTIN).
    const bool bInteractive = isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp();
    switch (
        ParseDevSimArgs(QCoreApplication::arguments().mid(1), bInteractive, &options, &strError)) {
        case EParseResult::Help:
            std::fputs(DevSimHelpText().toUtf8().constData(), stdout);
            return 0;
        case EParseResult::Version:
            std::printf("pixlane-devsim %s\n", PIXLANE_VERSION);
            return 0;
        case EParseResult::Error:
            PrintError(strError);
            std::fputs("用 pixlane-devsim --help 查看用法。\n", stderr);
            return kExitBadArguments;
        case EParseResult::Run:
            break;
    }

    if (!options.m_strReplay.isEmpty()) {
        // Declared before the simulator, so it is in place when the link is created and is
        // destroyed after the simulator has removed it.
        CQuitOnSignals quitOnSignals;
        CDevSimReplay replay(options);
        if (!replay.Start(&strError)) {
            PrintError(strError);
            return kExitSetupFailed;
        }
        // Returns 0 after a full replay or a signal and 1 when writing to the line failed; the
        // locals are destroyed afterwards.
        return QCoreApplication::exec();
    }

    // Stays empty when no picture was named, and is passed to CDevSim that way.
    cv::Mat image;
    if (!options.m_strImage.isEmpty()) {
        const cv::Mat loaded = LoadImageFile(options.m_strImage, &strError);
        if (loaded.empty()) {
            PrintError(strError);
            return kExitBadArguments;
        }
        image = FitToFrame(loaded, options.m_nWidth, options.m_nHeight, options.m_fit);
    }
    // mkpath also succeeds for a folder that already exists, so write access is checked
    // separately, before a port is opened.
    if (!QDir().mkpath(options.m_strOutDir) || !QFileInfo(options.m_strOutDir).isWritable()) {
        PrintError(QStringLiteral("无法把收到的帧写入文件夹 \"%1\"。").arg(options.m_strOutDir));
        return kExitBadArguments;
    }

    CQuitOnSignals quitOnSignals;
    CDevSim sim(options, image);
    if (!sim.Start(&strError)) {
        PrintError(strError);
        return kExitSetupFailed;
    }
    return QCoreApplication::exec();
}
