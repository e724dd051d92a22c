// Tests for the live view's incremental decoding, its pixel probe and the row-width guess.
#include <gtest/gtest.h>

#include <QByteArray>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "frames/FrameCodec.h"
#include "frames/LiveFrame.h"

namespace {

QByteArray RandomBytes(int nSize, unsigned nSeed) {
    std::mt19937 rng(nSeed);
    QByteArray bytes(nSize, Qt::Uninitialized);
    for (int i = 0; i < nSize; ++i) bytes[i] = static_cast<char>(rng() & 0xFF);
    return bytes;
}

// What 保存 makes of raw: the whole buffer decoded at once into a dark picture, as the live
// view's B, G, R, 255.
cv::Mat SaveDecode(const QByteArray& raw, int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3, CLiveFrame::kDark);
    DecodeFrame565(raw, 0, image);
    cv::Mat bgra;
    cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

QByteArray Swapped(QByteArray raw) {
    for (int i = 0; i + 1 < raw.size(); i += 2) {
        const char c = raw[i];
        raw[i] = raw[i + 1];
        raw[i + 1] = c;
    }
    return raw;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// However the bytes are split, the picture equals 保存's decode of what arrived so far: rows
// decoded once stay, a partly received row is finished later, a lone byte waits for its partner.
TEST(LiveFrame, GrowingBufferDecodesAsSaveDoes) {
    // Odd widths catch row arithmetic done in pixels instead of bytes; the wider ones are
    // decoded in several pieces of rows, the widest a row at a time.
    for (const auto& [kW, kH] : {std::pair{37, 11}, {1000, 40}, {17'000, 3}}) {
        const int nFrame = 2 * kW * kH;
        const QByteArray all = RandomBytes(nFrame + 9, 3);
        const std::vector<int> splits[] = {
            {1, 2, 3, 2 * kW + 1, 2 * kW + 2, nFrame / 3, nFrame / 2 + 1, nFrame, all.size()},
            {2 * kW, 4 * kW, 4 * kW + 1, all.size()},  // whole rows, then one byte
            {all.size()},                              // everything at once
        };
        for (const std::vector<int>& split : splits) {
            CLiveFrame frame;
            QByteArray raw;
            for (const int nSize : split) {
                raw = all.left(nSize);
                SCOPED_TRACE(std::to_string(kW) + " wide, " + std::to_string(nSize) + " bytes");
                frame.Update(raw, kW, kH);
                EXPECT_EQ(frame.Pixels(), std::min<int64_t>(nSize / 2, int64_t{kW} * kH));
                EXPECT_TRUE(Same(frame.Image(), SaveDecode(raw, kW, kH)));
                EXPECT_TRUE(
                    Same(frame.LowFirst(), SaveDecode(Swapped(raw.left(nSize & ~1)), kW, kH)));
                cv::Mat grey(kH, kW, CV_8UC4, CLiveFrame::kDark);
                for (int i = 0; i < std::min(nSize, kW * kH); ++i) {
                    const auto n = static_cast<uint8_t>(raw[i]);
                    grey.at<cv::Vec4b>(i / kW, i % kW) = cv::Vec4b(n, n, n, 255);
                }
                EXPECT_TRUE(Same(frame.Grey(), grey));
            }
            // Nothing new, nothing to do.
            EXPECT_FALSE(frame.Update(raw, kW, kH));
        }
    }
}

// A save empties the buffer and the next frame starts: the view starts over, also when the
// new buffer is already longer than the old one was at the last look.
TEST(LiveFrame, StartsOverForANewBufferOrSize) {
    constexpr int kW = 16;
    constexpr int kH = 8;
    const QByteArray first = RandomBytes(2 * kW * kH, 1);
    const QByteArray second = RandomBytes(2 * kW * kH, 2);
    struct Step {
        QByteArray raw;
        int nW, nH;
    };
    const Step steps[] = {
        {first.left(100), kW, kH},
        {QByteArray(), kW, kH},     // emptied by 保存
        {second.left(40), kW, kH},  // shorter than before
        {second.left(60), kW, kH},
        {first.left(200), kW, kH},  // replaced in between looks by a longer buffer
        {first.left(200), 10, kH},  // the width field changed
        {first, kW, 4},             // the height field changed
    };
    CLiveFrame frame;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.raw.size());
        frame.Update(step.raw, step.nW, step.nH);
        EXPECT_TRUE(Same(frame.Image(), SaveDecode(step.raw, step.nW, step.nH)));
    }
}

TEST(LiveFrame, InvalidSizesShowNothing) {
    CLiveFrame frame;
    for (const auto& [nW, nH] : {std::pair{0, 120}, {160, -1}, {1 << 14, 1 << 14}}) {
        frame.Update(RandomBytes(64, 4), nW, nH);
        EXPECT_TRUE(frame.Image().empty());
        EXPECT_TRUE(frame.Grey().empty());
    }
    frame.Update(RandomBytes(64, 4), 4, 4);
    EXPECT_FALSE(frame.Image().empty());
}

TEST(LiveFrame, PixelText) {
    // Pixel (1, 0) is F8 1F (blue and red full), pixel (0, 1) 07 E0 (green full); a lone byte
    // after them.
    const QByteArray raw = QByteArray::fromHex("0000F81F07E0FFFFAB");
    struct Case {
        int nX, nY;
        const char* pszText;
    };
    const Case cases[] = {
        {0, 0, "x 0, y 0: 字节 00 00 → R 0, G 0, B 0"},
        {1, 0, "x 1, y 0: 字节 F8 1F → R 248, G 0, B 248"},
        {0, 1, "x 0, y 1: 字节 07 E0 → R 0, G 252, B 0"},
        {1, 1, "x 1, y 1: 字节 FF FF → R 248, G 252, B 248"},
        {0, 2, "x 0, y 2: 字节 AB ??, 第二个字节还没有收到"},
        {1, 2, "x 1, y 2: 还没有收到 (第 11 字节起)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PixelText(raw, 2, c.nX, c.nY), QString::fromUtf8(c.pszText));
    // Far into a frame the offset is grouped as the view's other counts are.
    EXPECT_EQ(PixelText(raw, 160, 0, 120),
              QStringLiteral("x 0, y 120: 还没有收到 (第 38,401 字节起)"));
}

// Rows of a smooth picture sent at one width and looked at with another.
QByteArray Picture(int nWidth, int nHeight) {
    QByteArray raw;
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            uint8_t aPixel[2];
            EncodePixel565(static_cast<uint8_t>(x * 255 / nWidth), static_cast<uint8_t>(y * 2),
                           static_cast<uint8_t>((x * 7) % 256), aPixel);
            raw.append(reinterpret_cast<const char*>(aPixel), 2);
        }
    }
    return raw;
}

TEST(LiveFrame, BetterRowWidth) {
    const QByteArray sent320 = Picture(320, 40);
    EXPECT_EQ(BetterRowWidth(sent320, 160), 320);
    EXPECT_EQ(BetterRowWidth(sent320, 333), 320);
    EXPECT_EQ(BetterRowWidth(sent320, 320), std::nullopt);
    EXPECT_EQ(BetterRowWidth(Picture(160, 30), 160), std::nullopt);
    // Noise is alike at no width; too little data tells nothing.
    EXPECT_EQ(BetterRowWidth(RandomBytes(40'000, 5), 160), std::nullopt);
    EXPECT_EQ(BetterRowWidth(sent320.left(500), 160), std::nullopt);
    EXPECT_EQ(BetterRowWidth(QByteArray(), 160), std::nullopt);
}

}  // namespace
