// pixlane-cli against the real device simulator on a pseudo-terminal: the programs run as a user
// runs them, each with its own runtime folder, and what they print and write.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "frames/FrameCodec.h"
#include "frames/SessionLog.h"
#include "frames/WireFormat.h"
#include "serial/PortNaming.h"
#include "support/Pty.h"
#include "support/SyscallTrace.h"
#include "tools/devsim/DevSimCore.h"

namespace {

constexpr int kWaitMs = 20000;  // generous: a failure limit for slow machines, not a measure
constexpr int kPort = 8;
constexpr int kWidth = 32;
constexpr int kHeight = 24;
constexpr int kFrameBytes = kWidth * kHeight * 2;
const QString kSize = QStringLiteral("32x24");

inline bool WaitFor(const std::function<bool()>& fnDone, QProcess* pPump = nullptr) {
    QElapsedTimer timer;
    timer.start();
    while (!fnDone()) {
        if (timer.elapsed() > kWaitMs) return false;
        if (pPump != nullptr && pPump->state() != QProcess::NotRunning) {
            pPump->waitForReadyRead(10);
        } else {
            QThread::msleep(10);
        }
    }
    return true;
}

// A process whose output is collected as it comes.
class CRunning {
public:
    explicit CRunning(const QProcessEnvironment& env, const QString& strWorkDir) {
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(strWorkDir);
    }
    ~CRunning() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }
    void Start(const QString& strProgram, const QStringList& args) {
        m_process.start(strProgram, args);
    }
    QProcess& Process() { return m_process; }
    QString Stdout() {
        m_strOut += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_strOut;
    }
    QString Stderr() {
        m_strErr += QString::fromUtf8(m_process.readAllStandardError());
        return m_strErr;
    }
    QStringList OutLines() { return Stdout().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    bool WaitFor(const std::function<bool()>& fnDone) { return ::WaitFor(fnDone, &m_process); }
    bool WaitForStderr(const QString& strText) {
        return WaitFor([&] { return Stderr().contains(strText); });
    }
    // The exit code once it ended, or -1.
    int Finish() {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(kWaitMs))
            return -1;
        Stdout();
        Stderr();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    std::string Log() { return ("stdout:\n" + Stdout() + "\nstderr:\n" + Stderr()).toStdString(); }

private:
    QProcess m_process;
    QString m_strOut;
    QString m_strErr;
};

// A private runtime folder (so port 8 is ours), a working folder, and the two programs.
class CliProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_runtime.isValid() && m_work.isValid());
        // Qt takes a runtime folder only when it is private to the user.
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    }

    QString WorkPath(const QString& strName) const { return m_work.filePath(strName); }
    QString LinkPath(int nPort = kPort) const {
        return PortLinkPath(nPort, PortLinkDirIn(m_runtime.path()));
    }

    // The simulator as port 8 with 32 x 24 frames of its counter pattern, one per Enter (or
    // when: the sending mode to use instead).
    std::unique_ptr<CRunning> StartDevice(const QStringList& extraArgs = {},
                                          const QStringList& when = {"--on-enter"}) {
        auto pDevice = std::make_unique<CRunning>(m_env, m_work.path());
        pDevice->Start(PIXLANE_DEVSIM_PATH, DeviceArgs(extraArgs, when));
        const bool bLinked = WaitLinked(*pDevice);
        EXPECT_TRUE(bLinked) << pDevice->Log();
        return pDevice;
    }

    // Until the port's link is the one device made, not one a killed device left behind (whose
    // terminal's number another program may have been given since).
    bool WaitLinked(CRunning& device) const {
        return device.WaitFor([&] {
            const QString strTarget = QFileInfo(LinkPath()).symLinkTarget();
            return strTarget.startsWith("/dev/") && QFileInfo(LinkPath()).exists() &&
                   device.Stderr().contains(QStringLiteral("即 %1 ").arg(strTarget));
        });
    }

    static QStringList DeviceArgs(const QStringList& extraArgs,
                                  const QStringList& when = {"--on-enter"}) {
        // Unpaced, unless the line's pace is what is tried.
        const QStringList pace =
            extraArgs.contains("--baud") ? QStringList{} : QStringList{"--fast"};
        return QStringList{"--port",   QString::number(kPort),  "--width", QString::number(kWidth),
                           "--height", QString::number(kHeight)} +
               pace + when + extraArgs;
    }

    std::unique_ptr<CRunning> StartCli(const QStringList& args) {
        auto pCli = std::make_unique<CRunning>(m_env, m_work.path());
        pCli->Start(PIXLANE_CLI_PATH, args);
        return pCli;
    }

    // Runs pixlane-cli to its end; the exit code, or -1 when it did not end.
    int RunCli(const QStringList& args, CRunning** ppRun = nullptr) {
        m_runs.push_back(StartCli(args));
        if (ppRun != nullptr) *ppRun = m_runs.back().get();
        return m_runs.back()->Finish();
    }

    // Waits until capture has the port: it says so before it reads anything.
    static bool WaitCaptureOpen(CRunning& cli) { return cli.WaitForStderr(QStringLiteral("接收")); }

    static void PressEnter(CRunning& device) {
        device.Process().write("\n");
        device.Process().waitForBytesWritten(kWaitMs);
    }

    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<CRunning>> m_runs;
};

inline QByteArray ReadAll(const QString& strPath) {
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the device's frame nFrame is on the line, and the image 保存 makes of it.
inline QByteArray SentFrame(int nFrame) {
    return EncodeFrame565(MakePattern(EPattern::Counter, kWidth, kHeight, nFrame));
}
inline cv::Mat SavedImage(int nFrame) {
    const QByteArray bytes = SentFrame(nFrame);
    cv::Mat image = cv::Mat::zeros(kHeight, kWidth, CV_8UC3);
    DecodeFrame565(bytes, static_cast<int32_t>(bytes.size()), image);
    return image;
}

inline bool SameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace
