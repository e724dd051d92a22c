// Tests for the pixel decoders: each format by its own formula or by what OpenCV makes of it,
// the Bayer orders by their colours, and the encoders the simulator uses.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "frames/WirePixels.h"

namespace {

CWireFormat Raw(EPixelFormat pixel, int nWidth, int nHeight) {
    CWireFormat format;
    format.m_pixel = pixel;
    format.m_nWidth = nWidth;
    format.m_nHeight = nHeight;
    return format;
}

QByteArray Noise(int64_t nBytes, int nSeed) {
    QByteArray bytes(nBytes, Qt::Uninitialized);
    cv::Mat view(1, static_cast<int>(nBytes), CV_8UC1, bytes.data());
    cv::RNG rng(static_cast<uint64>(nSeed));
    rng.fill(view, cv::RNG::UNIFORM, 0, 256);
    return bytes;
}

cv::Mat Decoded(const CWireFormat& format, const QByteArray& frame) {
    cv::Mat image;
    QString strError;
    EXPECT_TRUE(DecodeWireFrame(format, frame, image, &strError)) << strError.toStdString();
    return image;
}

cv::Vec3b Pixel565(uint8_t nHigh, uint8_t nLow) {
    return {static_cast<uchar>(nHigh & 0xF8),
            static_cast<uchar>(((nHigh & 0x07) << 5) | ((nLow & 0xE0) >> 3)),
            static_cast<uchar>((nLow & 0x1F) << 3)};
}

TEST(WirePixelsTest, ByteFormatsFollowTheirFormulas) {
    constexpr int kW = 37;  // odd, so no row is a multiple of a vector's width
    constexpr int kH = 5;
    const struct {
        EPixelFormat m_pixel;
        cv::Vec3b (*m_fnPixel)(const uint8_t* p);
    } kCases[] = {
        {EPixelFormat::Rgb565Be, [](const uint8_t* p) { return Pixel565(p[0], p[1]); }},
        {EPixelFormat::Rgb565Le, [](const uint8_t* p) { return Pixel565(p[1], p[0]); }},
        {EPixelFormat::Rgb888, [](const uint8_t* p) { return cv::Vec3b(p[2], p[1], p[0]); }},
        {EPixelFormat::Bgr888, [](const uint8_t* p) { return cv::Vec3b(p[0], p[1], p[2]); }},
    };
    for (const auto& c : kCases) {
        const CWireFormat format = Raw(c.m_pixel, kW, kH);
        const QByteArray frame = Noise(format.FrameBytes(), 7);
        const cv::Mat image = Decoded(format, frame);
        ASSERT_EQ(image.type(), CV_8UC3);
        ASSERT_EQ(image.size(), cv::Size(kW, kH));
        const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
        for (int i = 0; i < kW * kH; ++i) {
            ASSERT_EQ(image.at<cv::Vec3b>(i / kW, i % kW),
                      c.m_fnPixel(p + i * PixelFormatBytes(c.m_pixel)))
                << PixelFormatName(c.m_pixel).toStdString() << " pixel " << i;
        }
    }
    const CWireFormat grey = Raw(EPixelFormat::Grey8, kW, kH);
    const QByteArray frame = Noise(grey.FrameBytes(), 8);
    const cv::Mat image = Decoded(grey, frame);
    ASSERT_EQ(image.type(), CV_8UC1);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data), kW * kH), frame);
}

TEST(WirePixelsTest, YuvIsWhatOpenCvMakesOfItAndNearTheBt601Formula) {
    constexpr int kW = 32;
    constexpr int kH = 6;
    for (const EPixelFormat pixel : {EPixelFormat::Yuyv, EPixelFormat::Uyvy}) {
        const CWireFormat format = Raw(pixel, kW, kH);
        const QByteArray frame = Noise(format.FrameBytes(), 3);
        const cv::Mat image = Decoded(format, frame);
        cv::Mat expected;
        cv::cvtColor(cv::Mat(kH, kW, CV_8UC2, const_cast<char*>(frame.constData())), expected,
                     pixel == EPixelFormat::Yuyv ? cv::COLOR_YUV2BGR_YUYV : cv::COLOR_YUV2BGR_UYVY);
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0);
        // The byte positions: Y of each pixel, U and V shared by the pair.
        const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
        for (int i = 0; i < kW * kH; ++i) {
            const uint8_t* q = p + (i / 2) * 4;
            const bool bYuyv = pixel == EPixelFormat::Yuyv;
            // OpenCV takes Y below 16 as 16 (black).
            const double dY = std::max(0, q[bYuyv ? (i % 2) * 2 : 1 + (i % 2) * 2] - 16);
            const double dU = q[bYuyv ? 1 : 0] - 128.0;
            const double dV = q[bYuyv ? 3 : 2] - 128.0;
            const cv::Vec3d formula(1.164 * dY + 2.018 * dU, 1.164 * dY - 0.813 * dV - 0.391 * dU,
                                    1.164 * dY + 1.596 * dV);
            const cv::Vec3b got = image.at<cv::Vec3b>(i / kW, i % kW);
            for (int k = 0; k < 3; ++k) {
                ASSERT_NEAR(got[k], std::clamp(formula[k], 0.0, 255.0), 1.5)
                    << PixelFormatName(pixel).toStdString() << " pixel " << i << " channel " << k;
            }
        }
    }
}

TEST(WirePixelsTest, EachBayerOrderGivesBackFlatColours) {
    const cv::Vec3b kColours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {40, 120, 200}};
    for (const EPixelFormat pixel : {EPixelFormat::BayerRggb, EPixelFormat::BayerBggr,
                                     EPixelFormat::BayerGrbg, EPixelFormat::BayerGbrg}) {
        for (const cv::Vec3b& colour : kColours) {
            const cv::Mat flat(8, 10, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
            const QByteArray mosaic = EncodeWirePixels(pixel, flat);
            ASSERT_EQ(mosaic.size(), 80);
            const cv::Mat image = Decoded(Raw(pixel, 10, 8), mosaic);
            // Away from the border every site's neighbours give the colour back exactly.
            for (int y = 2; y < 6; ++y) {
                for (int x = 2; x < 8; ++x) {
                    ASSERT_EQ(image.at<cv::Vec3b>(y, x), colour)
                        << PixelFormatName(pixel).toStdString() << " at " << x << ", " << y;
                }
            }
        }
    }
}

TEST(WirePixelsTest, EncodedPicturesDecodeNearlyAsTheyWere) {
    cv::Mat picture(24, 32, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 8), 128, static_cast<uchar>(y * 10));
        }
    }
    const struct {
        EPixelFormat m_pixel;
        double m_dTolerance;
    } kCases[] = {{EPixelFormat::Rgb565Be, 8},  {EPixelFormat::Rgb565Le, 8},
                  {EPixelFormat::Yuyv, 12},     {EPixelFormat::Uyvy, 12},
                  {EPixelFormat::Rgb888, 0},    {EPixelFormat::Bgr888, 0},
                  {EPixelFormat::BayerRggb, 24}};
    for (const auto& c : kCases) {
        const cv::Mat image = Decoded(Raw(c.m_pixel, 32, 24), EncodeWirePixels(c.m_pixel, picture));
        cv::Mat inner = image(cv::Rect(2, 2, 28, 20));
        EXPECT_LE(cv::norm(inner, picture(cv::Rect(2, 2, 28, 20)), cv::NORM_INF), c.m_dTolerance)
            << PixelFormatName(c.m_pixel).toStdString();
    }
}

TEST(WirePixelsTest, JpegGoesThroughTheImageModule) {
    cv::Mat picture(30, 40, CV_8UC3, cv::Scalar(10, 200, 90));
    std::vector<uchar> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", picture, encoded));
    const QByteArray jpeg(reinterpret_cast<const char*>(encoded.data()),
                          static_cast<int>(encoded.size()));
    CWireFormat format;
    format.m_pixel = EPixelFormat::Jpeg;
    const cv::Mat image = Decoded(format, jpeg);
    EXPECT_EQ(cv::norm(image, cv::imdecode(encoded, cv::IMREAD_COLOR), cv::NORM_INF), 0);

    cv::Mat out;
    QString strError;
    EXPECT_FALSE(DecodeWireFrame(format, QByteArray("\xFF\xD8\xFF\xD9", 4), out, &strError));
    EXPECT_TRUE(strError.contains(QStringLiteral("4 字节"))) << strError.toStdString();
}

TEST(WirePixelsTest, AFrameTooShortForItsSizeIsRefused) {
    cv::Mat image;
    QString strError;
    EXPECT_FALSE(
        DecodeWireFrame(Raw(EPixelFormat::Rgb888, 4, 4), QByteArray(47, '\0'), image, &strError));
    EXPECT_TRUE(strError.contains(QStringLiteral("47 字节"))) << strError.toStdString();
    EXPECT_TRUE(strError.contains(QStringLiteral("48 字节"))) << strError.toStdString();
}

TEST(WirePixelsTest, WrapsPayloadsInTheirFraming) {
    const QByteArray payload("PIX");
    const struct {
        const char* m_pszLine;
        QByteArray m_expected;
    } kCases[] = {
        {"grey8 3x1", "PIX"},
        {"grey8 3x1 marker=\"*RDY*\" skip=2 trailer=BBCC", QByteArray("*RDY*\0\0PIX\xBB\xCC", 12)},
        {"jpeg sync=FFAA01 length=le32 skip=1 trailer=FFBB",
         QByteArray("\xFF\xAA\x01\x03\0\0\0\0PIX\xFF\xBB", 13)},
        {"jpeg sync=FFD8EA01 length=be24 skip=3",
         QByteArray("\xFF\xD8\xEA\x01\0\0\x03\0\0\0PIX", 13)},
    };
    for (const auto& c : kCases) {
        const std::optional<CWireFormat> format = ParseWireLine(c.m_pszLine, nullptr);
        ASSERT_TRUE(format.has_value()) << c.m_pszLine;
        EXPECT_EQ(WrapWireFrame(*format, payload), c.m_expected) << c.m_pszLine;
    }
}

}  // namespace
