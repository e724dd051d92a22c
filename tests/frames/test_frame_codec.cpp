// Tests for the 5-6-5 frame decoder, its inverse and the outgoing halved-channel frame.
#include <gtest/gtest.h>

#include <QByteArray>
#include <climits>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "frames/FrameCodec.h"

namespace {

// Checks the conversions between three-channel OpenCV images and two byte formats: 5-6-5 bits in
// two bytes per pixel, and one byte per pixel holding half of channel 0. Where the decoder is fed
// random bytes, a slow reference reads the same bytes and both the return values and the images
// are compared. Destination images start out filled with the sentinel colour, so a pixel that
// should have been left alone shows up when it is written. The encoders are checked with fixed
// bytes and with round trips through the matching decoder, after clearing the bits the format
// drops.
const cv::Vec3b kSentinel(1, 2, 3);  // No 5-6-5 pixel decodes to this (low bits set).

// The array can start uninitialised because the loop writes each byte. mt19937 gives the same
// sequence for the same seed, so a failing case fails again with the same bytes.
QByteArray RandomBytes(int nSize, unsigned nSeed) {
    std::mt19937 rng(nSeed);
    QByteArray bytes(nSize, Qt::Uninitialized);
    for (int i = 0; i < nSize; ++i) {
        bytes[i] = static_cast<char>(rng() & 0xFF);
    }
    return bytes;
}

// The decoder as the device protocol reads: one pixel at a time, bit by bit.
int32_t ReferenceDecode(const QByteArray& raw, int32_t nEnd, cv::Mat& image) {
    int32_t nPos = 0;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            // A pixel needs two whole bytes, so a lone last byte is never read: with 20001 bytes
            // the reading stops at 20000 and returns that.
            if (nPos + 1 >= raw.size()) {
                return nPos;
            }
            const auto b0 = static_cast<uint8_t>(raw[nPos]);
            const auto b1 = static_cast<uint8_t>(raw[nPos + 1]);
            cv::Vec3b& px = image.at<cv::Vec3b>(y, x);
            // Traced for the bytes 0x12 0x34: 0x12 & 0xF8 = 0x10, then (2 << 5) | (0x20 >> 3) =
            // 0x44, then 0x14 << 3 = 0xA0.
            px[0] = b0 & 0xF8;
            px[1] = static_cast<uint8_t>(((b0 & 7) << 5) | ((b1 & 0xE0) >> 3));
            px[2] = static_cast<uint8_t>((b1 & 0x1F) << 3);
            nPos += 2;
            // The end is compared for equality, and only after a step of two. A zero, negative or
            // odd nEnd therefore never matches, and the image is filled as far as the bytes reach.
            if (nPos == nEnd) {
                return nPos;
            }
        }
    }
    return nPos;
}

// countNonZero takes single-channel input only, so reshape(1) splits each pixel into its three
// values. The result counts differing values, up to three for one pixel; zero still means that the
// images are equal.
int CountDifferentPixels(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    return cv::countNonZero(diff.reshape(1));
}

// ---- CheckFrameSize ----

struct SizeCase {
    int32_t nWidth;
    int32_t nHeight;
    bool bValid;
};

class CheckFrameSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CheckFrameSizeTest, AcceptsOnlyPositiveSizesWithinLimit) {
    const SizeCase& c = GetParam();
    // An empty message means the size is accepted; a refusal has to name both the width and the
    // height.
    const QString strMessage = CheckFrameSize(c.nWidth, c.nHeight);
    if (c.bValid) {
        EXPECT_TRUE(strMessage.isEmpty()) << strMessage.toStdString();
    } else {
        ASSERT_FALSE(strMessage.isEmpty());
        EXPECT_TRUE(strMessage.contains(QString::number(c.nWidth))) << strMessage.toStdString();
        EXPECT_TRUE(strMessage.contains(QString::number(c.nHeight))) << strMessage.toStdString();
    }
}

// The cases pin the limit at 67108864 pixels, which is 8192 * 8192. A size of 67108864 x 1 passes,
// while 67108865 x 1 and 8192 x 8193 (67117056 pixels) do not.
INSTANTIATE_TEST_SUITE_P(Sizes, CheckFrameSizeTest,
                         ::testing::Values(SizeCase{1, 1, true}, SizeCase{160, 120, true},
                                           SizeCase{8192, 8192, true}, SizeCase{67108864, 1, true},
                                           SizeCase{1, 67108864, true}, SizeCase{8192, 8193, false},
                                           SizeCase{67108865, 1, false}, SizeCase{0, 120, false},
                                           SizeCase{160, 0, false}, SizeCase{-1, 120, false},
                                           SizeCase{-5, -7, false},
                                           // Would overflow a 32-bit product.
                                           SizeCase{65536, 65536, false},
                                           SizeCase{INT_MAX, INT_MAX, false},
                                           SizeCase{INT_MIN, 2, false}));

// ---- DecodeFrame565 ----

struct PixelCase {
    uint8_t b0;
    uint8_t b1;
    cv::Vec3b expected;
};

class DecodePixelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(DecodePixelTest, KnownBytePairs) {
    const PixelCase& c = GetParam();
    QByteArray raw;
    raw.append(static_cast<char>(c.b0)).append(static_cast<char>(c.b1));
    cv::Mat image(1, 1, CV_8UC3, cv::Scalar(kSentinel));
    EXPECT_EQ(DecodeFrame565(raw, 2, image), 2);
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), c.expected);
}

// In 0x07 0xE0 the six bits of channel 1 are set, three in each byte, so this pair tests how the
// halves are joined. A full field decodes to 0xF8 or 0xFC and not to 0xFF, because the low bits
// stay zero.
INSTANTIATE_TEST_SUITE_P(Pairs, DecodePixelTest,
                         ::testing::Values(PixelCase{0xF8, 0x1F, {0xF8, 0x00, 0xF8}},
                                           PixelCase{0x07, 0xE0, {0x00, 0xFC, 0x00}},
                                           PixelCase{0xFF, 0xFF, {0xF8, 0xFC, 0xF8}},
                                           PixelCase{0x00, 0x00, {0x00, 0x00, 0x00}},
                                           PixelCase{0xF8, 0x00, {0xF8, 0x00, 0x00}},
                                           PixelCase{0x00, 0x1F, {0x00, 0x00, 0xF8}},
                                           PixelCase{0x12, 0x34, {0x10, 0x44, 0xA0}}));

struct DecodeCase {
    const char* pszName;
    int nWidth;
    int nHeight;
    // Bytes offered to the decoder, which may be fewer or more than the nWidth * nHeight * 2 of
    // one frame.
    int nRawSize;
    // Byte position to stop at. It has an effect only when it is positive, even and within both
    // the frame and the data.
    int32_t nEnd;
    // Bytes used, which the reference and the decoder must both return.
    int32_t nExpectedReturn;
};

// gtest finds this overload through the argument's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* pOs) {
    *pOs << c.pszName;
}

class DecodeFrameTest : public ::testing::TestWithParam<DecodeCase> {};

// Same output, same untouched pixels and same return as the pixel-by-pixel reading.
TEST_P(DecodeFrameTest, MatchesPixelByPixelReading) {
    const DecodeCase& c = GetParam();
    const QByteArray raw = RandomBytes(c.nRawSize, static_cast<unsigned>(c.nRawSize + c.nWidth));
    cv::Mat image(c.nHeight, c.nWidth, CV_8UC3, cv::Scalar(kSentinel));
    // clone() copies the pixels. A plain assignment would share them, and the comparison at the
    // end could never fail.
    cv::Mat expected = image.clone();

    // Holding the reference to the table as well keeps the hand-written numbers tied to the
    // pixel-by-pixel rule.
    EXPECT_EQ(ReferenceDecode(raw, c.nEnd, expected), c.nExpectedReturn);
    EXPECT_EQ(DecodeFrame565(raw, c.nEnd, image), c.nExpectedReturn);
    EXPECT_EQ(CountDifferentPixels(image, expected), 0);
}

// A 160 x 120 frame takes 38400 bytes. OddSizesFull stops at 37 * 23 * 2 = 1702 although 5000
// bytes are there, and OneRow stops at byte 500 of the 666 its row would take.
const std::vector<DecodeCase> kDecodeCases = {
    {"ExactFrame", 160, 120, 38400, 38400, 38400},
    {"PartialLastRow", 160, 120, 20000, 20000, 20000},
    {"TwoFramesBuffered", 160, 120, 76800, 76800, 38400},
    {"EndZeroReadsWholeFrame", 160, 120, 38400, 0, 38400},
    {"EndNegativeReadsWholeFrame", 160, 120, 38400, -2, 38400},
    {"EndBeyondFrameReadsWholeFrame", 160, 120, 76800, 38402, 38400},
    {"EndInsideFrame", 160, 120, 76800, 1000, 1000},
    {"EndPastShortRaw", 160, 120, 10000, 38400, 10000},
    {"OddEndNeverMatches", 160, 120, 76800, 20001, 38400},
    {"OddRawLeavesLastByte", 160, 120, 20001, 0, 20000},
    {"SingleByte", 160, 120, 1, 0, 0},
    {"EmptyRaw", 160, 120, 0, 38400, 0},
    {"OddSizesPartialRow", 37, 23, 1001, 0, 1000},
    {"OddSizesFull", 37, 23, 5000, 0, 1702},
    {"OneColumn", 1, 50, 61, 0, 60},
    {"OneRow", 333, 1, 700, 500, 500},
    {"EndAtFirstPixel", 7, 5, 70, 2, 2},
};

// The case name becomes part of the test name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeFrameTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

class DecodeFrameFixture : public ::testing::Test {
protected:
    // cv::Mat takes the rows first: this image is 160 wide and 120 high.
    cv::Mat m_image{120, 160, CV_8UC3, cv::Scalar(kSentinel)};
};

// 20000 bytes = 10000 pixels = 62 rows of 160 and 80 pixels of row 62.
TEST_F(DecodeFrameFixture, PartialFrameStopsAfterLastWholePixel) {
    const QByteArray raw(20000, static_cast<char>(0xFF));
    EXPECT_EQ(DecodeFrame565(raw, 20000, m_image), 20000);
    const cv::Vec3b white(0xF8, 0xFC, 0xF8);
    EXPECT_EQ(m_image.at<cv::Vec3b>(0, 0), white);
    EXPECT_EQ(m_image.at<cv::Vec3b>(61, 159), white);
    // Index 62 * 160 + 79 = 9999 is the last pixel with both bytes present. The next one, at (62,
    // 80), must still hold the sentinel.
    EXPECT_EQ(m_image.at<cv::Vec3b>(62, 79), white);
    EXPECT_EQ(m_image.at<cv::Vec3b>(62, 80), kSentinel);
    EXPECT_EQ(m_image.at<cv::Vec3b>(62, 81), kSentinel);
    EXPECT_EQ(m_image.at<cv::Vec3b>(63, 0), kSentinel);
    EXPECT_EQ(m_image.at<cv::Vec3b>(119, 159), kSentinel);
}

TEST_F(DecodeFrameFixture, SecondBufferedFrameIsNotRead) {
    QByteArray raw(38400, static_cast<char>(0x00));
    // The second frame is all 0xFF against zeros in the first, so a pixel taken from it would
    // leave a value that is not zero.
    raw.append(QByteArray(38400, static_cast<char>(0xFF)));
    EXPECT_EQ(DecodeFrame565(raw, 76800, m_image), 38400);
    EXPECT_EQ(cv::countNonZero(m_image.reshape(1)), 0);
}

// A ROI's rows are not contiguous: every row must land at its own step.
TEST(DecodeFrame565, WritesIntoNonContinuousRoi) {
    cv::Mat big(50, 60, CV_8UC3, cv::Scalar(kSentinel));
    const cv::Rect roiRect(7, 5, 31, 17);
    cv::Mat roi = big(roiRect);
    ASSERT_FALSE(roi.isContinuous());
    const int nBytes = 2 * (31 * 16 + 9);  // 16 rows and 9 pixels of row 16.
    const QByteArray raw = RandomBytes(nBytes, 42);

    cv::Mat expectedBig = big.clone();
    cv::Mat expectedRoi = expectedBig(roiRect);
    ASSERT_EQ(ReferenceDecode(raw, nBytes, expectedRoi), nBytes);

    EXPECT_EQ(DecodeFrame565(raw, nBytes, roi), nBytes);
    // The ROI is a view into big, so comparing the whole images also catches writes outside the
    // rectangle.
    EXPECT_EQ(CountDifferentPixels(big, expectedBig), 0);
}

TEST(DecodeFrame565, RefusesImagesOfOtherTypes) {
    const QByteArray raw(100, static_cast<char>(0xFF));
    cv::Mat grey(5, 5, CV_8UC1, cv::Scalar(7));
    EXPECT_EQ(DecodeFrame565(raw, 0, grey), 0);
    // The comparison gives a mask that is set where a pixel changed, so a count of zero shows that
    // the refused image was left as it was.
    EXPECT_EQ(cv::countNonZero(grey != 7), 0);
    cv::Mat empty;
    EXPECT_EQ(DecodeFrame565(raw, 0, empty), 0);
}

// The decoder is reused across frames of different sizes; a shrinking frame must not read
// stale data from the previous one.
TEST(DecodeFrame565, ConsecutiveFramesOfDifferentSizes) {
    // With an end of 0 only the data size can stop the decoder early: 64 x 48 gets exactly its
    // 6144 bytes, 13 x 3 gets 50 of 78, and 100 x 100 can use 332 of its 333.
    for (const auto& [nWidth, nHeight, nBytes] :
         std::vector<std::tuple<int, int, int>>{{64, 48, 6144}, {13, 3, 50}, {100, 100, 333}}) {
        const QByteArray raw = RandomBytes(nBytes, static_cast<unsigned>(nWidth));
        cv::Mat image(nHeight, nWidth, CV_8UC3, cv::Scalar(kSentinel));
        cv::Mat expected = image.clone();
        const int32_t nExpected = ReferenceDecode(raw, 0, expected);
        EXPECT_EQ(DecodeFrame565(raw, 0, image), nExpected);
        EXPECT_EQ(CountDifferentPixels(image, expected), 0) << nWidth << "x" << nHeight;
    }
}

// ---- EncodePixel565 / EncodeFrame565 ----

TEST(EncodePixel565, PacksChannelsHighByteFirst) {
    struct Case {
        uint8_t b, g, r, b0, b1;
    };
    // The row 0x07, 0x03, 0x07 has only bits that the format drops, so it packs to zero. In the
    // last row 0x44 is split: 0x44 >> 5 = 2 goes into the first byte, giving 0x12, and (0x44 << 3)
    // & 0xE0 = 0x20 into the second, giving 0x34.
    for (const Case& c : std::vector<Case>{{0xF8, 0x00, 0xF8, 0xF8, 0x1F},
                                           {0x00, 0xFC, 0x00, 0x07, 0xE0},
                                           {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                           {0x07, 0x03, 0x07, 0x00, 0x00},
                                           {0x10, 0x44, 0xA0, 0x12, 0x34}}) {
        // The filler is not zero, so a byte that is never assigned also fails the row that expects
        // 0x00 0x00.
        uint8_t out[2] = {0xAA, 0xAA};
        EncodePixel565(c.b, c.g, c.r, out);
        // Without int() the stream would print the uint8_t values as characters.
        EXPECT_EQ(out[0], c.b0) << int(c.b) << "," << int(c.g) << "," << int(c.r);
        EXPECT_EQ(out[1], c.b1) << int(c.b) << "," << int(c.g) << "," << int(c.r);
    }
}

TEST(EncodeFrame565, RoundTripKeepsHighBits) {
    cv::Mat big(40, 50, CV_8UC3);
    // The upper bound of randu is exclusive, so 256 lets 255 occur.
    cv::randu(big, cv::Scalar::all(0), cv::Scalar::all(256));
    const cv::Mat source = big(cv::Rect(3, 4, 29, 21));  // Non-continuous on purpose.

    const QByteArray raw = EncodeFrame565(source);
    ASSERT_EQ(raw.size(), 29 * 21 * 2);
    cv::Mat decoded(21, 29, CV_8UC3, cv::Scalar(kSentinel));
    EXPECT_EQ(DecodeFrame565(raw, raw.size(), decoded), raw.size());

    cv::Mat expected = source.clone();
    // Five, six and five high bits survive, so the expected image is the source with its low 3, 2
    // and 3 bits cleared.
    expected.forEach<cv::Vec3b>([](cv::Vec3b& px, const int*) {
        px[0] &= 0xF8;
        px[1] &= 0xFC;
        px[2] &= 0xF8;
    });
    EXPECT_EQ(CountDifferentPixels(decoded, expected), 0);
}

TEST(EncodeFrame565, RefusesOtherTypes) {
    EXPECT_TRUE(EncodeFrame565(cv::Mat()).isEmpty());
    EXPECT_TRUE(EncodeFrame565(cv::Mat(4, 4, CV_8UC1, cv::Scalar(0))).isEmpty());
}

// ---- EncodeSendFrame / DecodeSendFrame ----

TEST(EncodeSendFrame, HalvesChannelZero) {
    cv::Mat image(1, 4, CV_8UC3);
    // 255 and 254 both halve to 0x7f, and 1 halves to 0.
    const uint8_t values[] = {255, 254, 1, 0};
    for (int x = 0; x < 4; ++x) {
        // Channels 1 and 2 carry other values: only channel 0 may be sent.
        image.at<cv::Vec3b>(0, x) = cv::Vec3b(values[x], 200, 100);
    }
    const QByteArray frame = EncodeSendFrame(image, 4, 1);
    EXPECT_EQ(frame.toHex().toStdString(), "7f7f0000");
}

TEST(EncodeSendFrame, TakesTopLeftBlockOfLargerImage) {
    cv::Mat image(10, 12, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            // Channel 0 holds twice the number to be read back. The largest is 2 * (10 * 9 + 11) =
            // 202, so nothing wraps in a byte.
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(2 * (10 * y + x)), 1, 1);
        }
    }
    const QByteArray frame = EncodeSendFrame(image, 5, 3);
    ASSERT_EQ(frame.size(), 15);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The frame is packed at 5 bytes a row, whatever the image's own width of 12.
            EXPECT_EQ(static_cast<uint8_t>(frame[y * 5 + x]), 10 * y + x) << y << "," << x;
        }
    }
}

TEST(EncodeSendFrame, ReadsRoiThroughRowStep) {
    cv::Mat big(30, 40, CV_8UC3);
    cv::randu(big, cv::Scalar::all(0), cv::Scalar::all(256));
    const cv::Mat roi = big(cv::Rect(11, 6, 17, 9));
    const QByteArray frame = EncodeSendFrame(roi, 17, 9);
    ASSERT_EQ(frame.size(), 17 * 9);
    int nWrong = 0;
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 17; ++x) {
            // Mismatches are counted and checked once, which gives one failure message instead of
            // up to 153.
            nWrong += static_cast<uint8_t>(frame[y * 17 + x]) != (roi.at<cv::Vec3b>(y, x)[0] >> 1);
        }
    }
    EXPECT_EQ(nWrong, 0);
}

TEST(EncodeSendFrame, RefusesWhenImageCannotHoldTheBlock) {
    const cv::Mat image(10, 12, CV_8UC3, cv::Scalar::all(9));
    struct Case {
        const char* pszName;
        cv::Mat image;
        int32_t nWidth;
        int32_t nHeight;
    };
    for (const Case& c : std::vector<Case>{
             {"TooWide", image, 13, 10},
             {"TooTall", image, 12, 11},
             {"ZeroWidth", image, 0, 5},
             {"NegativeHeight", image, 5, -1},
             {"Grey", cv::Mat(10, 12, CV_8UC1, cv::Scalar(9)), 4, 4},
             {"FourChannels", cv::Mat(10, 12, CV_8UC4, cv::Scalar::all(9)), 4, 4},
             {"Empty", cv::Mat(), 1, 1},
         }) {
        EXPECT_TRUE(EncodeSendFrame(c.image, c.nWidth, c.nHeight).isEmpty()) << c.pszName;
    }
    // The full 12 x 10 block is accepted, so TooWide and TooTall are refused for a single column
    // or row too many.
    EXPECT_EQ(EncodeSendFrame(image, 12, 10).size(), 120);
}

TEST(DecodeSendFrame, DoublesValuesAndZeroFillsShortFrame) {
    const QByteArray frame = QByteArray::fromHex("7f7f000140");
    const cv::Mat grey = DecodeSendFrame(frame, 3, 3);
    ASSERT_EQ(grey.type(), CV_8UC1);
    ASSERT_EQ(grey.rows, 3);
    ASSERT_EQ(grey.cols, 3);
    // Five bytes serve nine pixels: 0x7f doubles to 254, 0x01 to 2 and 0x40 to 128, and the four
    // pixels without data are 0.
    const std::vector<uint8_t> expected = {254, 254, 0, 2, 128, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(grey.at<uint8_t>(i / 3, i % 3), expected[i]) << "pixel " << i;
    }
}

TEST(DecodeSendFrame, IgnoresBytesBeyondTheFrame) {
    const cv::Mat grey = DecodeSendFrame(QByteArray::fromHex("0102030405"), 2, 1);
    ASSERT_EQ(grey.total(), 2u);
    EXPECT_EQ(grey.at<uint8_t>(0, 0), 2);
    EXPECT_EQ(grey.at<uint8_t>(0, 1), 4);
}

TEST(DecodeSendFrame, InvalidSizeGivesEmptyImage) {
    EXPECT_TRUE(DecodeSendFrame("abc", 0, 3).empty());
    EXPECT_TRUE(DecodeSendFrame("abc", 3, -1).empty());
    // The product is 2^32, which would wrap to 0 in 32 bits; the size must still count as invalid.
    EXPECT_TRUE(DecodeSendFrame("abc", 65536, 65536).empty());
}

TEST(SendFrame, RoundTripLosesOnlyLowBitOfChannelZero) {
    cv::Mat image(17, 23, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    const cv::Mat grey = DecodeSendFrame(EncodeSendFrame(image, 23, 17), 23, 17);
    cv::Mat channel0;
    cv::extractChannel(image, channel0, 0);
    // Halving and doubling clears bit 0 and nothing else: 255 becomes 127, then 254. Channels 1
    // and 2 are not in the frame, so there is nothing to compare them with.
    cv::Mat expected = channel0 & 0xFE;
    EXPECT_EQ(cv::countNonZero(grey != expected), 0);
}

}  // namespace
