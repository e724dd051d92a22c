// Start-up harness: from spawning a program to its window being mapped on the X server.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "bench/XMapWatch.h"

extern char** environ;

namespace {

char** FindEnd(char** ppEnv) {
    while (*ppEnv != nullptr) ++ppEnv;
    return ppEnv;
}

constexpr int64_t kGiveUpNs = 20'000'000'000;

// Milliseconds from spawning strProgram until a top-level window titled strTitle is mapped;
// negative when it never is. The program is ended afterwards. bNoGl starts it without Qt's
// xcb GL integration, as pixlane starts itself.
double TimeToWindow(CXMapWatch& watch, const std::string& strProgram, const std::string& strTitle,
                    bool bNoGl = false) {
    watch.DropPending();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(strProgram.c_str()), const_cast<char*>(strTitle.c_str()),
                    nullptr};
    pid_t pid = 0;
    const int64_t nStartNs = MonotonicNs();
    std::vector<char*> env(environ, environ + std::distance(environ, FindEnd(environ)));
    std::string strNoGl = "QT_XCB_GL_INTEGRATION=none";
    if (bNoGl) env.push_back(strNoGl.data());
    env.push_back(nullptr);
    const int nSpawn = posix_spawn(&pid, strProgram.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0) return -1;

    const int64_t nMappedNs = watch.WaitForMapped(strTitle, nStartNs + kGiveUpNs);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return nMappedNs == 0 ? -1 : (nMappedNs - nStartNs) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: " << argv[0]
                  << " REPS OUT.json PIXLANE HELLO [HELLO_IMGCODECS]  (needs DISPLAY)\n";
        return 2;
    }
    const int nReps = std::atoi(argv[1]);
    // The programs must draw on the X server, not offscreen.
    unsetenv("QT_QPA_PLATFORM");
    // Each program makes its own choice; the floor is measured both ways.
    unsetenv("QT_XCB_GL_INTEGRATION");
    CXMapWatch watch;
    if (!watch.IsOpen()) {
        std::cerr << "no X display\n";
        return 1;
    }
    const std::string strPixlane = argv[3];
    const std::string strHello = argv[4];
    const std::string strHelloCodecs = argc == 6 ? argv[5] : "";
    // The main window's title is fixed; the floor program takes the title it is given.
    const std::string strPixlaneTitle = "Pixlane";
    const std::string strHelloTitle = "PixlaneFloor";
    CSamples samples;
    bool bOk = true;
    // One unrecorded round first: the first start reads libraries and fonts from disk.
    for (int nRep = -1; nRep < nReps && bOk; ++nRep) {
        const double dHello = TimeToWindow(watch, strHello, strHelloTitle);
        const double dPixlane = TimeToWindow(watch, strPixlane, strPixlaneTitle);
        const double dCodecs =
            strHelloCodecs.empty() ? 0 : TimeToWindow(watch, strHelloCodecs, strHelloTitle);
        const double dHelloNoGl = TimeToWindow(watch, strHello, strHelloTitle, true);
        if (dHello < 0 || dPixlane < 0 || dCodecs < 0 || dHelloNoGl < 0) {
            std::cerr << "a window did not show\n";
            bOk = false;
        } else if (nRep >= 0) {
            samples["StartupFloor/hello"].append(dHello);
            samples["Startup/pixlane"].append(dPixlane);
            samples["StartupFloor/helloNoGl"].append(dHelloNoGl);
            if (!strHelloCodecs.empty()) samples["StartupFloor/helloImgcodecs"].append(dCodecs);
        }
    }
    if (!WriteSamplesFile(QString::fromLocal8Bit(argv[2]), samples)) return 1;
    return bOk ? 0 : 1;
}
