// Tests for pixlane-devsim: its pure logic directly, then the real program on a pseudo-terminal.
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

namespace {

// ---------------------------------------------------------------------------------------------
// Options

bool SameOptions(const CDevSimOptions& a, const CDevSimOptions& b) {
    return a.m_nPort == b.m_nPort && a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight &&
           a.m_strImage == b.m_strImage && a.m_fit == b.m_fit && a.m_pattern == b.m_pattern &&
           a.m_mode == b.m_mode && a.m_dEverySeconds == b.m_dEverySeconds &&
           a.m_bExitAfterSend == b.m_bExitAfterSend && a.m_nBaud == b.m_nBaud &&
           a.m_bFast == b.m_bFast && a.m_strOutDir == b.m_strOutDir &&
           a.m_nDropByte == b.m_nDropByte && a.m_bSaveRaw == b.m_bSaveRaw &&
           a.m_strReplay == b.m_strReplay && a.m_dSpeed == b.m_dSpeed;
}

struct CValidCase {
    QStringList m_args;
    bool m_bStdinIsTty;
    std::function<void(CDevSimOptions&)> m_fnExpect;  // applied to the defaults
};

TEST(DevSimOptionsTest, AcceptsValidCommandLines) {
    const CValidCase kCases[] = {
        {{}, true, [](CDevSimOptions& o) { o.m_mode = ESendMode::OnEnter; }},
        {{}, false, [](CDevSimOptions& o) { o.m_mode = ESendMode::Once; }},
        {{"--once"}, true, [](CDevSimOptions& o) { o.m_mode = ESendMode::Once; }},
        {{"--on-enter"}, false, [](CDevSimOptions& o) { o.m_mode = ESendMode::OnEnter; }},
        {{"--every", "2.5"},
         true,
         [](CDevSimOptions& o) {
             o.m_mode = ESendMode::Every;
             o.m_dEverySeconds = 2.5;
         }},
        {{"--replay", "board", "--speed", "2.5"},
         false,
         [](CDevSimOptions& o) {
             o.m_mode = ESendMode::Once;
             o.m_strReplay = "board";
             o.m_dSpeed = 2.5;
         }},
        {{"--exit-after-send"},
         false,
         [](CDevSimOptions& o) {
             o.m_mode = ESendMode::Once;
             o.m_bExitAfterSend = true;
         }},
        {{"--port", "3", "--width", "8192", "--height", "1", "--once"},
         true,
         [](CDevSimOptions& o) {
             o.m_nPort = 3;
             o.m_nWidth = 8192;
             o.m_nHeight = 1;
             o.m_mode = ESendMode::Once;
         }},
        {{"--port=255", "--baud", "9600"},
         false,
         [](CDevSimOptions& o) {
             o.m_nPort = 255;
             o.m_nBaud = 9600;
         }},
        {{"--fast", "--pattern", "gradient", "--out-dir", "frames"},
         false,
         [](CDevSimOptions& o) {
             o.m_bFast = true;
             o.m_pattern = EPattern::Gradient;
             o.m_strOutDir = "frames";
         }},
        {{"--pattern", "bars"}, false, [](CDevSimOptions& o) { o.m_pattern = EPattern::Bars; }},
        {{"--image", "a b.png", "--fit", "crop"},
         false,
         [](CDevSimOptions& o) {
             o.m_strImage = "a b.png";
             o.m_fit = EFit::Crop;
         }},
        {{"--image", "x.jpg", "--fit", "resize"},
         false,
         [](CDevSimOptions& o) { o.m_strImage = "x.jpg"; }},
        {{"--drop-byte", "57600", "--raw"},
         false,
         [](CDevSimOptions& o) {
             o.m_nDropByte = 57600;
             o.m_bSaveRaw = true;
         }},
        {{"--drop-byte", "0"}, false, [](CDevSimOptions& o) { o.m_nDropByte = 0; }},
    };
    for (const CValidCase& c : kCases) {
        const std::string strArgs = c.m_args.join(' ').toStdString();
        CDevSimOptions expected;
        c.m_fnExpect(expected);
        CDevSimOptions options;
        options.m_nPort = -1;  // must be overwritten
        QString strError;
        ASSERT_EQ(ParseDevSimArgs(c.m_args, c.m_bStdinIsTty, &options, &strError),
                  EParseResult::Run)
            << strArgs << ": " << strError.toStdString();
        EXPECT_TRUE(SameOptions(options, expected)) << strArgs;
    }
}

TEST(DevSimOptionsTest, DefaultsMatchTheAppsDefaultPortAndFrame) {
    CDevSimOptions options;
    QString strError;
    ASSERT_EQ(ParseDevSimArgs({}, false, &options, &strError), EParseResult::Run);
    EXPECT_EQ(options.m_nPort, 8);
    EXPECT_EQ(options.m_nWidth, 160);
    EXPECT_EQ(options.m_nHeight, 120);
    EXPECT_EQ(options.m_nBaud, 115200);
    EXPECT_FALSE(options.m_bFast);
}

// English words in a row, as a sentence has them: the texts are Chinese around the option
// names, values and file names they quote (--fit, crop, pixlane-cli presets, jpeg length=le32).
QString EnglishProse(const QString& strText) {
    static const QRegularExpression s_prose(
        QStringLiteral("(?<![\\w\\-./$=])[A-Za-z]{2,}(?: [A-Za-z]{2,})+(?![\\w\\-=.])"));
    return s_prose.match(strText).captured();
}

struct CErrorCase {
    QStringList m_args;
    const char* m_pszMentions;  // the error names what is wrong
};

TEST(DevSimOptionsTest, RefusesBadCommandLinesWithAReason) {
    const CErrorCase kCases[] = {
        {{"--width", "abc"}, "abc"},
        {{"--width", "0"}, "--width"},
        {{"--width", "8193"}, "8192"},
        {{"--height", "-1"}, "--height"},
        {{"--height", "1.5"}, "1.5"},
        {{"--port", "0"}, "--port"},
        {{"--port", "256"}, "255"},
        {{"--port", ""}, "--port"},
        {{"--baud", "10"}, "--baud"},
        {{"--baud", "fast"}, "fast"},
        {{"--every", "0"}, "--every"},
        {{"--every", "abc"}, "abc"},
        {{"--every", "nan"}, "nan"},
        {{"--every", "100000"}, "--every"},
        {{"--pattern", "stripes"}, "stripes"},
        {{"--image", "a.png", "--fit", "zoom"}, "zoom"},
        {{"--fit", "crop"}, "--image"},
        {{"--image", "a.png", "--pattern", "bars"}, "--pattern"},
        {{"--image", ""}, "--image"},
        {{"--once", "--every", "1"}, "--every"},
        {{"--once", "--on-enter"}, "--on-enter"},
        {{"--on-enter", "--exit-after-send"}, "--exit-after-send"},
        {{"--fast", "--baud", "9600"}, "--fast"},
        {{"--out-dir", ""}, "--out-dir"},
        {{"--drop-byte", "-1"}, "--drop-byte"},
        {{"--drop-byte", "x"}, "\"x\""},
        {{"--bogus"}, "bogus"},
        {{"--width"}, "width"},
        {{"stray"}, "stray"},
        {{"--replay", ""}, "--replay"},
        {{"--speed", "2"}, "--replay"},
        {{"--replay", "s", "--speed", "0"}, "--speed"},
        {{"--replay", "s", "--speed", "101"}, "--speed"},
        {{"--replay", "s", "--speed", "fast"}, "--speed"},
        {{"--replay", "s", "--fast", "--speed", "2"}, "--fast"},
    };
    for (const CErrorCase& c : kCases) {
        const std::string strArgs = c.m_args.join(' ').toStdString();
        CDevSimOptions options;
        QString strError;
        EXPECT_EQ(ParseDevSimArgs(c.m_args, true, &options, &strError), EParseResult::Error)
            << strArgs;
        EXPECT_TRUE(strError.contains(QLatin1String(c.m_pszMentions)))
            << strArgs << ": " << strError.toStdString();
        EXPECT_EQ(EnglishProse(strError).toStdString(), "")
            << strArgs << ": " << strError.toStdString();
    }
}

TEST(DevSimOptionsTest, HelpAndVersionWinAndHelpCoversEveryOption) {
    CDevSimOptions options;
    QString strError;
    EXPECT_EQ(ParseDevSimArgs({"--help"}, true, &options, &strError), EParseResult::Help);
    EXPECT_EQ(ParseDevSimArgs({"-h", "--width", "x"}, true, &options, &strError),
              EParseResult::Help);
    EXPECT_EQ(ParseDevSimArgs({"--version"}, true, &options, &strError), EParseResult::Version);

    const QString strHelp = DevSimHelpText();
    EXPECT_TRUE(strHelp.contains(QStringLiteral("快速上手"))) << strHelp.toStdString();
    for (const char* pszOption :
         {"--image FILE", "--fit", "--pattern", "--once", "--exit-after-send", "--every SECONDS",
          "--on-enter", "--baud RATE", "--fast", "--port N", "--width W", "--height H",
          "--out-dir DIR", "--help", "--version"}) {
        EXPECT_TRUE(strHelp.contains(QLatin1String(pszOption))) << pszOption;
    }
    for (const QString& strLine : strHelp.split('\n')) {
        EXPECT_LE(strLine.size(), 100) << strLine.toStdString();
        EXPECT_EQ(EnglishProse(strLine).toStdString(), "") << strLine.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Patterns and fitting

const cv::Vec3b kWhite{255, 255, 255}, kBlack{0, 0, 0};

TEST(DevSimPatternTest, EveryPatternFillsTheRequestedSize) {
    const cv::Size kSizes[] = {{1, 1}, {2, 3}, {7, 5}, {160, 120}, {640, 8}, {8, 640}};
    for (EPattern pattern : {EPattern::Bars, EPattern::Gradient, EPattern::Counter}) {
        for (const cv::Size& size : kSizes) {
            const cv::Mat image = MakePattern(pattern, size.width, size.height, 12345);
            EXPECT_EQ(image.type(), CV_8UC3);
            EXPECT_EQ(image.size(), size) << PatternName(pattern).toStdString();
        }
    }
    EXPECT_TRUE(MakePattern(EPattern::Bars, 0, 5, 1).empty());
}

TEST(DevSimPatternTest, BarsRunWhiteYellowCyanGreenMagentaRedBlueBlack) {
    const cv::Vec3b kExpected[] = {kWhite,        {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                   {255, 0, 255}, {0, 0, 255},   {255, 0, 0},   kBlack};
    const cv::Mat image = MakePattern(EPattern::Bars, 160, 120, 1);
    for (int nBar = 0; nBar < 8; ++nBar) {
        const int x = nBar * 20 + 10;
        for (int y : {0, 60, 119}) {
            EXPECT_EQ(image.at<cv::Vec3b>(y, x), kExpected[nBar]) << "bar " << nBar << " y " << y;
        }
    }
}

TEST(DevSimPatternTest, GradientRampsEachChannelAcrossTheWidth) {
    const int kWidth = 64, kHeight = 40;
    const cv::Mat image = MakePattern(EPattern::Gradient, kWidth, kHeight, 1);
    // Bands from the top: blue, green, red, grey (band, channels that rise).
    const std::vector<std::vector<int>> kRising = {{0}, {1}, {2}, {0, 1, 2}};
    for (int nBand = 0; nBand < 4; ++nBand) {
        const int y = nBand * kHeight / 4 + kHeight / 8;
        for (int c = 0; c < 3; ++c) {
            const bool bRises =
                std::find(kRising[nBand].begin(), kRising[nBand].end(), c) != kRising[nBand].end();
            EXPECT_EQ(image.at<cv::Vec3b>(y, 0)[c], 0) << nBand << "/" << c;
            EXPECT_EQ(image.at<cv::Vec3b>(y, kWidth - 1)[c], bRises ? 255 : 0) << nBand << "/" << c;
            for (int x = 1; x < kWidth; ++x) {
                EXPECT_GE(image.at<cv::Vec3b>(y, x)[c], image.at<cv::Vec3b>(y, x - 1)[c]);
            }
        }
    }
}

// Bounding box of the lit pixels in the counter's text area (the rows above the colour strip).
cv::Rect LitBox(const cv::Mat& image, int nTextHeight) {
    cv::Mat grey;
    cv::cvtColor(image.rowRange(0, nTextHeight), grey, cv::COLOR_BGR2GRAY);
    return cv::boundingRect(grey);
}

TEST(DevSimPatternTest, CounterDrawsTheFrameNumberLargeAndWhole) {
    const int kWidth = 160, kHeight = 120, kStrip = kHeight / 8;
    for (int nFrame : {1, 8, 42, 9999, 1234567}) {
        const cv::Mat image = MakePattern(EPattern::Counter, kWidth, kHeight, nFrame);
        const cv::Rect box = LitBox(image, kHeight - kStrip);
        // Large: the digits fill much of the width or the height, yet are not cut off.
        EXPECT_TRUE(box.width > kWidth * 6 / 10 || box.height > (kHeight - kStrip) / 2)
            << nFrame << ": " << box;
        EXPECT_GT(box.x, 0) << nFrame;
        EXPECT_LT(box.x + box.width, kWidth) << nFrame;
        EXPECT_GT(box.y, 0) << nFrame;
        EXPECT_LT(box.y + box.height, kHeight - kStrip) << nFrame;
        EXPECT_EQ(image.at<cv::Vec3b>(0, 0), kBlack);
        // The colour strip along the bottom shows channel mix-ups too.
        EXPECT_EQ(image.at<cv::Vec3b>(kHeight - 1, 5), kWhite);
        EXPECT_EQ(image.at<cv::Vec3b>(kHeight - 1, kWidth - 5), kBlack);
        EXPECT_EQ(image.at<cv::Vec3b>(kHeight - 1, 5 * kWidth / 8 + 5), cv::Vec3b(0, 0, 255));
    }
}

TEST(DevSimPatternTest, CounterChangesWithTheFrameAndOnlyWithIt) {
    const cv::Mat first = MakePattern(EPattern::Counter, 160, 120, 1);
    const cv::Mat again = MakePattern(EPattern::Counter, 160, 120, 1);
    const cv::Mat second = MakePattern(EPattern::Counter, 160, 120, 2);
    EXPECT_EQ(cv::norm(first, again, cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(cv::Mat(first != second).reshape(1)), 100);
    // The other patterns do not depend on the frame.
    EXPECT_EQ(cv::norm(MakePattern(EPattern::Bars, 32, 8, 1), MakePattern(EPattern::Bars, 32, 8, 2),
                       cv::NORM_INF),
              0);
}

// An image of three vertical (or horizontal) stripes: red, green, blue, the middle one twice
// as wide (tall) as each outer one.
cv::Mat ThreeStripes(int nLong, int nShort, bool bVertical) {
    cv::Mat image(bVertical ? nShort : nLong, bVertical ? nLong : nShort, CV_8UC3);
    for (int i = 0; i < nLong; ++i) {
        const cv::Scalar colour = i < nLong / 4       ? cv::Scalar(0, 0, 255)
                                  : i < 3 * nLong / 4 ? cv::Scalar(0, 255, 0)
                                                      : cv::Scalar(255, 0, 0);
        if (bVertical) {
            image.col(i).setTo(colour);
        } else {
            image.row(i).setTo(colour);
        }
    }
    return image;
}

struct CCropCase {
    cv::Mat m_image;
    cv::Size m_frame;
    int m_nBlend;  // edge pixels that resampling may blend with the cut-off stripes
};

TEST(DevSimFitTest, CropKeepsTheCentreAndCutsTheOverflow) {
    const cv::Vec3b kGreen{0, 255, 0};
    const CCropCase kCases[] = {
        {ThreeStripes(64, 32, true), {32, 32}, 0},    // wide into square: same scale
        {ThreeStripes(64, 32, true), {16, 16}, 0},    // and shrunk
        {ThreeStripes(64, 32, false), {32, 32}, 0},   // tall into square
        {ThreeStripes(40, 20, true), {100, 100}, 3},  // enlarged five times
    };
    for (const CCropCase& c : kCases) {
        const cv::Mat fitted = FitToFrame(c.m_image, c.m_frame.width, c.m_frame.height, EFit::Crop);
        ASSERT_EQ(fitted.size(), c.m_frame);
        ASSERT_EQ(fitted.type(), CV_8UC3);
        // Only the green middle is left.
        const cv::Rect inner(c.m_nBlend, c.m_nBlend, c.m_frame.width - 2 * c.m_nBlend,
                             c.m_frame.height - 2 * c.m_nBlend);
        EXPECT_EQ(cv::norm(fitted(inner), cv::Mat(inner.size(), CV_8UC3, cv::Scalar(kGreen)),
                           cv::NORM_INF),
                  0)
            << c.m_image.size() << " -> " << c.m_frame;
    }
}

TEST(DevSimFitTest, ResizeStretchesTheWholeImage) {
    const cv::Mat image = ThreeStripes(64, 32, true);
    const cv::Mat fitted = FitToFrame(image, 16, 48, EFit::Resize);
    ASSERT_EQ(fitted.size(), cv::Size(16, 48));
    EXPECT_EQ(fitted.at<cv::Vec3b>(24, 0), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(fitted.at<cv::Vec3b>(24, 8), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(fitted.at<cv::Vec3b>(24, 15), cv::Vec3b(255, 0, 0));
    EXPECT_TRUE(FitToFrame(cv::Mat(), 16, 16, EFit::Resize).empty());
}

// ---------------------------------------------------------------------------------------------
// Pacing, progress and framing

TEST(DevSimPacingTest, BudgetCountsTenBitsPerByte) {
    struct CCase {
        int m_nBaud;
        int64_t m_nElapsedMs;
        int64_t m_nBytes;
    };
    const CCase kCases[] = {
        {115200, 1000, 11520},
        {115200, 20, 230},
        {9600, 500, 480},
        {300, 100, 3},
        {115200, 0, 0},
        {115200, -5, 0},
        {4000000, 86400000, int64_t{400000} * 86400},  // a day at the top rate: no overflow
    };
    for (const CCase& c : kCases) {
        EXPECT_EQ(PacedByteBudget(c.m_nBaud, c.m_nElapsedMs), c.m_nBytes)
            << c.m_nBaud << " baud, " << c.m_nElapsedMs << " ms";
    }
    EXPECT_NEAR(LineSeconds(38400, 115200), 3.333, 0.001);
    EXPECT_NEAR(LineSeconds(19200, 9600), 20.0, 1e-9);
}

TEST(DevSimProgressTest, TextsNameFrameAndByteCounts) {
    EXPECT_EQ(SendProgressText(3, 12800, 38400), QStringLiteral("第 3 帧: 12800/38400 字节"));
    EXPECT_EQ(ReceiveProgressText(2, 100, 19200),
              QStringLiteral("正在接收第 2 帧: 100/19200 字节"));
    EXPECT_EQ(ReceiveFileName(1), "recv-0001.png");
    EXPECT_EQ(ReceiveFileName(12345), "recv-12345.png");
    EXPECT_EQ(ReceiveFileName(2, ".raw"), "recv-0002.raw");
}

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
TEST(UartRead, CharactersAtThePcsRate) {
    struct CCase {
        const char* m_pszWhat;
        QByteArray m_sent;
        int m_nDeviceBaud;
        int m_nPcBaud;
        QByteArray m_read;
    };
    const CCase cases[] = {
        {"same rate: the bytes", QByteArray("hello\x00\xFF", 7), 115200, 115200,
         QByteArray("hello\x00\xFF", 7)},
        // Every sample falls in the start bit and the stop bit is missed: framing errors.
        {"PC 16 times faster: a zero for each start", QByteArray("\xFF\xFF\xFF", 3), 9600, 153600,
         QByteArray(3, '\0')},
        // Samples at device bits 1, 3, ... 19: the zero byte's last bits and its stop bit, then
        // the next start bit's neighbours.
        {"PC 2 times slower", QByteArray("\x00\xFF", 2), 230400, 115200, QByteArray("\xF8", 1)},
        {"nothing sent", QByteArray(), 9600, 115200, QByteArray()},
    };
    for (const CCase& test : cases) {
        EXPECT_EQ(UartRead(test.m_sent, test.m_nDeviceBaud, test.m_nPcBaud).toHex(),
                  test.m_read.toHex())
            << test.m_pszWhat;
    }
}

// The simulator as a UART at --baud: a PC that set another rate on the port reads what its UART
// makes of the device's bits; at the same rate it reads the bytes.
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
