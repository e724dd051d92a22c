// pixlane-cli against the real device simulator on a pseudo-terminal: capture, a lost byte,
// send, decode of a dump, and the exit code of each way a run can fail.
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

bool WaitFor(const std::function<bool()>& fnDone, QProcess* pPump = nullptr) {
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

QByteArray ReadAll(const QString& strPath) {
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the device's frame nFrame is on the line, and the image 保存 makes of it.
QByteArray SentFrame(int nFrame) {
    return EncodeFrame565(MakePattern(EPattern::Counter, kWidth, kHeight, nFrame));
}
cv::Mat SavedImage(int nFrame) {
    const QByteArray bytes = SentFrame(nFrame);
    cv::Mat image = cv::Mat::zeros(kHeight, kWidth, CV_8UC3);
    DecodeFrame565(bytes, static_cast<int32_t>(bytes.size()), image);
    return image;
}

bool SameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// ---------------------------------------------------------------------------------------------

TEST_F(CliProgramTest, CapturesEachFrameAsTheDeviceSentItInEveryFormat) {
    const struct {
        const char* m_pszFormat;
        const char* m_pszExtension;
    } kCases[] = {{"jpg", "jpg"}, {"png", "png"}, {"raw", "raw"}};
    auto pDevice = StartDevice();
    int nSent = 0;
    for (const auto& c : kCases) {
        const QString strOut = WorkPath(QStringLiteral("out-%1").arg(c.m_pszFormat));
        auto pCli = StartCli({"capture", "--port", "8", "--size", kSize, "--count", "3", "--format",
                              c.m_pszFormat, "--out", strOut, "--gap", "2000"});
        ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
        for (int n = 1; n <= 3; ++n) {
            PressEnter(*pDevice);
            ++nSent;
            if (n < 3) {
                ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == n; }))
                    << pCli->Log();
            }
        }
        ASSERT_EQ(pCli->Finish(), 0) << pCli->Log();
        const QStringList files = pCli->OutLines();
        ASSERT_EQ(files.size(), 3) << pCli->Log();
        // Named as 保存 names them: the local time, then _1, _2 for the same second.
        const QRegularExpression name(
            QStringLiteral("^\\d{14}(_\\d+)?\\.%1$").arg(c.m_pszExtension));
        EXPECT_EQ(QDir(strOut).entryList(QDir::Files).size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QString& strPath = files[i];
            EXPECT_TRUE(name.match(QFileInfo(strPath).fileName()).hasMatch())
                << strPath.toStdString();
            EXPECT_EQ(QFileInfo(strPath).absolutePath(), QDir(strOut).absolutePath());
            const int nFrame = nSent - 2 + i;
            const QByteArray bytes = ReadAll(strPath);
            if (QLatin1String(c.m_pszFormat) == QLatin1String("raw")) {
                EXPECT_EQ(bytes, SentFrame(nFrame)) << strPath.toStdString();
            } else if (QLatin1String(c.m_pszFormat) == QLatin1String("png")) {
                EXPECT_TRUE(SameImage(cv::imread(strPath.toStdString()), SavedImage(nFrame)))
                    << strPath.toStdString();
            } else {
                // The JPEG that 保存 writes for the same frame, byte for byte.
                std::vector<uchar> jpeg;
                ASSERT_TRUE(cv::imencode(".jpg", SavedImage(nFrame), jpeg));
                EXPECT_EQ(bytes, QByteArray(reinterpret_cast<const char*>(jpeg.data()),
                                            static_cast<int>(jpeg.size())))
                    << strPath.toStdString();
            }
        }
        EXPECT_TRUE(pCli->Stderr().contains("保存了 3 帧, 丢弃了 0 个")) << pCli->Log();
    }
}

TEST_F(CliProgramTest, AByteLostMidStreamCostsOneFrameNotTheRest) {
    // The line loses byte 100 of the device's second frame.
    auto pDevice = StartDevice({"--drop-byte", QString::number(kFrameBytes + 100)});
    auto pCli = StartCli({"capture", "--port", "8", "--size", kSize, "--count", "3", "--format",
                          "raw", "--out", WorkPath("frames"), "--gap", "500"});
    ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();

    PressEnter(*pDevice);
    ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 1; })) << pCli->Log();
    PressEnter(*pDevice);  // one byte short: the quiet line after it ends it
    ASSERT_TRUE(pCli->WaitForStderr(
        QStringLiteral("一帧不完整: 只收到 %1 / %2 字节").arg(kFrameBytes - 1).arg(kFrameBytes)))
        << pCli->Log();
    PressEnter(*pDevice);
    ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 2; })) << pCli->Log();
    PressEnter(*pDevice);
    ASSERT_EQ(pCli->Finish(), 0) << pCli->Log();

    const QStringList files = pCli->OutLines();
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(ReadAll(files[0]), SentFrame(1));
    EXPECT_EQ(ReadAll(files[1]), SentFrame(3));
    EXPECT_EQ(ReadAll(files[2]), SentFrame(4));
    EXPECT_TRUE(pCli->Stderr().contains("保存了 3 帧, 丢弃了 1 个")) << pCli->Log();
}

TEST_F(CliProgramTest, SendsTheFrameOfSendAndTheDeviceGetsItByteForByte) {
    auto pDevice = StartDevice({"--raw", "--out-dir", WorkPath("device")});
    ASSERT_TRUE(QDir().mkpath(WorkPath("device")));
    // Larger than the frame: only the top-left block goes; channel 0 covers 0-255.
    cv::Mat image(kHeight + 7, kWidth + 5, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((y * 37 + x * 11) % 256),
                                                  static_cast<uchar>(x), static_cast<uchar>(y));
        }
    }
    image.at<cv::Vec3b>(0, 0)[0] = 255;
    image.at<cv::Vec3b>(0, 1)[0] = 254;
    image.at<cv::Vec3b>(0, 2)[0] = 1;
    image.at<cv::Vec3b>(0, 3)[0] = 0;
    const QString strImage = WorkPath("发送 image.png");
    ASSERT_TRUE(cv::imwrite(strImage.toStdString(), image));

    CRunning* pCli = nullptr;
    ASSERT_EQ(RunCli({"send", strImage, "--port", "8", "--size", kSize}, &pCli), 0) << pCli->Log();
    EXPECT_TRUE(pCli->Stderr().contains(QStringLiteral("已发出 %1 字节").arg(kWidth * kHeight)))
        << pCli->Log();
    ASSERT_TRUE(pDevice->WaitForStderr(QStringLiteral("收到第 1 帧:"))) << pDevice->Log();

    const QByteArray received = ReadAll(WorkPath("device/recv-0001.raw"));
    ASSERT_EQ(received.size(), kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            ASSERT_EQ(static_cast<uchar>(received[y * kWidth + x]),
                      image.at<cv::Vec3b>(y, x)[0] >> 1)
                << "pixel " << x << ", " << y;
        }
    }
    EXPECT_EQ(received.left(4), QByteArray("\x7f\x7f\x00\x00", 4));

    // An image smaller than the frame is refused with 发送's words, and nothing goes out.
    const QString strSmall = WorkPath("small.png");
    ASSERT_TRUE(cv::imwrite(strSmall.toStdString(), image(cv::Rect(0, 0, kWidth - 1, kHeight))));
    EXPECT_EQ(RunCli({"send", strSmall, "--port", "8", "--size", kSize}, &pCli), 6);
    EXPECT_TRUE(pCli->Stderr().contains(QStringLiteral("只有 %1 × %2, 小于帧尺寸 %3 × %4, 未发送")
                                            .arg(kWidth - 1)
                                            .arg(kHeight)
                                            .arg(kWidth)
                                            .arg(kHeight)))
        << pCli->Log();
    pDevice->Process().terminate();
    ASSERT_EQ(pDevice->Finish(), 0);
    EXPECT_FALSE(pDevice->Stderr().contains(QStringLiteral("收到第 2 帧"))) << pDevice->Log();
    EXPECT_FALSE(pDevice->Stderr().contains(QStringLiteral("不完整"))) << pDevice->Log();
}

// A slow device (1,000 bytes a read): "已发出" comes only after the system reported its output
// queue empty, and the port is not closed, flushed or set otherwise before that.
TEST_F(CliProgramTest, SendSaysSentOnlyOnceTheSystemHasDrainedTheLine) {
    constexpr int kW = 200;
    constexpr int kH = 100;  // 20,000 bytes: more than a pseudo-terminal takes at once
    cv::Mat image(kH, kW, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    const QString strImage = WorkPath("frame.png");
    ASSERT_TRUE(cv::imwrite(strImage.toStdString(), image));
    const QByteArray expected = EncodeSendFrame(image, kW, kH);

    CPty pty;
    const QString strLog = WorkPath("send.strace");
    auto pCli = std::make_unique<CRunning>(TracedEnvironment(m_env), m_work.path());
    pCli->Start("strace",
                StraceArgs(strLog) + QStringList{PIXLANE_CLI_PATH, "send", strImage, "--device",
                                                 pty.SlavePath(), "--size",
                                                 QStringLiteral("%1x%2").arg(kW).arg(kH)});
    // Between reads the device waits for the program's next words, or 10 ms.
    QByteArray received;
    ASSERT_TRUE(pCli->WaitFor([&] {
        char buffer[1000];
        const ssize_t n = read(pty.MasterFd(), buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<int>(n));
        return received.size() >= expected.size() ||
               pCli->Process().state() == QProcess::NotRunning;
    })) << pCli->Log();
    ASSERT_EQ(pCli->Finish(), 0) << pCli->Log();
    received += pty.Read(expected.size() - received.size(), 5000);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the frame was cut, doubled or reordered";
    const QString strSent = QStringLiteral("已发出 %1 字节").arg(expected.size());
    EXPECT_TRUE(pCli->Stderr().contains(strSent)) << pCli->Log();
    const QString strFault = CheckDrainBeforeClose(strLog, pty.SlavePath(), strSent);
    EXPECT_TRUE(strFault.isEmpty()) << strFault.toStdString();
}

// A send whose device takes nothing waits in the drain. Two interrupts that arrive before the
// program can act on the first (it is stopped meanwhile) end it at once, the second saying so.
TEST_F(CliProgramTest, ASecondInterruptEndsASendStuckInTheDrain) {
    cv::Mat image(480, 640, CV_8UC3, cv::Scalar::all(200));
    const QString strImage = WorkPath("big.png");
    ASSERT_TRUE(cv::imwrite(strImage.toStdString(), image));
    CPty pty;  // nobody reads
    auto pCli = StartCli({"send", strImage, "--device", pty.SlavePath(), "--size", "640x480"});
    ASSERT_TRUE(pCli->WaitForStderr(QStringLiteral("发送 640 × 480"))) << pCli->Log();
    const auto pid = static_cast<pid_t>(pCli->Process().processId());
    ::kill(pid, SIGSTOP);
    ::kill(pid, SIGINT);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    const int nExit = pCli->Finish();
    EXPECT_TRUE(nExit == 143 || nExit == 130) << nExit << "\n" << pCli->Log();
    EXPECT_TRUE(pCli->Stderr().contains("再次中断, 立即退出")) << pCli->Log();
    EXPECT_FALSE(pCli->Stderr().contains(QStringLiteral("已发出 %1 字节").arg(640 * 480)))
        << pCli->Log();
}

// A port another pixlane-cli holds: refused as in use, naming that process.
TEST_F(CliProgramTest, APortAnotherProgramHoldsIsReportedAsInUseByIt) {
    auto pDevice = StartDevice();
    auto pHolder = StartCli({"capture", "--port", "8", "--size", kSize});
    ASSERT_TRUE(WaitCaptureOpen(*pHolder)) << pHolder->Log();
    CRunning* pRun = nullptr;
    EXPECT_EQ(RunCli({"capture", "--port", "8", "--size", kSize}, &pRun), 3) << pRun->Log();
    EXPECT_TRUE(
        pRun->Stderr().contains(QStringLiteral("串口正被其他程序占用: 进程 %1 (pixlane-cli)")
                                    .arg(pHolder->Process().processId())))
        << pRun->Log();
}

TEST_F(CliProgramTest, DecodesAGoldenDumpByThePixelFormula) {
    constexpr int kW = 16;
    constexpr int kH = 8;
    constexpr int kSkip = 5;
    // A header to skip, two whole frames and half of a third; every byte value occurs.
    QByteArray dump("HEAD:");
    const int nPixels = kW * kH * 5 / 2;
    for (int i = 0; i < nPixels; ++i) {
        dump.append(static_cast<char>((i * 37 + 11) & 0xFF));
        dump.append(static_cast<char>((i * 91 + 3) & 0xFF));
    }
    const QString strDump = WorkPath("dump.bin");
    QFile file(strDump);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(dump);
    file.close();

    const auto Expect = [&](const QString& strPath, int nFrame) {
        const cv::Mat image = cv::imread(strPath.toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(image.type(), CV_8UC3) << strPath.toStdString();
        ASSERT_EQ(image.size(), cv::Size(kW, kH));
        for (int p = 0; p < kW * kH; ++p) {
            const auto b0 = static_cast<uchar>(dump[kSkip + 2 * (nFrame * kW * kH + p)]);
            const auto b1 = static_cast<uchar>(dump[kSkip + 2 * (nFrame * kW * kH + p) + 1]);
            const cv::Vec3b expected(b0 & 0xF8, ((b0 & 0x07) << 5) | ((b1 & 0xE0) >> 3),
                                     (b1 & 0x1F) << 3);
            ASSERT_EQ(image.at<cv::Vec3b>(p / kW, p % kW), expected)
                << strPath.toStdString() << " pixel " << p;
        }
    };

    CRunning* pRun = nullptr;
    ASSERT_EQ(RunCli({"decode", strDump, "--size", "16x8", "--skip", "5"}, &pRun), 0)
        << pRun->Log();
    EXPECT_EQ(pRun->OutLines(), QStringList{WorkPath("dump.png")});
    EXPECT_TRUE(pRun->Stderr().contains("1 个完整的帧")) << pRun->Log();
    Expect(WorkPath("dump.png"), 0);

    ASSERT_EQ(RunCli({"decode", strDump, "--size", "16x8", "--skip", "5", "--all", "-o",
                      WorkPath("all/f.png")},
                     &pRun),
              5)
        << "a folder that is not there cannot be written: " << pRun->Log();
    ASSERT_TRUE(QDir().mkpath(WorkPath("all")));
    ASSERT_EQ(RunCli({"decode", strDump, "--size", "16x8", "--skip", "5", "--all", "-o",
                      WorkPath("all/f.png")},
                     &pRun),
              0)
        << pRun->Log();
    EXPECT_EQ(pRun->OutLines(),
              (QStringList{WorkPath("all/f-0001.png"), WorkPath("all/f-0002.png")}));
    EXPECT_TRUE(pRun->Stderr().contains(QStringLiteral("还有 %1 字节").arg(kW * kH)))
        << pRun->Log();
    Expect(WorkPath("all/f-0001.png"), 0);
    Expect(WorkPath("all/f-0002.png"), 1);

    // An existing file is never replaced.
    const QByteArray before = ReadAll(WorkPath("dump.png"));
    EXPECT_EQ(RunCli({"decode", strDump, "--size", "16x8", "--skip", "5"}, &pRun), 5);
    EXPECT_TRUE(pRun->Stderr().contains("已存在")) << pRun->Log();
    EXPECT_EQ(ReadAll(WorkPath("dump.png")), before);
}

TEST_F(CliProgramTest, EachFailureHasItsMessageAndExitCode) {
    auto pDevice = StartDevice();
    QFile notAnImage(WorkPath("notes.png"));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("not an image");
    notAnImage.close();
    QFile aFile(WorkPath("a-file"));
    ASSERT_TRUE(aFile.open(QIODevice::WriteOnly));
    aFile.close();
    QFile log(WorkPath("log.txt"));  // a terminal's log without a byte of hex in it
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("Ready. Sending frame\r\nCamera OK\r\n");
    log.close();
    // A link that leads nowhere: the port is named but its device is gone.
    ASSERT_TRUE(QFile::link("/nonexistent/pixlane-tty", LinkPath(9)));

    const struct {
        QStringList m_args;
        int m_nExit;
        QString m_strMentions;
    } kCases[] = {
        {{}, 2, "缺少命令"},
        {{"capture", "--port", "8"}, 2, "--size"},
        {{"capture", "--port", "300", "--size", kSize}, 2, "1 到 255"},
        {{"capture", "--port", "8", "--size", kSize, "--format", "gif"}, 2, "gif"},
        {{"capture", "--port", "8", "--size", kSize, "--settings", "115200,n,9,1"}, 2, "数据位"},
        {{"capture", "--port", "200", "--size", kSize}, 3, "端口 200 无效"},
        {{"capture", "--port", "9", "--size", kSize}, 3, "无法打开串口 COM9 (" + LinkPath(9)},
        {{"send", WorkPath("notes.png"), "--port", "9", "--size", kSize}, 6, "notes.png"},
        {{"capture", "--device", "/nonexistent/tty", "--size", kSize},
         3,
         "无法打开串口 /nonexistent/tty"},
        {{"capture", "--port", "8", "--size", kSize, "--out", WorkPath("a-file")}, 5, "是一个文件"},
        {{"decode", WorkPath("missing.bin"), "--size", kSize}, 6, "missing.bin"},
        {{"decode", WorkPath("a-file"), "--size", kSize}, 6, "不够一帧"},
        {{"decode", WorkPath("log.txt"), "--size", kSize}, 6, "没有十六进制数据"},
        {{"send", WorkPath("missing.png"), "--port", "8", "--size", kSize}, 6, "missing.png"},
        {{"capture", "--port", "8", "--size", kSize, "--timeout", "0.3"}, 7, "等待超时"},
    };
    for (const auto& c : kCases) {
        CRunning* pRun = nullptr;
        EXPECT_EQ(RunCli(c.m_args, &pRun), c.m_nExit) << c.m_args.join(' ').toStdString();
        // The error line names the program and the problem.
        const QStringList errors =
            pRun->Stderr().split('\n').filter(QRegularExpression("^pixlane-cli: "));
        EXPECT_TRUE(!errors.isEmpty() && errors.first().contains(c.m_strMentions))
            << c.m_args.join(' ').toStdString() << "\n"
            << pRun->Log();
        EXPECT_TRUE(pRun->Stdout().isEmpty()) << pRun->Log();
    }
    EXPECT_FALSE(pDevice->Stderr().contains(QStringLiteral("收到第"))) << pDevice->Log();
}

TEST_F(CliProgramTest, CtrlCKeepsTheWrittenFilesWholeAndDropsTheFrameInProgress) {
    auto pDevice = StartDevice();
    // Frames twice the device's: two of its frames make one, a third is half of the next.
    auto pCli = StartCli({"capture", "--port", "8", "--size", "32x48", "--format", "raw", "--out",
                          WorkPath("frames"), "--gap", "60000"});
    ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
    for (int n = 0; n < 3; ++n) PressEnter(*pDevice);
    ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 1; })) << pCli->Log();
    ASSERT_TRUE(pDevice->WaitForStderr(QStringLiteral("第 3 帧: 已发送 1536 字节")))
        << pDevice->Log();

    ::kill(static_cast<pid_t>(pCli->Process().processId()), SIGINT);
    EXPECT_EQ(pCli->Finish(), 130) << pCli->Log();
    EXPECT_TRUE(pCli->Stderr().contains("已中断")) << pCli->Log();
    if (pCli->Stderr().contains("进行中")) {
        EXPECT_TRUE(pCli->Stderr().contains("进行中的一帧 (1536 / 3072 字节) 已丢弃"))
            << pCli->Log();
    }
    EXPECT_EQ(pCli->OutLines().size(), 1);
    EXPECT_EQ(ReadAll(pCli->OutLines().value(0)), SentFrame(1) + SentFrame(2));
    EXPECT_EQ(QDir(WorkPath("frames"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                  .size(),
              1);
}

TEST_F(CliProgramTest, ADeviceThatVanishesEndsTheCaptureWithFour) {
    auto pDevice = StartDevice();
    // By its path this time, as --device takes any device.
    auto pCli = StartCli({"capture", "--device", LinkPath(), "--size", kSize});
    ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
    PressEnter(*pDevice);
    ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 1; })) << pCli->Log();
    pDevice->Process().kill();  // the line hangs up
    EXPECT_EQ(pCli->Finish(), 4) << pCli->Log();
    EXPECT_TRUE(pCli->Stderr().contains(QStringLiteral("串口 %1 出错").arg(LinkPath())))
        << pCli->Log();
}

TEST_F(CliProgramTest, HelpAndVersion) {
    CRunning* pRun = nullptr;
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"help", "capture"},
                                    QStringList{"decode", "--help"}, QStringList{"send", "-h"}}) {
        ASSERT_EQ(RunCli(args, &pRun), 0);
        EXPECT_TRUE(pRun->Stdout().contains("用法")) << pRun->Log();
        EXPECT_TRUE(pRun->Stderr().isEmpty()) << pRun->Log();
    }
    ASSERT_EQ(RunCli({"--version"}, &pRun), 0);
    EXPECT_TRUE(pRun->Stdout().startsWith("pixlane-cli 1.")) << pRun->Log();
}

// ---------------------------------------------------------------------------------------------
// Wire formats: every board's row through the simulator and the CLI.

// What the simulator started with deviceArgs sends as frame nFrame, as the CLI should save it.
QByteArray WirePayload(const QStringList& deviceArgs, int nFrame) {
    CDevSimOptions options;
    QString strError;
    EXPECT_EQ(ParseDevSimArgs(deviceArgs, false, &options, &strError), EParseResult::Run)
        << strError.toStdString();
    return MakeWireFrame(options, cv::Mat(), nFrame).m_payload;
}

TEST_F(CliProgramTest, EveryPresetIsCapturedExactlyAsTheDeviceSentIt) {
    struct CRow {
        const char* m_pszPreset;
        bool m_bPolled;  // the CLI's poll brings each frame
        bool m_bStream;  // one poll starts a stream
    };
    const CRow kRows[] = {
        {"raw-rgb565", false, false},       {"raw-grey", true, false},
        {"raw-yuyv", false, false},         {"hm01b0-grey", false, false},
        {"rdy-grey", false, false},         {"rdy-bayer", false, false},
        {"rdy-yuyv", false, false},         {"pico-hm01b0", false, false},
        {"arducam-jpeg", true, false},      {"arducam-stream", true, true},
        {"esp32-jpeg", false, false},       {"arducam-bmp", false, false},
        {"openmv-snap", true, false},       {"arducam-mega", false, false},
        {"arducam-mega-old", false, false}, {"unitv", false, false},
        {"esp32-length", false, false},     {"spresense", false, false},
        {"hex-rgb565", false, false},       {"hex-grey", false, false},
    };
    ASSERT_EQ(std::size(kRows), WirePresets().size());
    for (const CRow& row : kRows) {
        SCOPED_TRACE(row.m_pszPreset);
        const QString strPreset = QString::fromUtf8(row.m_pszPreset);
        const bool bJpeg = ParseWireLine(FindWirePreset(strPreset)->m_pszLine, nullptr)->m_pixel ==
                           EPixelFormat::Jpeg;
        const QStringList when =
            row.m_bStream ? QStringList{"--every", "0.3"} : QStringList{"--on-enter"};
        const QStringList deviceArgs = DeviceArgs({"--preset", strPreset}, when);
        auto pDevice = StartDevice({"--preset", strPreset}, when);
        const QString strOut = WorkPath("wire-" + strPreset);
        QStringList cliArgs{"capture",  "--port", "8",     "--preset", strPreset, "--count", "2",
                            "--format", "raw",    "--out", strOut,     "--gap",   "2000"};
        if (!bJpeg) cliArgs << "--size" << kSize;
        auto pCli = StartCli(cliArgs);
        ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
        if (!row.m_bPolled) {
            PressEnter(*pDevice);
            ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 1; }))
                << pCli->Log() << pDevice->Log();
            PressEnter(*pDevice);
        }
        ASSERT_EQ(pCli->Finish(), 0) << pCli->Log() << pDevice->Log();
        const QStringList files = pCli->OutLines();
        ASSERT_EQ(files.size(), 2) << pCli->Log();
        for (int n = 1; n <= 2; ++n) {
            const QString& strPath = files[n - 1];
            EXPECT_TRUE(strPath.endsWith(bJpeg ? ".jpg" : ".raw")) << strPath.toStdString();
            const QByteArray expected = WirePayload(deviceArgs, n);
            ASSERT_FALSE(expected.isEmpty());
            EXPECT_EQ(ReadAll(strPath), expected) << "frame " << n << "\n" << pCli->Log();
        }
        EXPECT_TRUE(pCli->Stderr().contains("保存了 2 帧, 丢弃了 0 个")) << pCli->Log();
        pDevice->Process().terminate();
        pDevice->Finish();
    }
}

TEST_F(CliProgramTest, AwkwardDevicesGiveTheRightFramesAndHonestCounts) {
    struct CCase {
        const char* m_pszName;
        QStringList m_deviceArgs;
        QStringList m_cliArgs;
        int m_nSend;                     // frames the device sends, one per Enter
        std::vector<int> m_savedFrames;  // the device's frames the CLI must save, in order
        const char* m_pszSummary;
        const char* m_pszAlsoSaid;  // a note the CLI must give, or ""
    };
    const CCase kCases[] = {
        {"JPEG with text between frames, a thumbnail in each, every 2nd cut short",
         {"--preset", "esp32-jpeg", "--text-between", "--thumbnail", "--corrupt-every", "2"},
         {"--preset", "esp32-jpeg"},
         3,
         {1, 3},
         "保存了 2 帧, 丢弃了 1 个帧",
         "设备: ACK CMD frame 1"},
        {"JPEG frames in a length format, the 2nd whole but undecodable",
         {"--preset", "esp32-length", "--garble-every", "2"},
         {"--preset", "esp32-length"},
         3,
         {1, 3},
         "保存了 2 帧, 丢弃了 1 个帧 (1 个无法解码)",
         "无法解码, 已丢弃"},
        {"a marker format that loses a byte",
         {"--preset", "rdy-grey", "--drop-byte", "900"},
         {"--preset", "rdy-grey", "--size", "32x24"},
         3,
         {1, 3},
         "保存了 2 帧, 丢弃了 1 个帧 (1 个不完整)",
         "一帧不完整: 只收到 767 / 768 字节"},
        {"bare frames paused inside every 200 bytes",
         {"--preset", "raw-rgb565", "--pause-every", "200:30"},
         {"--preset", "raw-rgb565", "--size", "32x24"},
         2,
         {1, 2},
         "保存了 2 帧, 丢弃了 0 个不完整的帧",
         ""},
    };
    for (const CCase& c : kCases) {
        SCOPED_TRACE(c.m_pszName);
        auto pDevice = StartDevice(c.m_deviceArgs);
        const QString strOut = WorkPath(QStringLiteral("awkward-%1").arg(&c - kCases));
        auto pCli = StartCli(QStringList{"capture", "--port", "8", "--format", "raw", "--out",
                                         strOut, "--gap", "500", "--count",
                                         QString::number(c.m_savedFrames.size())} +
                             c.m_cliArgs);
        ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
        for (int n = 1; n <= c.m_nSend; ++n) {
            PressEnter(*pDevice);
            // Each frame has come and gone (its bad ones dropped) before the next starts.
            const QString strSent = QStringLiteral("第 %1 帧: 已发送").arg(n);
            ASSERT_TRUE(pDevice->WaitForStderr(strSent)) << pDevice->Log();
            ASSERT_TRUE(pCli->WaitFor([&] {
                return pCli->Process().state() == QProcess::NotRunning ||
                       pCli->Stderr().count(QStringLiteral("已保存第")) +
                               pCli->Stderr().count(QStringLiteral("已丢弃")) +
                               pCli->Stderr().count(QStringLiteral("无法解码")) >=
                           n;
            })) << pCli->Log();
        }
        ASSERT_EQ(pCli->Finish(), 0) << pCli->Log() << pDevice->Log();
        const QStringList files = pCli->OutLines();
        ASSERT_EQ(files.size(), static_cast<int>(c.m_savedFrames.size())) << pCli->Log();
        const QStringList deviceArgs = DeviceArgs(c.m_deviceArgs);
        for (size_t i = 0; i < c.m_savedFrames.size(); ++i) {
            EXPECT_EQ(ReadAll(files[static_cast<int>(i)]),
                      WirePayload(deviceArgs, c.m_savedFrames[i]))
                << "saved file " << i << "\n"
                << pCli->Log();
        }
        EXPECT_TRUE(pCli->Stderr().contains(QString::fromUtf8(c.m_pszSummary))) << pCli->Log();
        EXPECT_TRUE(pCli->Stderr().contains(QString::fromUtf8(c.m_pszAlsoSaid))) << pCli->Log();
        pDevice->Process().terminate();
        pDevice->Finish();
    }
}

TEST_F(CliProgramTest, ATextMarkerIsTheMarkerNotDeviceText) {
    const QString strLine = QStringLiteral("grey8 32x24 marker=\"FRAME\\n\"");
    auto pDevice = std::make_unique<CRunning>(m_env, m_work.path());
    pDevice->Start(PIXLANE_DEVSIM_PATH, {"--port", QString::number(kPort), "--fast", "--on-enter",
                                         "--text-between", "--wire", strLine});
    ASSERT_TRUE(WaitLinked(*pDevice)) << pDevice->Log();
    auto pCli = StartCli({"capture", "--port", "8", "--format", "raw", "--out", WorkPath("marked"),
                          "--count", "2", "--wire", strLine});
    ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
    for (int n = 1; n <= 2; ++n) {
        PressEnter(*pDevice);
        ASSERT_TRUE(pDevice->WaitForStderr(QStringLiteral("第 %1 帧: 已发送").arg(n)))
            << pDevice->Log();
    }
    ASSERT_EQ(pCli->Finish(), 0) << pCli->Log() << pDevice->Log();
    EXPECT_EQ(pCli->OutLines().size(), 2) << pCli->Log();
    // The device's own text lines are shown; the marker, a line of text too, is not.
    EXPECT_TRUE(pCli->Stderr().contains(QStringLiteral("设备: ACK CMD frame 1"))) << pCli->Log();
    EXPECT_FALSE(pCli->Stderr().contains(QStringLiteral("设备: FRAME"))) << pCli->Log();
    pDevice->Process().terminate();
    pDevice->Finish();
}

TEST_F(CliProgramTest, FramesBackToBackAreSaidToHaveNoPause) {
    // The README's old pairing: frames started more often than the line can carry them, so
    // they follow each other without a pause and nothing shows where one starts.
    auto pDevice = StartDevice({"--baud", "115200"}, {"--every", "0.1"});
    CRunning* pCli = nullptr;
    ASSERT_EQ(RunCli({"capture", "--port", "8", "--size", kSize, "--count", "3", "--format", "raw",
                      "--out", WorkPath("b2b")},
                     &pCli),
              0);
    EXPECT_TRUE(pCli->Stderr().contains("帧一个接一个地到达")) << pCli->Log();
    EXPECT_TRUE(pCli->Stderr().contains("帧之间没有见到静默")) << pCli->Log();

    // A pause after every frame: no such word.
    pDevice->Process().terminate();
    pDevice->Finish();
    pDevice = StartDevice({"--baud", "115200"}, {"--every", "0.5"});
    ASSERT_EQ(RunCli({"capture", "--port", "8", "--size", kSize, "--count", "2", "--format", "raw",
                      "--out", WorkPath("paused")},
                     &pCli),
              0);
    EXPECT_FALSE(pCli->Stderr().contains("帧一个接一个地到达")) << pCli->Log();
}

TEST_F(CliProgramTest, ModemLinesAreSetAsAskedWhenThePortOpens) {
    // A pseudo-terminal has no modem lines; the interposer gives it some and logs each change.
    const QString strLog = WorkPath("modem.log");
    m_env.insert("LD_PRELOAD", PIXLANE_MODEMLINES_PATH);
    // Under AddressSanitizer the interposer comes before its runtime; that is fine here.
    const QString strAsan = m_env.value("ASAN_OPTIONS");
    m_env.insert("ASAN_OPTIONS",
                 strAsan + (strAsan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    m_env.insert("PIXLANE_MODEM_LOG", strLog);
    auto pDevice = StartDevice();
    CRunning* pCli = nullptr;
    EXPECT_EQ(
        RunCli({"capture", "--port", "8", "--preset", "esp32-jpeg", "--timeout", "0.3"}, &pCli), 7)
        << pCli->Log();
    QStringList lines = QString::fromUtf8(ReadAll(strLog)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[0].endsWith(" DTR 0")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" RTS 0")) << lines[1].toStdString();
    EXPECT_TRUE(lines[0].startsWith("/dev/pts/")) << lines[0].toStdString();

    // Without the interposer the same run works: the pty's refusal is no fault.
    m_env.remove("LD_PRELOAD");
    EXPECT_EQ(RunCli({"capture", "--port", "8", "--preset", "esp32-jpeg", "--dtr", "on",
                      "--timeout", "0.3"},
                     &pCli),
              7)
        << pCli->Log();
    EXPECT_FALSE(pCli->Stderr().contains("出错")) << pCli->Log();
}

TEST_F(CliProgramTest, DecodesAPastedHexDumpAndAFramedFile) {
    // The text a board prints, pasted into a file: two frames of 0xHHLL words.
    const QStringList deviceArgs = DeviceArgs({"--preset", "hex-rgb565"});
    CDevSimOptions options;
    QString strError;
    ASSERT_EQ(ParseDevSimArgs(deviceArgs, false, &options, &strError), EParseResult::Run);
    QFile text(WorkPath("pasted.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("Camera ready\r\n" + MakeWireFrame(options, {}, 1).m_line +
               MakeWireFrame(options, {}, 2).m_line);
    text.close();
    CRunning* pRun = nullptr;
    // The board's preset without its hex word: the file is text, so it is read as hex.
    ASSERT_EQ(
        RunCli({"decode", WorkPath("pasted.txt"), "--wire",
                QStringLiteral("rgb565le %1").arg(kSize), "--all", "-o", WorkPath("pasted.png")},
               &pRun),
        0)
        << pRun->Log();
    EXPECT_TRUE(pRun->Stderr().contains("十六进制文本")) << pRun->Log();
    ASSERT_EQ(pRun->OutLines().size(), 2) << pRun->Log();
    for (int n = 1; n <= 2; ++n) {
        EXPECT_TRUE(SameImage(cv::imread(pRun->OutLines()[n - 1].toStdString()), SavedImage(n)))
            << n;
    }

    // A raw dump of a framed format: JPEGs found by their structure between text lines.
    const QStringList jpegArgs = DeviceArgs({"--preset", "esp32-jpeg", "--text-between"});
    ASSERT_EQ(ParseDevSimArgs(jpegArgs, false, &options, &strError), EParseResult::Run);
    QFile dump(WorkPath("jpegs.bin"));
    ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
    for (int n = 1; n <= 3; ++n) dump.write(MakeWireFrame(options, {}, n).m_line);
    dump.close();
    ASSERT_EQ(RunCli({"decode", WorkPath("jpegs.bin"), "--preset", "esp32-jpeg", "--all", "-o",
                      WorkPath("jpegs.png")},
                     &pRun),
              0)
        << pRun->Log();
    EXPECT_EQ(pRun->OutLines().size(), 3) << pRun->Log();
    EXPECT_TRUE(pRun->Stderr().contains("帧之间有 6 行文本")) << pRun->Log();
}

}  // namespace

// The files capture wrote into strDir, in the order it wrote them.
QList<QByteArray> SavedFiles(const QStringList& paths) {
    QList<QByteArray> files;
    for (const QString& strPath : paths) files << ReadAll(strPath);
    return files;
}

// The text lines the device sent between frames, as capture showed them.
QStringList DeviceLines(const QString& strStderr) {
    return strStderr.split('\n').filter(QRegularExpression(QStringLiteral("^设备: ")));
}

// The longest quiet time between two deliveries with nothing sent by the PC between them: a
// pause inside what the device sent for one ask.
int64_t LongestPauseInsideAReply(const CSessionTimes& times) {
    int64_t nLongest = 0;
    const CSessionRecord* pLast = nullptr;
    for (const CSessionRecord& record : times.m_records) {
        if (record.m_kind == CSessionRecord::EKind::Sent) pLast = nullptr;
        if (record.m_kind != CSessionRecord::EKind::Received) continue;
        if (pLast != nullptr) nLongest = std::max(nLongest, record.m_nMs - pLast->m_nMs);
        pLast = &record;
    }
    return nLongest;
}

CSessionTimes ReadTimes(const QString& strName) {
    CSessionTimes times;
    QString strError;
    EXPECT_TRUE(ReadSessionTimes(SessionTimesPath(strName),
                                 QFileInfo(SessionBinPath(strName)).size(), &times, &strError))
        << strError.toStdString();
    return times;
}

TEST_F(CliProgramTest, ALoggedSessionReplaysToTheSameFramesTextAndPauses) {
    // Polled JPEGs with text between them, every third cut short, and a pause inside each.
    constexpr int kPauseMs = 120;
    // Far above the pause, so a loaded machine stretching it cuts no frame.
    const QString strGap = QStringLiteral("600");
    auto pDevice = StartDevice({"--preset", "arducam-jpeg", "--text-between", "--corrupt-every",
                                "3", "--pause-every", "400:" + QString::number(kPauseMs)});
    const QStringList capture{"capture", "--port", "8",    "--preset", "arducam-jpeg", "--count",
                              "3",       "--gap",  strGap, "--format", "raw"};
    CRunning* pFirst = nullptr;
    ASSERT_EQ(
        RunCli(capture + QStringList{"--out", WorkPath("first"), "--log", WorkPath("s1")}, &pFirst),
        0)
        << pFirst->Log();
    pDevice->Process().terminate();
    pDevice->Finish();
    const CSessionTimes first = ReadTimes(WorkPath("s1"));
    ASSERT_TRUE(first.m_bStopped);
    ASSERT_EQ(first.m_strSettings, "115200,n,8,1");
    ASSERT_TRUE(pFirst->Stderr().contains("1 个不完整")) << pFirst->Log();

    // The replay as port 9, captured again the same way.
    CRunning replay(m_env, m_work.path());
    replay.Start(PIXLANE_DEVSIM_PATH, {"--port", "9", "--replay", WorkPath("s1")});
    ASSERT_TRUE(replay.WaitFor([&] { return QFileInfo(LinkPath(9)).exists(); })) << replay.Log();
    QStringList again = capture;
    again[2] = "9";
    CRunning* pSecond = nullptr;
    ASSERT_EQ(
        RunCli(again + QStringList{"--out", WorkPath("second"), "--log", WorkPath("s2")}, &pSecond),
        0)
        << pSecond->Log() << replay.Log();
    EXPECT_EQ(replay.Finish(), 0) << replay.Log();

    ASSERT_EQ(pSecond->OutLines().size(), 3);
    EXPECT_EQ(SavedFiles(pSecond->OutLines()), SavedFiles(pFirst->OutLines()));
    EXPECT_FALSE(DeviceLines(pFirst->Stderr()).isEmpty());
    EXPECT_EQ(DeviceLines(pSecond->Stderr()), DeviceLines(pFirst->Stderr()));
    EXPECT_EQ(ReadAll(SessionBinPath(WorkPath("s2"))), ReadAll(SessionBinPath(WorkPath("s1"))));

    // The device's pause came through the log and the replay.
    const CSessionTimes second = ReadTimes(WorkPath("s2"));
    const int64_t nFirstPause = LongestPauseInsideAReply(first);
    const int64_t nSecondPause = LongestPauseInsideAReply(second);
    EXPECT_GE(nFirstPause, kPauseMs - 10);
    // Generous for a loaded machine; on an idle one they differ by a few ms.
    EXPECT_NEAR(nSecondPause, nFirstPause, 60) << "logged " << nFirstPause << " ms";
}

TEST_F(CliProgramTest, DecodeCutsALoggedGapFramedSessionAsTheCaptureDidOnlyWithItsTimes) {
    // Bare frames on request; the first loses a byte, so only the pause after it shows where
    // the next one starts.
    auto pDevice = StartDevice({"--preset", "raw-grey", "--drop-byte", "100"});
    CRunning* pLive = nullptr;
    ASSERT_EQ(RunCli({"capture", "--port", "8", "--preset", "raw-grey", "--size", kSize, "--count",
                      "2", "--format", "png", "--out", WorkPath("live"), "--log", WorkPath("g")},
                     &pLive),
              0)
        << pLive->Log();
    ASSERT_TRUE(pLive->Stderr().contains("1 个不完整")) << pLive->Log();
    const QStringList live = pLive->OutLines();
    ASSERT_EQ(live.size(), 2);
    const auto SameImage = [](const QString& strA, const QString& strB) {
        const cv::Mat a = cv::imread(strA.toStdString(), cv::IMREAD_UNCHANGED);
        const cv::Mat b = cv::imread(strB.toStdString(), cv::IMREAD_UNCHANGED);
        return !a.empty() && a.size() == b.size() && a.type() == b.type() &&
               cv::norm(a, b, cv::NORM_INF) == 0;
    };

    ASSERT_TRUE(QDir().mkpath(WorkPath("timed")));
    CRunning* pTimed = nullptr;
    ASSERT_EQ(RunCli({"decode", SessionBinPath(WorkPath("g")), "--preset", "raw-grey", "--size",
                      kSize, "--all", "-o", WorkPath("timed/f.png")},
                     &pTimed),
              0)
        << pTimed->Log();
    ASSERT_EQ(pTimed->OutLines().size(), 2) << pTimed->Log();
    for (int n = 0; n < 2; ++n)
        EXPECT_TRUE(SameImage(pTimed->OutLines()[n], live[n])) << "frame " << n + 1;

    // Without the times the dump is cut back to back, and decode says why that may be wrong.
    ASSERT_TRUE(QFile::rename(SessionTimesPath(WorkPath("g")), WorkPath("g.times.away")));
    ASSERT_TRUE(QDir().mkpath(WorkPath("untimed")));
    CRunning* pUntimed = nullptr;
    ASSERT_EQ(RunCli({"decode", SessionBinPath(WorkPath("g")), "--preset", "raw-grey", "--size",
                      kSize, "--all", "-o", WorkPath("untimed/f.png")},
                     &pUntimed),
              0)
        << pUntimed->Log();
    EXPECT_TRUE(pUntimed->Stderr().contains("没有到达时间")) << pUntimed->Log();
    ASSERT_FALSE(pUntimed->OutLines().isEmpty());
    EXPECT_FALSE(SameImage(pUntimed->OutLines()[0], live[0]));
}

TEST_F(CliProgramTest, LogKeepsEveryByteUntilItsTimeOrSizeIsUp) {
    auto pDevice = StartDevice({}, {"--every", "0.2"});
    struct CRow {
        const char* m_pszName;
        QStringList m_args;
        int64_t m_nExactBytes;  // what NAME.bin must hold, 0: at least one frame
    };
    const CRow kRows[] = {
        {"seconds", {"--seconds", "1.5"}, 0},
        {"max-size", {"--max-size", "2K"}, 2048},
    };
    for (const CRow& row : kRows) {
        SCOPED_TRACE(row.m_pszName);
        const QString strName = WorkPath(QString::fromUtf8(row.m_pszName));
        CRunning* pLog = nullptr;
        ASSERT_EQ(
            RunCli(QStringList{"log", "--port", "8"} + row.m_args + QStringList{strName}, &pLog), 0)
            << pLog->Log();
        EXPECT_EQ(pLog->OutLines(),
                  (QStringList{SessionBinPath(strName), SessionTimesPath(strName)}));
        const QByteArray bin = ReadAll(SessionBinPath(strName));
        if (row.m_nExactBytes > 0) {
            EXPECT_EQ(bin.size(), row.m_nExactBytes);
            EXPECT_TRUE(pLog->Stderr().contains("大小上限")) << pLog->Log();
        } else {
            EXPECT_GE(bin.size(), kFrameBytes);
        }
        // The bytes are the device's frames, from wherever the log joined the stream.
        QByteArray stream;
        for (int n = 1; n <= 60; ++n) stream += SentFrame(n);
        EXPECT_TRUE(bin.size() > 0 && stream.contains(bin.left(kFrameBytes / 2)));
        const CSessionTimes times = ReadTimes(strName);
        int64_t nNamed = 0;
        for (const CSessionRecord& record : times.m_records) {
            if (record.m_kind == CSessionRecord::EKind::Received) nNamed += record.m_nBytes;
        }
        EXPECT_EQ(nNamed, bin.size());
        EXPECT_TRUE(times.m_bStopped);
    }
    // An existing log is never replaced.
    CRunning* pAgain = nullptr;
    EXPECT_EQ(RunCli({"log", "--port", "8", "--seconds", "1", WorkPath("seconds")}, &pAgain), 5);
    EXPECT_TRUE(pAgain->Stderr().contains("已存在")) << pAgain->Log();
}

TEST_F(CliProgramTest, DecodeTakesOnlyTheCapturesQuietMarksAsPausesWhereItLeftThem) {
    // Two 32 x 24 grey frames; the first came in two deliveries 500 ms apart (the capture was
    // kept from running, or the line paused: only a quiet mark tells which).
    QByteArray frames(2 * kWidth * kHeight, '\0');
    for (int n = 0; n < frames.size(); ++n) frames[n] = static_cast<char>(n * 7 % 251);
    const QByteArray head =
        "pixlane-session 1 2026-12-17T10:00:00.000\nopen 0 0 115200,n,8,1 COM8\n";
    const struct {
        const char* m_pszName;
        QByteArray m_times;
        int m_nFrames;  // decoded
    } kRows[] = {
        {"marked", head + "r 0 0 400\nr 500 400 368\nq 700 768\nr 800 768 768\n", 2},
        {"unmarked", head + "r 0 0 400\nr 500 400 368\nr 800 768 768\n", 1},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.m_pszName);
        const QString strName = WorkPath(QString::fromUtf8(row.m_pszName));
        for (const auto& [strPath, bytes] : {std::pair{SessionBinPath(strName), frames},
                                             std::pair{SessionTimesPath(strName), row.m_times}}) {
            QFile file(strPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        CRunning* pRun = nullptr;
        ASSERT_EQ(RunCli({"decode", SessionBinPath(strName), "--preset", "raw-grey", "--size",
                          kSize, "--all", "-o", strName + ".png"},
                         &pRun),
                  0)
            << pRun->Log();
        const QStringList written = pRun->OutLines();
        ASSERT_EQ(written.size(), row.m_nFrames) << pRun->Log();
        // The last frame is whole either way; the first only where the pause was no pause.
        const cv::Mat last = cv::imread(written.last().toStdString(), cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(last.total(), static_cast<size_t>(kWidth * kHeight));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(last.data), kWidth * kHeight),
                  frames.mid(kWidth * kHeight));
    }
}

// The device pulled: without --reconnect capture ends with the reason in words; with it,
// capture waits, opens the same port again when the device is back and goes on.
TEST_F(CliProgramTest, ALostPortIsSaidAndWithReconnectOpenedAgain) {
    for (const bool bReconnect : {false, true}) {
        SCOPED_TRACE(bReconnect ? "--reconnect" : "without --reconnect");
        auto pDevice = StartDevice();
        QStringList args = {"capture", "--port",   "8",   "--size", kSize,           "--count",
                            "2",       "--format", "raw", "--out",  WorkPath("lost")};
        if (bReconnect) args << "--reconnect";
        auto pCli = StartCli(args);
        ASSERT_TRUE(WaitCaptureOpen(*pCli)) << pCli->Log();
        PressEnter(*pDevice);
        ASSERT_TRUE(pCli->WaitFor([&] { return pCli->OutLines().size() == 1; })) << pCli->Log();
        pDevice->Process().kill();
        pDevice->Process().waitForFinished(kWaitMs);
        ASSERT_TRUE(pCli->WaitForStderr(QStringLiteral("已断开"))) << pCli->Log();
        if (!bReconnect) {
            EXPECT_EQ(pCli->Finish(), 4) << pCli->Log();
            EXPECT_FALSE(pCli->Stderr().contains(QStringLiteral("Resource"))) << pCli->Log();
            continue;
        }
        pDevice = StartDevice();
        ASSERT_TRUE(pCli->WaitForStderr(QStringLiteral("已重新打开"))) << pCli->Log();
        PressEnter(*pDevice);
        ASSERT_EQ(pCli->Finish(), 0) << pCli->Log();
        const QStringList files = pCli->OutLines();
        ASSERT_EQ(files.size(), 2);
        EXPECT_EQ(ReadAll(files[1]), SentFrame(1)) << "the new device's first frame, whole";
    }
}

// The README's tour, each pair of commands run as written (the programs from this build): the
// capture ends on its own with the frames it was asked for.
TEST_F(CliProgramTest, TheReadmeTourRunsAsWritten) {
    QFile readme(QStringLiteral(PIXLANE_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString strText = QString::fromUtf8(readme.readAll());
    const qsizetype nFrom = strText.indexOf(QStringLiteral("Each pair below is one terminal"));
    ASSERT_GE(nFrom, 0);
    const qsizetype nBlock = strText.indexOf(QStringLiteral("```sh\n"), nFrom);
    const qsizetype nEnd = strText.indexOf(QStringLiteral("```\n"), nBlock + 6);
    ASSERT_TRUE(nBlock > 0 && nEnd > nBlock);
    QStringList commands;
    for (const QString& strLine : strText.mid(nBlock + 6, nEnd - nBlock - 6).split('\n')) {
        if (!strLine.isEmpty() && !strLine.startsWith('#')) commands << strLine;
    }
    ASSERT_GE(commands.size(), 2);
    ASSERT_EQ(commands.size() % 2, 0) << "a simulator and a capture each";
    for (qsizetype i = 0; i < commands.size(); i += 2) {
        SCOPED_TRACE(commands[i + 1].toStdString());
        const QStringList device = QProcess::splitCommand(commands[i]);
        const QStringList cli = QProcess::splitCommand(commands[i + 1]);
        ASSERT_EQ(device.value(0), QStringLiteral("build/tools/pixlane-devsim"));
        ASSERT_EQ(cli.value(0), QStringLiteral("build/cli/pixlane-cli"));
        const qsizetype nCount = cli.indexOf(QStringLiteral("--count"));
        ASSERT_GT(nCount, 0) << "a capture that ends by itself";
        auto pDevice = std::make_unique<CRunning>(m_env, m_work.path());
        pDevice->Start(PIXLANE_DEVSIM_PATH, device.mid(1));
        ASSERT_TRUE(WaitLinked(*pDevice)) << pDevice->Log();
        CRunning* pCli = nullptr;
        EXPECT_EQ(RunCli(cli.mid(1), &pCli), 0) << pCli->Log() << pDevice->Log();
        EXPECT_TRUE(pCli->Stderr().contains(QStringLiteral("保存了 %1 帧").arg(cli[nCount + 1])))
            << pCli->Log();
        pDevice->Process().terminate();
        pDevice->Finish();
    }
}

namespace {

TEST_F(CliProgramTest, DetectSweepFindsTheDevicesRateAndLineFromMisreadBytes) {
    // A UART at 230400: at every other rate the PC reads cut characters, as a real port would.
    const QString strLine = QStringLiteral("grey8 96x96 marker=55AA");
    // The line's own size: the fixture's 32 x 24 is too small a picture to tell from chance.
    auto pDevice = std::make_unique<CRunning>(m_env, m_work.path());
    pDevice->Start(PIXLANE_DEVSIM_PATH,
                   {"--port", QString::number(kPort), "--wire", strLine, "--pattern", "gradient",
                    "--baud", "230400", "--uart", "--every", "0.6"});
    ASSERT_TRUE(WaitLinked(*pDevice)) << pDevice->Log();
    // Eleven rates of 2 seconds: longer than the usual limit for a program to end.
    m_runs.push_back(StartCli(
        {"detect", "--port", "8", "--settings", "9600,n,8,1", "--sweep", "--seconds", "2"}));
    CRunning* pCli = m_runs.back().get();
    ASSERT_TRUE(pCli->Process().waitForFinished(4 * kWaitMs)) << pCli->Log();
    ASSERT_EQ(pCli->Finish(), 0) << pCli->Log();
    // The bytes the sweep rejected were the device's, cut as a UART at the wrong rate cuts them.
    EXPECT_TRUE(pDevice->WaitForStderr(QStringLiteral("电脑按 "))) << pDevice->Log();
    const QStringList lines = pCli->OutLines();
    ASSERT_GE(lines.size(), 2) << pCli->Log();
    EXPECT_EQ(lines[0], QStringLiteral("settings: 230400,n,8,1")) << pCli->Log();
    EXPECT_EQ(lines[1], QStringLiteral("1. ") + strLine) << pCli->Log();
}

}  // namespace
