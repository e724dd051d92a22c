// Tests for pixlane-devsim's pure logic: options, patterns, fitting, pacing, progress texts and
// what a UART at another rate reads.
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
}  // namespace
