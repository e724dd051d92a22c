// Tests for the real pixlane-devsim program on a pseudo-terminal: what it sends, saves and reads,
// paced or not, and as a UART at its own rate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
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
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "frames/FrameCodec.h"
#include "serial/PortNaming.h"
#include "tools/devsim/DevSimCore.h"
#include "tools/tests/StripesImage.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The real program

constexpr int kWaitMs = 20000;  // generous: a failure limit for slow machines, not a measure

// Runs pixlane-devsim with a private runtime folder and a scratch output folder.
class CSimProcess {
public:
    CSimProcess() {
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_work.path());
    }
    ~CSimProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    QString LinkPath(int nPort = 8) const {
        return PortLinkPath(nPort, PortLinkDirIn(m_runtime.path()));
    }
    QString WorkPath(const QString& strName) const { return m_work.filePath(strName); }
    QProcess& Process() { return m_process; }
    QString RuntimePath() const { return m_runtime.path(); }

    // Starts the program and waits until its port link leads somewhere.
    bool Start(const QStringList& args, int nPort = 8) {
        m_process.start(PIXLANE_DEVSIM_PATH, args);
        if (!m_process.waitForStarted(kWaitMs)) return false;
        return WaitFor([&] {
            return QFileInfo(LinkPath(nPort)).exists() &&
                   QFileInfo(LinkPath(nPort)).symLinkTarget().startsWith("/dev/");
        });
    }
    // Stops it as Ctrl-C or a service manager would; true when it exited cleanly.
    bool Terminate() {
        m_process.terminate();
        return m_process.waitForFinished(kWaitMs) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    QString Stderr() {
        m_strStderr += QString::fromUtf8(m_process.readAllStandardError());
        return m_strStderr;
    }

    bool WaitFor(const std::function<bool()>& fnDone) {
        QElapsedTimer timer;
        timer.start();
        while (!fnDone()) {
            if (timer.elapsed() > kWaitMs) return false;
            m_process.waitForReadyRead(10);
        }
        return true;
    }

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    QProcess m_process;
    QString m_strStderr;
};

// The PC end of the line: the port link opened as the app would open it.
class CPcEnd {
public:
    explicit CPcEnd(const QString& strPath) {
        m_nFd = open(QFile::encodeName(strPath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~CPcEnd() {
        if (m_nFd >= 0) close(m_nFd);
    }
    bool IsOpen() const { return m_nFd >= 0; }

    QByteArray Read(qsizetype nBytes) {
        QByteArray result;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        char buffer[4096];
        while (result.size() < nBytes && sinceProgress.elapsed() < kWaitMs) {
            pollfd pfd{m_nFd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) continue;
            const ssize_t n = read(m_nFd, buffer, sizeof buffer);
            if (n > 0) {
                result.append(buffer, static_cast<int>(n));
                sinceProgress.restart();
            }
        }
        return result;
    }
    void Write(const QByteArray& bytes) {
        qsizetype nDone = 0;
        while (nDone < bytes.size()) {
            const ssize_t n = write(m_nFd, bytes.constData() + nDone, bytes.size() - nDone);
            if (n > 0) {
                nDone += n;
            } else {
                pollfd pfd{m_nFd, POLLOUT, 0};
                poll(&pfd, 1, 50);
            }
        }
    }
    // Nothing more arrives for a short while (used only to show there is no extra frame).
    bool Quiet() {
        pollfd pfd{m_nFd, POLLIN, 0};
        return poll(&pfd, 1, 300) == 0;
    }

private:
    int m_nFd = -1;
};

TEST(DevSimProgramTest, SendsTheCounterFrameAndQuitsOnceItWasRead) {
    CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--once", "--fast", "--exit-after-send", "--pattern", "counter"}))
        << sim.Stderr().toStdString();
    CPcEnd pc(sim.LinkPath());
    ASSERT_TRUE(pc.IsOpen());

    const QByteArray expected = EncodeFrame565(MakePattern(EPattern::Counter, 160, 120, 1));
    ASSERT_EQ(expected.size(), 38400);
    EXPECT_EQ(pc.Read(expected.size()), expected);

    ASSERT_TRUE(sim.Process().waitForFinished(kWaitMs));
    EXPECT_EQ(sim.Process().exitCode(), 0) << sim.Stderr().toStdString();
    EXPECT_FALSE(QFileInfo(sim.LinkPath()).isSymLink());
}

TEST(DevSimProgramTest, WaitsForALatePcBeforeQuittingAfterSend) {
    CSimProcess sim;
    // Small enough to sit whole in the line while nobody reads.
    ASSERT_TRUE(sim.Start({"--once", "--fast", "--exit-after-send", "--pattern", "bars", "--width",
                           "32", "--height", "24"}))
        << sim.Stderr().toStdString();
    ASSERT_TRUE(sim.WaitFor([&] {
        return sim.Stderr().contains(QStringLiteral("第 1 帧: 已发送 1536 字节"));
    })) << sim.Stderr().toStdString();
    QThread::msleep(300);  // the PC opens the port only now
    EXPECT_EQ(sim.Process().state(), QProcess::Running);

    CPcEnd pc(sim.LinkPath());
    ASSERT_TRUE(pc.IsOpen());
    EXPECT_EQ(pc.Read(1536), EncodeFrame565(MakePattern(EPattern::Bars, 32, 24, 1)));
    ASSERT_TRUE(sim.Process().waitForFinished(kWaitMs));
    EXPECT_EQ(sim.Process().exitCode(), 0);
    EXPECT_FALSE(QFileInfo(sim.LinkPath()).isSymLink());
}

TEST(DevSimProgramTest, PacedSendingDeliversTheSameBytes) {
    CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--once", "--baud", "230400", "--pattern", "gradient", "--width", "48",
                           "--height", "20", "--port", "17"},
                          17))
        << sim.Stderr().toStdString();
    CPcEnd pc(sim.LinkPath(17));
    const QByteArray expected = EncodeFrame565(MakePattern(EPattern::Gradient, 48, 20, 1));
    EXPECT_EQ(pc.Read(expected.size()), expected);
    EXPECT_TRUE(pc.Quiet());
    EXPECT_TRUE(sim.Terminate()) << sim.Stderr().toStdString();
}

TEST(DevSimProgramTest, SavesFramesFromThePcAndCleansUpOnSigterm) {
    const int kWidth = 32, kHeight = 24, kPixels = kWidth * kHeight;
    CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--once", "--fast", "--pattern", "bars", "--width", "32", "--height",
                           "24", "--out-dir", "got"}))
        << sim.Stderr().toStdString();
    CPcEnd pc(sim.LinkPath());
    EXPECT_EQ(pc.Read(kPixels * 2),
              EncodeFrame565(MakePattern(EPattern::Bars, kWidth, kHeight, 1)));

    // What the app sends: channel 0 halved, so every byte is below 128.
    QByteArray frames;
    for (int nFrame = 0; nFrame < 2; ++nFrame) {
        for (int i = 0; i < kPixels; ++i) frames.append(static_cast<char>((i * 5 + nFrame) % 128));
    }
    frames.append(100, '\x01');  // the start of a third frame
    pc.Write(frames);

    for (int nFrame = 0; nFrame < 2; ++nFrame) {
        const QString strName = sim.WorkPath(QStringLiteral("got/recv-000%1.png").arg(nFrame + 1));
        ASSERT_TRUE(sim.WaitFor([&] {
            return sim.Stderr().contains(
                QStringLiteral("收到第 %1 帧: 768 字节 -> got/recv").arg(nFrame + 1));
        })) << sim.Stderr().toStdString();
        const cv::Mat saved = cv::imread(strName.toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(saved.type(), CV_8UC1) << strName.toStdString();
        ASSERT_EQ(saved.size(), cv::Size(kWidth, kHeight));
        for (int i = 0; i < kPixels; ++i) {
            ASSERT_EQ(saved.at<uint8_t>(i / kWidth, i % kWidth), 2 * ((i * 5 + nFrame) % 128))
                << "frame " << nFrame + 1 << " pixel " << i;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(sim.WorkPath("got/recv-0003.png")));

    EXPECT_TRUE(sim.Terminate()) << sim.Stderr().toStdString();
    EXPECT_FALSE(QFileInfo(sim.LinkPath()).isSymLink());
    EXPECT_TRUE(sim.Stderr().contains(QStringLiteral("电脑发来的第 3 帧不完整: 100/768 字节")))
        << sim.Stderr().toStdString();
}

TEST(DevSimProgramTest, EachEnterSendsTheNextCounterFrame) {
    CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--on-enter", "--fast", "--width", "40", "--height", "30"}))
        << sim.Stderr().toStdString();
    CPcEnd pc(sim.LinkPath());
    EXPECT_TRUE(pc.Quiet());  // nothing before Enter

    sim.Process().write("\n\n");
    ASSERT_TRUE(sim.Process().waitForBytesWritten(kWaitMs));
    EXPECT_EQ(pc.Read(2 * 40 * 30 * 2),
              EncodeFrame565(MakePattern(EPattern::Counter, 40, 30, 1)) +
                  EncodeFrame565(MakePattern(EPattern::Counter, 40, 30, 2)));
    sim.Process().write("typed text\n");
    ASSERT_TRUE(sim.Process().waitForBytesWritten(kWaitMs));
    EXPECT_EQ(pc.Read(40 * 30 * 2), EncodeFrame565(MakePattern(EPattern::Counter, 40, 30, 3)));

    // The end of input stops the frames, not the program: the PC may still send.
    sim.Process().closeWriteChannel();
    ASSERT_TRUE(sim.WaitFor([&] { return sim.Stderr().contains(QStringLiteral("输入已关闭")); }));
    EXPECT_EQ(sim.Process().state(), QProcess::Running);
    EXPECT_TRUE(sim.Terminate()) << sim.Stderr().toStdString();
}

TEST(DevSimProgramTest, SendsAnImageFileCroppedToTheFrame) {
    CSimProcess sim;
    const QString strImage = sim.WorkPath("图像 stripes.png");
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", ThreeStripes(64, 32, true), png));
    QFile file(strImage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<qint64>(png.size()));
    file.close();

    ASSERT_TRUE(sim.Start({"--once", "--fast", "--exit-after-send", "--image", strImage, "--fit",
                           "crop", "--width", "24", "--height", "24"}))
        << sim.Stderr().toStdString();
    CPcEnd pc(sim.LinkPath());
    const QByteArray received = pc.Read(24 * 24 * 2);
    ASSERT_EQ(received.size(), 24 * 24 * 2);
    // The middle of a pure green stripe: 5-6-5 green is 0x07E0, high byte first.
    for (int nRow : {1, 12, 22}) {
        for (int nCol : {1, 12, 22}) {
            const int i = (nRow * 24 + nCol) * 2;
            EXPECT_EQ(received.mid(i, 2), QByteArray("\x07\xE0", 2)) << nRow << "," << nCol;
        }
    }
    ASSERT_TRUE(sim.Process().waitForFinished(kWaitMs));
    EXPECT_EQ(sim.Process().exitCode(), 0);
}

TEST(DevSimProgramTest, TakesOverAPortAndLeavesALinkItNoLongerOwns) {
    CSimProcess first;
    // A link left by a crashed run leads nowhere: it is replaced.
    ASSERT_TRUE(QDir().mkpath(PortLinkDirIn(first.RuntimePath())));
    ASSERT_TRUE(QFile::link("/dev/pts/no-such-pty", first.LinkPath()));
    ASSERT_TRUE(first.Start({"--once", "--fast"})) << first.Stderr().toStdString();
    // The status line is written by a thread of its own: it may follow the link.
    EXPECT_TRUE(first.WaitFor([&] {
        return first.Stderr().contains(QStringLiteral("失效的链接"));
    })) << first.Stderr().toStdString();
    const QString strFirstPty = QFileInfo(first.LinkPath()).symLinkTarget();

    // A second simulator on the same port takes it over with a warning.
    QProcess second;
    second.setProcessEnvironment(first.Process().processEnvironment());
    second.start(PIXLANE_DEVSIM_PATH, {"--once", "--fast"});
    ASSERT_TRUE(second.waitForStarted(kWaitMs));
    ASSERT_TRUE(first.WaitFor([&] {
        return QFileInfo(first.LinkPath()).symLinkTarget() != strFirstPty &&
               QFileInfo(first.LinkPath()).exists();
    }));

    // Stopping the first leaves the second's link in place; stopping the second removes it.
    EXPECT_TRUE(first.Terminate());
    EXPECT_TRUE(QFileInfo(first.LinkPath()).exists());
    second.terminate();
    ASSERT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains(QStringLiteral("警告")));
    EXPECT_FALSE(QFileInfo(first.LinkPath()).isSymLink());
}

TEST(DevSimProgramTest, BadArgumentsAndImagesExitWithTwo) {
    QTemporaryDir dir;
    const QString strText = dir.filePath("notes.png");
    QFile file(strText);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();

    const QStringList kCases[] = {
        {"--width", "abc"},   {"--port", "300"},
        {"--every", "-1"},    {"--image", dir.filePath("missing.png")},
        {"--image", strText}, {"--image", dir.path()},
    };
    for (const QStringList& args : kCases) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir.path());
        process.setProcessEnvironment(env);
        process.start(PIXLANE_DEVSIM_PATH, args);
        ASSERT_TRUE(process.waitForFinished(kWaitMs)) << args.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), 2) << args.join(' ').toStdString();
        const QString strError = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(strError.startsWith("pixlane-devsim: ")) << strError.toStdString();
        EXPECT_FALSE(QFileInfo(PortLinkPath(8, PortLinkDirIn(dir.path()))).isSymLink());
    }

    QProcess help;
    help.start(PIXLANE_DEVSIM_PATH, {"--help"});
    ASSERT_TRUE(help.waitForFinished(kWaitMs));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(
        QString::fromUtf8(help.readAllStandardOutput()).contains(QStringLiteral("快速上手")));
}

// What a UART at the PC's rate reads of the device's 8N1 characters.
TEST(DevSimProgramTest, AUartAtTheDevicesRateReadAtThePcsRate) {
    struct CCase {
        speed_t m_pcSpeed;
        int m_nPcBaud;
    };
    for (const CCase& test : {CCase{B57600, 57600}, CCase{B115200, 115200}}) {
        CSimProcess sim;
        ASSERT_TRUE(sim.Start({"--on-enter", "--uart", "--baud", "115200", "--wire", "grey8 16x8"}))
            << sim.Stderr().toStdString();
        const int nFd = open(QFile::encodeName(sim.LinkPath()).constData(), O_RDWR | O_NOCTTY);
        ASSERT_GE(nFd, 0);
        termios settings{};
        ASSERT_EQ(tcgetattr(nFd, &settings), 0);
        cfmakeraw(&settings);
        cfsetispeed(&settings, test.m_pcSpeed);
        cfsetospeed(&settings, test.m_pcSpeed);
        ASSERT_EQ(tcsetattr(nFd, TCSANOW, &settings), 0);
        close(nFd);
        CPcEnd pc(sim.LinkPath());
        ASSERT_TRUE(pc.IsOpen());
        sim.Process().write("\n");
        ASSERT_TRUE(sim.Process().waitForBytesWritten(kWaitMs));

        CDevSimOptions options;
        options.m_nWidth = 16;
        options.m_nHeight = 8;
        options.m_wire = ParseWireLine(QStringLiteral("grey8 16x8"), nullptr);
        const QByteArray sent = MakeWireFrame(options, cv::Mat(), 1).m_line;
        const QByteArray expected = UartRead(sent, 115200, test.m_nPcBaud);
        EXPECT_EQ(pc.Read(expected.size()).toHex(), expected.toHex()) << test.m_nPcBaud;
        EXPECT_TRUE(sim.Terminate()) << sim.Stderr().toStdString();
    }
}

// A PC that sets another rate while a frame is on the line reads the rest as its UART at the new
// rate does: at the device's own rate, the frame's own bytes.
TEST(DevSimProgramTest, AUartFollowsAPcRateSetMidFrame) {
    CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--on-enter", "--uart", "--baud", "115200", "--wire", "grey8 96x96"}))
        << sim.Stderr().toStdString();
    const auto SetPcSpeed = [&](speed_t speed) {
        const int nFd = open(QFile::encodeName(sim.LinkPath()).constData(), O_RDWR | O_NOCTTY);
        if (nFd < 0) return false;
        termios settings{};
        bool bSet = tcgetattr(nFd, &settings) == 0;
        cfmakeraw(&settings);
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
        bSet = bSet && tcsetattr(nFd, TCSANOW, &settings) == 0;
        close(nFd);
        return bSet;
    };
    ASSERT_TRUE(SetPcSpeed(B57600));
    CPcEnd pc(sim.LinkPath());
    ASSERT_TRUE(pc.IsOpen());
    sim.Process().write("\n");
    ASSERT_TRUE(sim.Process().waitForBytesWritten(kWaitMs));

    CDevSimOptions options;
    options.m_nWidth = 96;
    options.m_nHeight = 96;
    options.m_wire = ParseWireLine(QStringLiteral("grey8 96x96"), nullptr);
    const QByteArray sent = MakeWireFrame(options, cv::Mat(), 1).m_line;
    // The frame takes 0.8 s on the line: a few hundred characters in, the rate changes.
    const QByteArray misread = pc.Read(256);
    ASSERT_GE(misread.size(), 256);
    EXPECT_NE(misread.toHex(), sent.left(misread.size()).toHex());
    ASSERT_TRUE(SetPcSpeed(B115200));
    const QByteArray tail = sent.right(4096);
    QByteArray read = misread;
    while (!read.endsWith(tail)) {
        const QByteArray more = pc.Read(1);
        if (more.isEmpty()) break;
        read += more;
    }
    EXPECT_TRUE(read.endsWith(tail)) << read.size() << " bytes read of " << sent.size();
    EXPECT_TRUE(sim.Terminate()) << sim.Stderr().toStdString();
}

}  // namespace
