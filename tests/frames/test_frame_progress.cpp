// Tests for the frame progress arithmetic and the tooltip texts of 保存, 发送 and the size fields.
#include <gtest/gtest.h>

#include "frames/FrameProgress.h"

namespace {

// Pins down the numbers and the exact wording behind the progress display of a serial frame tool.
// Each group walks a table of inputs beside their expected results, so a new case is a new row.
// The receive side goes from byte counts to a fill and a warning flag, and the same progress value
// then feeds the tooltip text; the send side derives both from total and pending bytes. The rate
// meter is the one stateful piece: it is fed looks in rising time order and asked for the rate at
// the time of the latest look.
TEST(FrameProgress, GroupedNumber) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1'000, "1,000"},
        {38'400, "38,400"},
        {38'402, "38,402"},
        {3'000'000, "3,000,000"},
        {-1'234, "-1,234"},
    };
    for (const auto& [n, pszText] : cases)
        EXPECT_EQ(GroupedNumber(n), QString::fromLatin1(pszText));
}

// nSinceLastMs is -1 while no byte has arrived, and nFrameBytes is 0 when width and height give no
// valid frame. dFill stays within 0 to 1, however many frames came in.
struct FillCase {
    int64_t nBytes;
    int64_t nFrameBytes;
    int64_t nSinceLastMs;
    double dFill;
    bool bWarns;
};

TEST(FrameProgress, ReceiveFillAndWarning) {
    // Two separate rules raise the warning: more than one frame, at any time, or an odd count once
    // the line has been quiet for kQuietMs. The rows at kQuietMs - 1 and kQuietMs fix that limit
    // as inclusive.
    const FillCase cases[] = {
        {0, 38'400, -1, 0, false},
        {19'200, 38'400, 0, 0.5, false},
        {38'400, 38'400, 5'000, 1, false},              // exactly one frame: full, no warning
        {38'401, 38'400, 0, 1, true},                   // past one frame warns at once
        {76'800, 38'400, 5'000, 1, true},               // two frames: still full, still warns
        {20'001, 38'400, 0, 20'001 / 38'400.0, false},  // odd while bytes still arrive
        {20'001, 38'400, kQuietMs - 1, 20'001 / 38'400.0, false},
        {20'001, 38'400, kQuietMs, 20'001 / 38'400.0, true},  // odd on a quiet line
        {1, 38'400, 10'000, 1 / 38'400.0, true},
        {500, 0, 10'000, 0, false},  // no valid frame size: nothing to measure against
        {501, 0, 10'000, 0, false},
    };
    for (const FillCase& c : cases) {
        // Names the row in a failure message, since the checks below share their source lines
        // across the whole table.
        SCOPED_TRACE(std::to_string(c.nBytes) + " of " + std::to_string(c.nFrameBytes) +
                     ", quiet " + std::to_string(c.nSinceLastMs));
        const CReceiveProgress progress{c.nBytes, c.nFrameBytes, c.nSinceLastMs};
        EXPECT_DOUBLE_EQ(progress.Fill(), c.dFill);
        EXPECT_EQ(progress.Warns(), c.bWarns);
    }
}

TEST(FrameProgress, RateOverTheLastSecond) {
    // Add takes a time in milliseconds and the running total of bytes, not the bytes since the
    // last look.
    CRateMeter rate;
    // With no look recorded yet the rate is 0.
    EXPECT_EQ(rate.BytesPerSecond(0), 0);
    rate.Add(0, 0);
    // The 5,000 bytes of this half second are reported as they are, not scaled up to 10,000 per
    // second.
    rate.Add(500, 5'000);
    // Younger than a second: counted from its first look.
    EXPECT_EQ(rate.BytesPerSecond(500), 5'000);
    rate.Add(1'000, 11'520);
    EXPECT_EQ(rate.BytesPerSecond(1'000), 11'520);
    rate.Add(2'000, 23'040);
    // The window starts at the look of 1,000 ms: 23,040 - 11,520 = 11,520.
    EXPECT_EQ(rate.BytesPerSecond(2'000), 11'520);
    // The line went quiet: nothing in the last second.
    rate.Add(3'500, 23'040);
    // The window starts at 2,500 ms, between two looks. The total was already 23,040 at 2,000 ms,
    // so the difference is 0.
    EXPECT_EQ(rate.BytesPerSecond(3'500), 0);
    // Many looks within the window: only the window's start counts.
    for (int i = 1; i <= 100; ++i) rate.Add(3'500 + 10 * i, 23'040 + 100 * i);
    // The last look holds 33,040 and the one at 3,500 ms holds 23,040, which leaves 10,000.
    EXPECT_EQ(rate.BytesPerSecond(4'500), 10'000);
}

// Checks fragments instead of the whole tip: those in contains must appear, and those in lacks
// must not, which catches a line shown in the wrong state.
struct TipCase {
    const char* pszName;
    CReceiveProgress progress;
    std::optional<int32_t> nWidth;
    std::optional<int32_t> nHeight;
    double dRate;
    std::vector<const char*> contains;
    std::vector<const char*> lacks;
};

TEST(FrameProgress, ReceiveTip) {
    // 38,402 bytes split into 1 × 38,400 + 2, and 250 ms reads as 0.3 seconds. Two rows share a
    // frame size of 0 but differ in cause: a missing width asks for whole numbers, while a height
    // of 0 is named as an invalid size.
    const TipCase cases[] = {
        {"one frame and two bytes",
         {38'402, 38'400, 250},
         160,
         120,
         11'520,
         {"已收到 38,402 字节 = 1 帧 + 2 字节 (每帧 160 × 120 × 2 = 38,400 字节)",
          "最近 1 秒: 11,520 字节/秒", "最后一个字节在 0.3 秒前收到。", "多于一帧",
          "其后的 2 字节随缓冲区丢弃", "保存 从第一个字节起"},
         {"本帧已收到", "奇数"}},
        {"half a frame, still arriving",
         {19'201, 38'400, 20},
         160,
         120,
         11'520,
         {"已收到 19,201 字节 = 0 帧 + 19,201 字节", "本帧已收到 50%。"},
         {"注意"}},
        {"an odd count on a quiet line",
         {19'201, 38'400, 2'000},
         160,
         120,
         0,
         {"本帧已收到 50%。", "最近 1 秒: 0 字节/秒", "最后一个字节在 2.0 秒前收到。",
          "字节数为奇数: 有一个字节丢失或多余", "保存 从第一个字节起每两字节解码一个像素"},
         {"多于一帧"}},
        {"exactly one frame",
         {38'400, 38'400, 2'000},
         160,
         120,
         0,
         {"= 1 帧 + 0 字节"},
         {"注意", "本帧已收到"}},
        {"nothing yet",
         {0, 38'400, -1},
         160,
         120,
         0,
         {"还没有收到数据 (每帧 160 × 120 × 2 = 38,400 字节)。"},
         {"最近 1 秒", "最后一个字节"}},
        {"a width that is no number",
         {1'000, 0, 100},
         std::nullopt,
         120,
         0,
         {"已收到 1,000 字节。", "宽和高须为整数, 无法按帧计算。"},
         {"帧 +", "注意"}},
        {"a zero height", {1'001, 0, 5'000}, 160, 0, 0, {"帧尺寸 160 × 0 无效"}, {"注意"}},
    };
    for (const TipCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const QString strTip = ReceiveTip(c.progress, c.nWidth, c.nHeight, c.dRate);
        for (const char* psz : c.contains)
            EXPECT_TRUE(strTip.contains(QString::fromUtf8(psz))) << "missing \"" << psz << "\" in\n"
                                                                 << strTip.toStdString();
        for (const char* psz : c.lacks)
            EXPECT_FALSE(strTip.contains(QString::fromUtf8(psz)))
                << "unexpected \"" << psz << "\" in\n"
                << strTip.toStdString();
    }
}

TEST(FrameProgress, SendFillAndTip) {
    // nPending is what still waits to go out, nPendingMs the estimated time for it, and nDropped
    // the bytes thrown away. dFill depends on the first two fields alone.
    struct Case {
        int64_t nTotal, nPending, nPendingMs, nDropped;
        double dFill;
        const char* pszTip;
    };
    // Percentages round down and times round up: 19,199 of 19,200 is 99%, 834 ms reads as 0.9
    // seconds and 1 ms as 0.1. With nothing pending the fill returns to 0, and nDropped picks
    // between the finished and the incomplete text: 19,200 - 7,000 = 12,200 handed over.
    const Case cases[] = {
        {0, 0, 0, 0, 0, ""},
        {19'200, 19'200, 1'667, 0, 0,
         "已发出 0 / 19,200 字节 (0%)\n剩余 19,200 字节, 按 115200,n,8,1 还需约 1.7 秒。"},
        {19'200, 9'600, 834, 0, 0.5,
         "已发出 9,600 / 19,200 字节 (50%)\n剩余 9,600 字节, 按 115200,n,8,1 还需约 0.9 秒。"},
        {19'200, 1, 1, 0, 19'199 / 19'200.0,
         "已发出 19,199 / 19,200 字节 (99%)\n剩余 1 字节, 按 115200,n,8,1 还需约 0.1 秒。"},
        {19'200, 0, 0, 0, 0, "上一次发送的 19,200 字节已全部发出。"},
        // A fault or a closing port that gave up: never "all sent".
        {19'200, 0, 0, 7'000, 0,
         "上一次发送没有完成: 19,200 字节中只有 12,200 字节交给了系统发出, 其余 7,000 字节在串口"
         "出错或放弃发送时被丢弃。设备收到的帧不完整。"},
        {19'200, 0, 0, 19'200, 0,
         "上一次发送没有完成: 19,200 字节中只有 0 字节交给了系统发出, 其余 19,200 字节在串口"
         "出错或放弃发送时被丢弃。设备收到的帧不完整。"},
        // More pending than the send's total (an earlier send still draining): no overshoot.
        {100, 150, 20, 0, 0,
         "已发出 0 / 100 字节 (0%)\n剩余 100 字节, 按 115200,n,8,1 还需约 0.1 秒。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nTotal) + "/" + std::to_string(c.nPending) + "/" +
                     std::to_string(c.nDropped));
        EXPECT_DOUBLE_EQ(SendFill(c.nTotal, c.nPending), c.dFill);
        EXPECT_EQ(
            SendTip(c.nTotal, c.nPending, c.nPendingMs, QStringLiteral("115200,n,8,1"), c.nDropped),
            QString::fromUtf8(c.pszTip));
    }
}

TEST(FrameProgress, FrameSizeTip) {
    struct Case {
        std::optional<int32_t> nWidth, nHeight;
        const char* pszSettings;
        const char* pszTip;
    };
    // Time is bytes × bits per byte / baud, rounded up. 38,400 × 10 / 115,200 = 3.33 gives 3.4
    // seconds; 614,400 × 10.5 / 9,600 = 672 gives 11 minutes 12 seconds. The parity bit is listed
    // only when the settings have one.
    const Case cases[] = {
        {160, 120, "115200,n,8,1",
         "一帧 160 × 120 像素:\n接收 160 × 120 × 2 = 38,400 字节, 约 3.4 秒\n"
         "发送 160 × 120 = 19,200 字节, 约 1.7 秒\n"
         "按设置 115200,n,8,1: 每字节在线上占 10 位 (起始位 1 + 数据位 8 + 停止位 1)"},
        {640, 480, "9600,e,7,1.5",
         "一帧 640 × 480 像素:\n接收 640 × 480 × 2 = 614,400 字节, 约 11 分 12 秒\n"
         "发送 640 × 480 = 307,200 字节, 约 5 分 36 秒\n"
         "按设置 9600,e,7,1.5: 每字节在线上占 10.5 位 (起始位 1 + 数据位 7 + 校验位 1 + 停止位 "
         "1.5)"},
        {1, 1, "300,n,8,2",
         "一帧 1 × 1 像素:\n接收 1 × 1 × 2 = 2 字节, 约 0.1 秒\n发送 1 × 1 = 1 字节, 约 0.1 秒\n"
         "按设置 300,n,8,2: 每字节在线上占 11 位 (起始位 1 + 数据位 8 + 停止位 2)"},
        {std::nullopt, 120, "115200,n,8,1", "宽和高须为整数。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameSizeTip(c.nWidth, c.nHeight, QString::fromLatin1(c.pszSettings)),
                  QString::fromUtf8(c.pszTip));
    }
    // A size the decoder refuses says why; unreadable settings leave the times out.
    EXPECT_TRUE(
        FrameSizeTip(0, 120, QStringLiteral("115200,n,8,1")).contains(QStringLiteral("无效")));
    // The settings text cannot be parsed, yet the byte counts need only width and height and must
    // still appear. The line break right after the count below shows that no time follows it.
    const QString strNoTimes = FrameSizeTip(160, 120, QStringLiteral("fast"));
    EXPECT_TRUE(strNoTimes.contains(QStringLiteral("接收 160 × 120 × 2 = 38,400 字节\n")))
        << strNoTimes.toStdString();
    EXPECT_TRUE(strNoTimes.contains(QStringLiteral("无法估算时间"))) << strNoTimes.toStdString();
    // This word precedes each time estimate, so its absence covers the whole tip.
    EXPECT_FALSE(strNoTimes.contains(QStringLiteral("约")));
}

}  // namespace
