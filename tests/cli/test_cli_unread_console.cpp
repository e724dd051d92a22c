// A console nobody reads: the printer's notes are left out and counted, and pixlane-cli capture
// against the real device simulator printing text flat out keeps its memory and ends on Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/ConsoleLine.h"
#include "serial/PortNaming.h"

namespace {

constexpr int kWaitMs = 60000;  // generous: a failure limit for slow machines, not a measure
// What the device prints before memory is first looked at, and after that until the last look.
constexpr int64_t kWarmUpBytes = 4 << 20;
constexpr int64_t kFloodBytes = 16 << 20;
// Growth allowed over the flood; the queue of text it may hold is a small part of this.
constexpr int64_t kMaxGrowthKiB = 16 << 10;

// A field of /proc/PID/<file> ("VmRSS:", "rchar:", ...) as a number (base nBase), or -1.
int64_t ProcField(pid_t pid, const char* pszFile, const QByteArray& name, int nBase = 10) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(pszFile)));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith(name)) continue;
        bool bOk = false;
        const int64_t n =
            line.mid(name.size()).trimmed().split(' ').value(0).toLongLong(&bOk, nBase);
        return bOk ? n : -1;
    }
    return -1;
}

int64_t ResidentKiB(pid_t pid) {
    return ProcField(pid, "status", "VmRSS:");
}
int64_t BytesRead(pid_t pid) {
    return ProcField(pid, "io", "rchar:");
}
// Whether a SIGINT sent to pid still waits for its handler.
bool InterruptPending(pid_t pid) {
    const int64_t nMask = int64_t{1} << (SIGINT - 1);
    return (ProcField(pid, "status", "ShdPnd:", 16) & nMask) != 0 ||
           (ProcField(pid, "status", "SigPnd:", 16) & nMask) != 0;
}

// pixlane-cli with standard output to /dev/null and standard error into a pipe whose reading
// end this holds and reads only when told to.
class CUnreadCli {
public:
    CUnreadCli(const QStringList& args, const QProcessEnvironment& env, const QString& strDir) {
        int aPipe[2];
        if (pipe2(aPipe, O_CLOEXEC) != 0) return;
        m_nRead = aPipe[0];
        std::vector<std::string> strings;
        strings.push_back(PIXLANE_CLI_PATH);
        for (const QString& strArg : args) strings.push_back(strArg.toStdString());
        std::vector<std::string> envStrings;
        for (const QString& strVar : env.toStringList()) envStrings.push_back(strVar.toStdString());
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (std::string& str : strings) argv.push_back(str.data());
        for (std::string& str : envStrings) envp.push_back(str.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, aPipe[1], 2);
        const std::string strWorkDir = strDir.toStdString();
        posix_spawn_file_actions_addchdir_np(&actions, strWorkDir.c_str());
        if (posix_spawn(&m_pid, PIXLANE_CLI_PATH, &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(aPipe[1]);
    }
    ~CUnreadCli() {
        if (m_pid > 0 && m_nStatus < 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable()) m_reader.join();
        if (m_nRead >= 0) close(m_nRead);
    }
    CUnreadCli(const CUnreadCli&) = delete;
    CUnreadCli& operator=(const CUnreadCli&) = delete;

    pid_t Pid() const { return m_pid; }
    // From now on standard error is read, to its end, looking for each of needles (it may be
    // far too much device text to keep).
    void StartReading(const QStringList& needles) {
        for (const QString& strNeedle : needles) m_needles.push_back(strNeedle.toStdString());
        m_abSeen = std::vector<bool>(m_needles.size(), false);
        m_reader = std::thread([this] {
            std::string strWindow;
            char ach[65536];
            for (;;) {
                const ssize_t n = read(m_nRead, ach, sizeof ach);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                // The end of the last piece stays, for a needle cut in two.
                strWindow.erase(0, strWindow.size() - std::min<size_t>(strWindow.size(), 256));
                strWindow.append(ach, static_cast<size_t>(n));
                const std::lock_guard<std::mutex> lock(m_mutex);
                for (size_t i = 0; i < m_needles.size(); ++i)
                    if (strWindow.find(m_needles[i]) != std::string::npos) m_abSeen[i] = true;
                m_strTail =
                    strWindow.substr(strWindow.size() - std::min<size_t>(strWindow.size(), 2048));
            }
        });
    }
    bool Seen(size_t nNeedle) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_abSeen.at(nNeedle);
    }
    // The last text read, for a failure's message.
    std::string Tail() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_strTail;
    }
    // The exit code once the process ended, -1 while it runs.
    int ExitCode() {
        if (m_nStatus < 0 && m_pid > 0) {
            int nStatus = 0;
            if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) m_nStatus = nStatus;
        }
        if (m_nStatus < 0) return -1;
        return WIFEXITED(m_nStatus) ? WEXITSTATUS(m_nStatus) : 1000 + WTERMSIG(m_nStatus);
    }

private:
    pid_t m_pid = -1;
    int m_nRead = -1;
    int m_nStatus = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<std::string> m_needles;
    std::vector<bool> m_abSeen;
    std::string m_strTail;
};

// Far more printed than a held console takes: printing never waits; once the console is read
// again, the lines that arrive are in order, one line says how many were left out, and those
// with the ones that arrived make all that was printed. The last line printed arrives.
TEST(ConsoleBehindTest, NotesLeftOutAreCountedAndTheCountSaidOnceTheConsoleTakesTextAgain) {
    constexpr int kLines = 40000;  // about 4 MB, several times what the printer holds back
    int aPipe[2];
    ASSERT_EQ(pipe(aPipe), 0);
    const int nOldStderr = dup(STDERR_FILENO);
    ASSERT_EQ(dup2(aPipe[1], STDERR_FILENO), STDERR_FILENO);
    const auto LineText = [](int n) {
        return QStringLiteral("第 %1 行 ").arg(n, 5, 10, QLatin1Char('0')) +
               QString(80, QLatin1Char('x'));
    };
    {
        CStatusLine line(false);
        for (int i = 0; i < kLines; ++i) line.Print(LineText(i));
    }
    // Printing returned with the console still held; now it is read.
    QByteArray text;
    const QByteArray last = LineText(kLines - 1).toUtf8();
    char ach[65536];
    while (!text.contains(last)) {
        const ssize_t n = read(aPipe[0], ach, sizeof ach);
        if (n <= 0) break;
        text.append(ach, static_cast<int>(n));
    }
    dup2(nOldStderr, STDERR_FILENO);
    close(nOldStderr);
    close(aPipe[0]);
    close(aPipe[1]);

    ASSERT_TRUE(text.contains(last)) << "the last line printed never arrived";
    const QRegularExpression reLine(QStringLiteral("^第 (\\d{5}) 行 x{80}$"));
    const QRegularExpression reLeftOut(
        QStringLiteral("^pixlane-cli: 控制台来不及显示, 略去了 (\\d+) 条消息。$"));
    int nArrived = 0;
    int nPrevious = -1;
    int64_t nLeftOut = 0;
    int nCounts = 0;
    for (const QByteArray& bytes : text.split('\n')) {
        if (bytes.isEmpty()) continue;
        const QString strLine = QString::fromUtf8(bytes);
        if (const QRegularExpressionMatch m = reLeftOut.match(strLine); m.hasMatch()) {
            nLeftOut += m.captured(1).toLongLong();
            ++nCounts;
            continue;
        }
        const QRegularExpressionMatch m = reLine.match(strLine);
        ASSERT_TRUE(m.hasMatch()) << "not a line printed: " << strLine.toStdString();
        const int n = m.captured(1).toInt();
        ASSERT_GT(n, nPrevious) << "out of order or twice";
        nPrevious = n;
        ++nArrived;
    }
    EXPECT_EQ(nCounts, 1) << "the lines left out were not said as one gap";
    EXPECT_GT(nLeftOut, 0);
    EXPECT_EQ(nArrived + nLeftOut, kLines)
        << nArrived << " arrived, " << nLeftOut << " said to be left out";
}

class UnreadConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_runtime.isValid() && m_work.isValid());
        // Qt takes a runtime folder only when it is private to the user.
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
#ifdef __SANITIZE_ADDRESS__
        // Freed memory waits in the sanitizer's quarantine (256 MB) before it is used again: a
        // small one keeps the resident size close to what the program holds.
        const QString strAsan = m_env.value(QStringLiteral("ASAN_OPTIONS"));
        m_env.insert(QStringLiteral("ASAN_OPTIONS"),
                     (strAsan.isEmpty() ? QString() : strAsan + QLatin1Char(':')) +
                         QStringLiteral("quarantine_size_mb=4"));
#endif
        m_device.setProcessEnvironment(m_env);
        m_device.setWorkingDirectory(m_work.path());
        m_device.setProcessChannelMode(QProcess::MergedChannels);
    }
    void TearDown() override {
        if (m_device.state() != QProcess::NotRunning) {
            m_device.kill();
            m_device.waitForFinished(kWaitMs);
        }
    }

    // Waits for fnDone, reading the device's own output meanwhile so that it never stalls.
    bool WaitFor(const std::function<bool()>& fnDone) {
        QElapsedTimer timer;
        timer.start();
        while (!fnDone()) {
            if (timer.elapsed() > kWaitMs) return false;
            m_device.waitForReadyRead(10);
            m_strDevice += QString::fromUtf8(m_device.readAll()).right(4096);
        }
        return true;
    }

    // The device as port nPort: a hex dump of a big grey frame ten times a second, as fast as the
    // PC reads. Captured as JPEG, every line of it is a line of device text to show.
    void StartFloodingDevice(int nPort) {
        m_device.start(PIXLANE_DEVSIM_PATH,
                       {"--port", QString::number(nPort), "--preset", "hex-grey", "--width", "1024",
                        "--height", "768", "--fast", "--every", "0.1"});
        const QString strLink = PortLinkPath(nPort, PortLinkDirIn(m_runtime.path()));
        ASSERT_TRUE(WaitFor([&] {
            return QFileInfo(strLink).exists() &&
                   QFileInfo(strLink).symLinkTarget().startsWith("/dev/");
        })) << m_strDevice.toStdString();
    }

    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    QProcessEnvironment m_env;
    QProcess m_device;
    QString m_strDevice;
};

// While nobody reads standard error, the text the device prints costs the program a bounded
// amount of memory; Ctrl-C ends it (once: after a bounded wait for the console, twice: at
// once). When the console is read again, it says how many notes it had to leave out.
TEST_F(UnreadConsoleTest, MemoryStaysBoundedAndCtrlCEndsTheCapture) {
    const struct {
        const char* m_pszCase;
        int m_nInterrupts;
        bool m_bReadAgain;  // standard error is read again before the interrupt
    } kCases[] = {
        {"two interrupts, console still blocked", 2, false},
        {"one interrupt, console still blocked", 1, false},
        {"console read again, then one interrupt", 1, true},
    };
    int nPort = 8;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.m_pszCase);
        // A port of its own: the link of the device before may still be there.
        ++nPort;
        StartFloodingDevice(nPort);
        CUnreadCli cli({"capture", "--port", QString::number(nPort), "--wire", "jpeg", "--out",
                        m_work.filePath(QStringLiteral("frames"))},
                       m_env, m_work.path());
        const pid_t pid = cli.Pid();
        ASSERT_GT(pid, 0);

        ASSERT_TRUE(WaitFor([&] { return BytesRead(pid) >= kWarmUpBytes || cli.ExitCode() >= 0; }))
            << "the device's text does not reach the program";
        ASSERT_EQ(cli.ExitCode(), -1) << "the capture ended by itself";
        const int64_t nStartKiB = ResidentKiB(pid);
        int64_t nMaxKiB = nStartKiB;
        ASSERT_TRUE(WaitFor([&] {
            nMaxKiB = std::max(nMaxKiB, ResidentKiB(pid));
            return BytesRead(pid) >= kWarmUpBytes + kFloodBytes || cli.ExitCode() >= 0;
        })) << "the program stopped reading the device";
        ASSERT_EQ(cli.ExitCode(), -1) << "the capture ended by itself";
        EXPECT_LT(nMaxKiB - nStartKiB, kMaxGrowthKiB)
            << "resident " << nStartKiB << " KiB, then up to " << nMaxKiB << " KiB over "
            << (kFloodBytes >> 20) << " MiB of device text";

        if (c.m_bReadAgain) {
            cli.StartReading(
                {QStringLiteral("控制台来不及显示, 略去了"), QStringLiteral("已中断")});
            EXPECT_TRUE(WaitFor([&] { return cli.Seen(0); }))
                << "no word about the notes left out:\n"
                << cli.Tail();
        }
        for (int i = 0; i < c.m_nInterrupts; ++i) {
            // The one before must have reached its handler, or the two would count as one.
            ASSERT_TRUE(WaitFor([&] { return !InterruptPending(pid) || cli.ExitCode() >= 0; }));
            if (cli.ExitCode() < 0) kill(pid, SIGINT);
        }
        EXPECT_TRUE(WaitFor([&] { return cli.ExitCode() >= 0; }))
            << "still running " << kWaitMs / 1000 << " s after " << c.m_nInterrupts
            << " interrupt(s)";
        EXPECT_EQ(cli.ExitCode(), 130);
        if (c.m_bReadAgain) {
            // The interrupt's own words came out after the gap.
            EXPECT_TRUE(WaitFor([&] { return cli.Seen(1); })) << cli.Tail();
        }
        m_device.kill();
        m_device.waitForFinished(kWaitMs);
    }
}

}  // namespace
