// Tests for the pixel decoders: each format by its own formula, by what OpenCV makes of it or by
// what ImageMagick reads from its own BMP files, BMP headers in the stream, the Bayer orders by
// their colours, and the encoders the simulator uses.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "frames/WireFramer.h"
#include "frames/WirePixels.h"

namespace {

// Sets the pixel format and the size and leaves the framing at its defaults, which is enough for
// calling the decoder directly without a framer.
CWireFormat Raw(EPixelFormat pixel, int nWidth, int nHeight) {
    CWireFormat format;
    format.m_pixel = pixel;
    format.m_nWidth = nWidth;
    format.m_nHeight = nHeight;
    return format;
}

// Bytes that are the same on each run for the same seed, so a failure can be repeated.
QByteArray Noise(int64_t nBytes, int nSeed) {
    QByteArray bytes(nBytes, Qt::Uninitialized);
    // The matrix is a view on the array's own memory: filling it writes the bytes in place, which
    // is why the array may start uninitialized. One row lets any byte count fit.
    cv::Mat view(1, static_cast<int>(nBytes), CV_8UC1, bytes.data());
    cv::RNG rng(static_cast<uint64>(nSeed));
    rng.fill(view, cv::RNG::UNIFORM, 0, 256);
    return bytes;
}

// Decodes without a header. A refusal is recorded with the decoder's message, but the caller goes
// on with the image as the decoder left it.
cv::Mat Decoded(const CWireFormat& format, const QByteArray& frame) {
    cv::Mat image;
    QString strError;
    EXPECT_TRUE(DecodeWireFrame(format, frame, image, &strError)) << strError.toStdString();
    return image;
}

// Reads a 5-6-5 word with its top field as channel 0, which is bgr565 in OpenCV's B, G, R order.
// The fields are shifted up and the low bits stay zero: 0xF800 gives (248, 0, 0) and 0x07E0 gives
// (0, 252, 0). Green is put together from 3 bits of each byte.
cv::Vec3b Pixel565(uint8_t nHigh, uint8_t nLow) {
    return {static_cast<uchar>(nHigh & 0xF8),
            static_cast<uchar>(((nHigh & 0x07) << 5) | ((nLow & 0xE0) >> 3)),
            static_cast<uchar>((nLow & 0x1F) << 3)};
}

// Swaps the outer channels, which turns the bgr565 reading of a word into the rgb565 one.
cv::Vec3b Reversed(const cv::Vec3b& pixel) {
    return {pixel[2], pixel[1], pixel[0]};
}

TEST(WirePixelsTest, ByteFormatsFollowTheirFormulas) {
    constexpr int kW = 37;  // odd, so no row is a multiple of a vector's width
    constexpr int kH = 5;
    // Each entry gives the B, G, R expected from the first byte of a pixel, written out
    // independently of the decoder. The byte orders differ just in which of p[0] and p[1] is
    // passed as the high byte.
    const struct {
        EPixelFormat m_pixel;
        cv::Vec3b (*m_fnPixel)(const uint8_t* p);
    } kCases[] = {
        // Bits 15-11 are red in rgb565 (channel 2 of B, G, R), blue in bgr565 (channel 0).
        {EPixelFormat::Rgb565Be, [](const uint8_t* p) { return Reversed(Pixel565(p[0], p[1])); }},
        {EPixelFormat::Rgb565Le, [](const uint8_t* p) { return Reversed(Pixel565(p[1], p[0])); }},
        {EPixelFormat::Bgr565Be, [](const uint8_t* p) { return Pixel565(p[0], p[1]); }},
        {EPixelFormat::Bgr565Le, [](const uint8_t* p) { return Pixel565(p[1], p[0]); }},
        {EPixelFormat::Rgb888, [](const uint8_t* p) { return cv::Vec3b(p[2], p[1], p[0]); }},
        {EPixelFormat::Bgr888, [](const uint8_t* p) { return cv::Vec3b(p[0], p[1], p[2]); }},
    };
    for (const auto& c : kCases) {
        const CWireFormat format = Raw(c.m_pixel, kW, kH);
        const QByteArray frame = Noise(format.FrameBytes(), 7);
        const cv::Mat image = Decoded(format, frame);
        // Checked before the loop, because at<cv::Vec3b> on an image of another type or size would
        // read the wrong memory.
        ASSERT_EQ(image.type(), CV_8UC3);
        ASSERT_EQ(image.size(), cv::Size(kW, kH));
        const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
        // Walks the frame as one run of pixels: with a width of 37, pixel 38 is row 1, column 1.
        // The frame has no padding between rows.
        for (int i = 0; i < kW * kH; ++i) {
            ASSERT_EQ(image.at<cv::Vec3b>(i / kW, i % kW),
                      c.m_fnPixel(p + i * PixelFormatBytes(c.m_pixel)))
                << PixelFormatName(c.m_pixel).toStdString() << " pixel " << i;
        }
    }
    // Grey stays one channel and must come through unchanged.
    const CWireFormat grey = Raw(EPixelFormat::Grey8, kW, kH);
    const QByteArray frame = Noise(grey.FrameBytes(), 8);
    const cv::Mat image = Decoded(grey, frame);
    ASSERT_EQ(image.type(), CV_8UC1);
    // Reads 37 * 5 = 185 bytes straight from the image's memory, so it also needs the decoded rows
    // to lie together without padding.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data), kW * kH), frame);
}

TEST(WirePixelsTest, YuvIsWhatOpenCvMakesOfItAndNearTheBt601Formula) {
    // An even width, so that the two pixels sharing U and V are in the same row.
    constexpr int kW = 32;
    constexpr int kH = 6;
    for (const EPixelFormat pixel : {EPixelFormat::Yuyv, EPixelFormat::Uyvy}) {
        const CWireFormat format = Raw(pixel, kW, kH);
        const QByteArray frame = Noise(format.FrameBytes(), 3);
        const cv::Mat image = Decoded(format, frame);
        cv::Mat expected;
        // cv::Mat takes a non-const pointer even for input; the conversion just reads it.
        cv::cvtColor(cv::Mat(kH, kW, CV_8UC2, const_cast<char*>(frame.constData())), expected,
                     pixel == EPixelFormat::Yuyv ? cv::COLOR_YUV2BGR_YUYV : cv::COLOR_YUV2BGR_UYVY);
        // The decoder must agree with OpenCV to the last bit. The formula below then checks,
        // within rounding, that this conversion is the one meant.
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0);
        // The byte positions: Y of each pixel, U and V shared by the pair.
        const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
        for (int i = 0; i < kW * kH; ++i) {
            // Two pixels share four bytes. Pixel 5 is the second of the pair at byte 8, so its Y
            // is q[2] in YUYV (Y U Y V) and q[3] in UYVY (U Y V Y).
            const uint8_t* q = p + (i / 2) * 4;
            const bool bYuyv = pixel == EPixelFormat::Yuyv;
            // OpenCV takes Y below 16 as 16 (black).
            const double dY = std::max(0, q[bYuyv ? (i % 2) * 2 : 1 + (i % 2) * 2] - 16);
            // U and V are stored with 128 as zero.
            const double dU = q[bYuyv ? 1 : 0] - 128.0;
            const double dV = q[bYuyv ? 3 : 2] - 128.0;
            // In the order B, G, R, to match the image's channels.
            const cv::Vec3d formula(1.164 * dY + 2.018 * dU, 1.164 * dY - 0.813 * dV - 0.391 * dU,
                                    1.164 * dY + 1.596 * dV);
            const cv::Vec3b got = image.at<cv::Vec3b>(i / kW, i % kW);
            for (int k = 0; k < 3; ++k) {
                // Noise gives many Y, U, V triples outside the range of colours, so the formula is
                // clamped as a stored byte would be. The 1.5 leaves room for rounding in integer
                // arithmetic.
                ASSERT_NEAR(got[k], std::clamp(formula[k], 0.0, 255.0), 1.5)
                    << PixelFormatName(pixel).toStdString() << " pixel " << i << " channel " << k;
            }
        }
    }
}

TEST(WirePixelsTest, EachBayerOrderGivesBackFlatColours) {
    // The pure colours show a channel in the wrong place, and the last has three different values,
    // so red and blue exchanged would give (200, 120, 40) and fail.
    const cv::Vec3b kColours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {40, 120, 200}};
    for (const EPixelFormat pixel : {EPixelFormat::BayerRggb, EPixelFormat::BayerBggr,
                                     EPixelFormat::BayerGrbg, EPixelFormat::BayerGbrg}) {
        for (const cv::Vec3b& colour : kColours) {
            // 8 rows by 10 columns, so the mosaic is 80 bytes at one byte a site. Sides of
            // different length would show rows and columns mixed up.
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
            // Blue rises to 31 * 8 = 248 across and red to 23 * 10 = 230 down, so both fit a byte
            // without wrapping. The slopes are gentle, which keeps the loss from shared or
            // interpolated colour small.
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 8), 128, static_cast<uchar>(y * 10));
        }
    }
    // The tolerance follows what each format loses. Five bits drop at most 7 from a value. YUV
    // shares its colour between two pixels, whose blue differs by 8 here. Bayer has to interpolate
    // two of the three channels at each site. The 24-bit formats lose nothing, so they must match
    // exactly.
    const struct {
        EPixelFormat m_pixel;
        double m_dTolerance;
    } kCases[] = {
        {EPixelFormat::Rgb565Be, 8}, {EPixelFormat::Rgb565Le, 8}, {EPixelFormat::Bgr565Be, 8},
        {EPixelFormat::Bgr565Le, 8}, {EPixelFormat::Yuyv, 12},    {EPixelFormat::Uyvy, 12},
        {EPixelFormat::Rgb888, 0},   {EPixelFormat::Bgr888, 0},   {EPixelFormat::BayerRggb, 24}};
    for (const auto& c : kCases) {
        const cv::Mat image = Decoded(Raw(c.m_pixel, 32, 24), EncodeWirePixels(c.m_pixel, picture));
        // Leaves out a border of two pixels, where interpolation lacks neighbours; the same
        // rectangle is cut from the original below.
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
    // No size is set: a JPEG carries its own.
    CWireFormat format;
    format.m_pixel = EPixelFormat::Jpeg;
    const cv::Mat image = Decoded(format, jpeg);
    // Compared with OpenCV's reading of the same bytes, not with the picture, since the
    // compression itself changes pixels.
    EXPECT_EQ(cv::norm(image, cv::imdecode(encoded, cv::IMREAD_COLOR), cv::NORM_INF), 0);

    cv::Mat out;
    QString strError;
    // A start marker followed at once by an end marker: it is framed like a JPEG but holds no
    // picture. The message must give the size of what was received.
    EXPECT_FALSE(DecodeWireFrame(format, QByteArray("\xFF\xD8\xFF\xD9", 4), out, &strError));
    EXPECT_TRUE(strError.contains(QStringLiteral("4 字节"))) << strError.toStdString();
}

TEST(WirePixelsTest, AFrameTooShortForItsSizeIsRefused) {
    cv::Mat image;
    QString strError;
    // 4 x 4 pixels of 3 bytes need 48 bytes, and this frame is one short. The message has to name
    // both numbers, so that a user can compare them.
    EXPECT_FALSE(
        DecodeWireFrame(Raw(EPixelFormat::Rgb888, 4, 4), QByteArray(47, '\0'), image, &strError));
    EXPECT_TRUE(strError.contains(QStringLiteral("47 字节"))) << strError.toStdString();
    EXPECT_TRUE(strError.contains(QStringLiteral("48 字节"))) << strError.toStdString();
}

TEST(WirePixelsTest, WrapsPayloadsInTheirFraming) {
    const QByteArray payload("PIX");
    // The order on the wire is marker or sync, length, skipped bytes, payload, trailer, with the
    // skipped bytes written as zeros. The length counts the payload alone: 3 is 03 00 00 00 as
    // le32 and 00 00 03 as be24, whatever the skip and trailer add. The expected arrays give their
    // size because they contain zero bytes.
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

// A program's standard output for input on its standard input; fails the test when it is
// missing (scripts/setup-deps.sh installs imagemagick).
QByteArray ToolOutput(const QString& strProgram, const QStringList& args,
                      const QByteArray& input = {}) {
    // ADD_FAILURE records the failure and lets the function return a value, which the fatal ASSERT
    // macros do not allow in a function that is not void.
    if (QStandardPaths::findExecutable(strProgram).isEmpty()) {
        ADD_FAILURE() << strProgram.toStdString() << " is not installed (scripts/setup-deps.sh)";
        return {};
    }
    QProcess process;
    process.start(strProgram, args);
    if (!process.waitForStarted()) {
        ADD_FAILURE() << strProgram.toStdString() << " did not start";
        return {};
    }
    process.write(input);
    // Tells the program that its input has ended. One that reads to the end of its input would
    // otherwise wait for more, and the wait below has no time limit.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Reads four bytes, low byte first: 42 00 00 00 is 66. The cast to uint8_t keeps a byte of 80 or
// above from being sign-extended over the rest. All four bytes must lie inside the array.
uint32_t Le32(const QByteArray& bytes, int nAt) {
    uint32_t nValue = 0;
    for (int k = 3; k >= 0; --k) nValue = (nValue << 8) | static_cast<uint8_t>(bytes[nAt + k]);
    return nValue;
}

// Overwrites four bytes in place; the array must already reach that far. A negative number passed
// as uint32_t lands in two's complement, so -9 is stored as F7 FF FF FF.
void SetLe32(QByteArray& bytes, int nAt, uint32_t nValue) {
    for (int k = 0; k < 4; ++k) bytes[nAt + k] = static_cast<char>((nValue >> (8 * k)) & 0xFF);
}

// A BMP that ImageMagick wrote of its built-in photograph, and ImageMagick's own reading of that
// file (B, G, R): the reference the decoders are held to.
struct CMagickBmp {
    QByteArray m_file;
    // Stays empty when the tool gave too little output, which is what the tests check before using
    // the rest.
    cv::Mat m_reading;
    int m_nOffset = 0;  // where the pixels start
};

// Runs the tool twice: once to write the BMP with the given options, and once to turn that file
// back into plain R, G, B bytes. The second run makes the reference a reading of the file itself,
// with whatever the 16-bit form has already lost.
CMagickBmp MagickBmp(int nWidth, int nHeight, const QStringList& options) {
    CMagickBmp bmp;
    bmp.m_file = ToolOutput(QStringLiteral("convert"),
                            QStringList{QStringLiteral("rose:"), QStringLiteral("-resize"),
                                        QStringLiteral("%1x%2!").arg(nWidth).arg(nHeight)} +
                                options);
    QByteArray rgb = ToolOutput(QStringLiteral("convert"),
                                {QStringLiteral("bmp:-"), QStringLiteral("-depth"),
                                 QStringLiteral("8"), QStringLiteral("rgb:-")},
                                bmp.m_file);
    EXPECT_EQ(rgb.size(), nWidth * nHeight * 3);
    // Returns early on short output, because the matrix below would read past the end of rgb and
    // the header fields past the end of the file. 54 bytes are the 14-byte file header and the
    // 40-byte info header.
    if (rgb.size() != nWidth * nHeight * 3 || bmp.m_file.size() < 54) return bmp;
    // The matrix just wraps rgb, while the conversion writes into memory of its own, so the
    // reading stays valid after rgb is gone.
    cv::cvtColor(cv::Mat(nHeight, nWidth, CV_8UC3, rgb.data()), bmp.m_reading, cv::COLOR_RGB2BGR);
    // The file header holds the start of the pixels at byte 10. It is read from there because the
    // length of the header varies.
    bmp.m_nOffset = static_cast<int>(Le32(bmp.m_file, 10));
    return bmp;
}

// Pins down the fields the tests rely on, so that a tool writing another kind of BMP is noticed
// here and not as a puzzling colour difference later.
CMagickBmp MagickBmp565(int nWidth, int nHeight) {
    CMagickBmp bmp = MagickBmp(
        nWidth, nHeight,
        {QStringLiteral("-define"), QStringLiteral("bmp:subtype=RGB565"), QStringLiteral("bmp:-")});
    // What the fixture is: 16 bits, bit fields red F800, green 07E0, blue 001F, bottom-up.
    EXPECT_EQ(Le32(bmp.m_file, 30), 3u);
    EXPECT_EQ(Le32(bmp.m_file, 54), 0xF800u);
    EXPECT_EQ(Le32(bmp.m_file, 58), 0x07E0u);
    EXPECT_EQ(Le32(bmp.m_file, 62), 0x001Fu);
    // The height is a signed field, and a positive one means that the bottom row is stored first.
    EXPECT_EQ(static_cast<int32_t>(Le32(bmp.m_file, 22)), nHeight);
    return bmp;
}

// ImageMagick widens 5 bits by 255/31, OpenCV (and the boards' viewers) by a shift: 7 at most
// apart. Red and blue mixed up are some 200 apart on this photograph.
constexpr double kWidening = 7;

TEST(WirePixelsTest, EveryFiveSixFiveLayoutIsWhatImageMagickReadsFromItsBmp) {
    // The presets' sizes and an odd one (rows padded in the BMP).
    for (const cv::Size size : {cv::Size(176, 144), cv::Size(320, 240), cv::Size(37, 9)}) {
        const CMagickBmp bmp = MagickBmp565(size.width, size.height);
        ASSERT_FALSE(bmp.m_reading.empty());
        // BMP rows are padded to a multiple of 4 bytes: 37 pixels are 74 bytes, and (74 + 3) / 4 *
        // 4 is 76. For 176 pixels the 352 bytes stay as they are.
        const int nStride = (size.width * 2 + 3) / 4 * 4;
        // The BMP's words, rows from the top: red high, low byte first.
        QByteArray redLe;
        // Row y from the top is row height - 1 - y in the file. Taking width * 2 bytes leaves the
        // padding behind, so the result is laid out as a raw frame.
        for (int y = 0; y < size.height; ++y) {
            redLe +=
                bmp.m_file.mid(bmp.m_nOffset + nStride * (size.height - 1 - y), size.width * 2);
        }
        // Works on its own copy, so the low-byte-first frame passed in is still usable for its own
        // case.
        const auto SwapPairs = [](QByteArray bytes) {
            char* p = bytes.data();
            for (int i = 0; i + 1 < bytes.size(); i += 2) std::swap(p[i], p[i + 1]);
            return bytes;
        };
        QByteArray blueLe = redLe;  // the same colours with blue in bits 15-11
        for (int i = 0; i + 1 < blueLe.size(); i += 2) {
            // Both bytes go through uint8_t first, because a negative char would set the upper
            // bits of the word.
            const auto nValue = static_cast<uint16_t>(static_cast<uint8_t>(redLe[i]) |
                                                      (static_cast<uint8_t>(redLe[i + 1]) << 8));
            // Green stays in place while the two 5-bit fields change ends: 0xF800 becomes 0x001F,
            // and 0x001F becomes 0xF800.
            const auto nSwapped =
                static_cast<uint16_t>((nValue & 0x07E0) | (nValue >> 11) | ((nValue & 0x1F) << 11));
            blueLe[i] = static_cast<char>(nSwapped & 0xFF);
            blueLe[i + 1] = static_cast<char>(nSwapped >> 8);
        }
        // Four ways of storing one picture, so all four must decode to the same reading. A decoder
        // that mixed up two layouts would fail at least one of them.
        const struct {
            EPixelFormat m_pixel;
            QByteArray m_frame;
            const cv::Mat& m_expected;
        } kCases[] = {
            {EPixelFormat::Rgb565Le, redLe, bmp.m_reading},
            {EPixelFormat::Rgb565Be, SwapPairs(redLe), bmp.m_reading},
            {EPixelFormat::Bgr565Le, blueLe, bmp.m_reading},
            {EPixelFormat::Bgr565Be, SwapPairs(blueLe), bmp.m_reading},
        };
        for (const auto& c : kCases) {
            const cv::Mat image = Decoded(Raw(c.m_pixel, size.width, size.height), c.m_frame);
            EXPECT_LE(cv::norm(image, c.m_expected, cv::NORM_INF), kWidening)
                << PixelFormatName(c.m_pixel).toStdString() << " " << size.width << "x"
                << size.height;
            // Exactly OpenCV's own reading of the red-high words.
            cv::Mat words(size.height, size.width, CV_8UC2, redLe.data());
            cv::Mat opencv;
            // Uses redLe whatever the case, since that is the layout OpenCV expects: 16-bit words
            // with red in the top bits, low byte first in memory.
            cv::cvtColor(words, opencv, cv::COLOR_BGR5652BGR);
            // No tolerance here: the decoder and OpenCV both widen by a shift, so any difference
            // is a wrong bit.
            EXPECT_EQ(cv::norm(image, opencv, cv::NORM_INF), 0)
                << PixelFormatName(c.m_pixel).toStdString();
        }
    }
}

TEST(WirePixelsTest, ArducamBmpFramesReadAsImageMagickReadsTheBmp) {
    // Both widths give rows that are already a multiple of 4 bytes, 640 and 352, so the BMP's
    // pixels take exactly the width * height * 2 bytes the format line asks for.
    for (const cv::Size size : {cv::Size(320, 240), cv::Size(176, 144)}) {
        const CMagickBmp bmp = MagickBmp565(size.width, size.height);
        ASSERT_FALSE(bmp.m_reading.empty());
        // ImageMagick's header (a long one), and the 66 bytes the ArduCAM firmware sends: the
        // 40-byte info header and the three masks, which sit at the same place in both.
        QByteArray arducam = bmp.m_file.left(66);
        // The copied header still describes the longer original, so two fields are corrected: the
        // pixels start at 14 + 40 + 12 = 66, and the info header is 40 bytes long.
        SetLe32(arducam, 10, 66);
        SetLe32(arducam, 14, 40);
        const QByteArray pixels = bmp.m_file.mid(bmp.m_nOffset);
        const struct {
            QByteArray m_header;
        } kHeaders[] = {{bmp.m_file.left(bmp.m_nOffset)}, {arducam}};
        for (const auto& h : kHeaders) {
            // Starts from the preset's own line, so the test follows changes to it, and replaces
            // the size and the skip by their text. The replacement depends on the preset
            // containing "320x240" and "skip=66"; otherwise the line would keep its own values.
            const QString strLine =
                QString::fromUtf8(FindWirePreset(QStringLiteral("arducam-bmp"))->m_pszLine)
                    .replace(QStringLiteral("320x240"),
                             QStringLiteral("%1x%2").arg(size.width).arg(size.height))
                    .replace(QStringLiteral("skip=66"),
                             QStringLiteral("skip=%1").arg(h.m_header.size()));
            const std::optional<CWireFormat> format = ParseWireLine(strLine, nullptr);
            ASSERT_TRUE(format.has_value()) << strLine.toStdString();
            const QByteArray one = QByteArray("\xFF\xAA", 2) + h.m_header + pixels + "\xBB\xCC";
            CWireFramer framer(*format);
            std::vector<CWireEvent> events;
            // Two frames with nothing between them, after a line of text. Finish is not needed,
            // because the trailer completes each frame.
            framer.Feed(QByteArray("ACK CMD\r\n") + one + one, 0, events);
            int nFrames = 0;
            for (const CWireEvent& event : events) {
                if (event.m_kind != CWireEvent::EKind::Frame) continue;
                ++nFrames;
                // The bytes skipped after the marker travel with the frame, and the decoder needs
                // them to learn the row order.
                EXPECT_EQ(event.m_header, h.m_header);
                cv::Mat image;
                QString strError;
                ASSERT_TRUE(
                    DecodeWireFrame(*format, event.m_bytes, event.m_header, image, &strError))
                    << strError.toStdString();
                EXPECT_LE(cv::norm(image, bmp.m_reading, cv::NORM_INF), kWidening)
                    << strLine.toStdString();
            }
            // Without this count the checks inside the loop would pass when no frame came out at
            // all.
            EXPECT_EQ(nFrames, 2) << strLine.toStdString();
        }
    }
}

TEST(WirePixelsTest, BmpHeadersDecideRowOrderAndPadding) {
    const CMagickBmp bmp565 = MagickBmp565(37, 9);  // 74-byte rows padded to 76
    // 24-bit rows of 37 pixels are 111 bytes, padded to 112.
    const CMagickBmp bmp24 = MagickBmp(
        37, 9, {QStringLiteral("-type"), QStringLiteral("truecolor"), QStringLiteral("bmp3:-")});
    ASSERT_FALSE(bmp565.m_reading.empty());
    ASSERT_FALSE(bmp24.m_reading.empty());
    // The bit count is a 16-bit field and Le32 reads two bytes beyond it, hence the mask.
    ASSERT_EQ(Le32(bmp24.m_file, 28) & 0xFFFF, 24u);
    // The same picture stored top-down: a negative height.
    const auto TopDown = [](const CMagickBmp& bmp, int nStride) {
        QByteArray file = bmp.m_file.left(bmp.m_nOffset);
        SetLe32(file, 22, static_cast<uint32_t>(-bmp.m_reading.rows));
        // The top row is the last in a bottom-up file, so copying from the last row to the first
        // turns the order round. Rows are copied with their padding, as the top-down form has it
        // too.
        for (int y = bmp.m_reading.rows - 1; y >= 0; --y) {
            file += bmp.m_file.mid(bmp.m_nOffset + nStride * y, nStride);
        }
        return file;
    };
    // Both row orders share one expected image: the sign of the height has to decide, not the
    // format line. The 24-bit cases allow no difference because no bits are widened.
    const struct {
        const char* m_pszName;
        EPixelFormat m_pixel;
        QByteArray m_file;
        int m_nOffset;
        const cv::Mat& m_expected;
        double m_dTolerance;
    } kCases[] = {
        {"565, bottom-up", EPixelFormat::Rgb565Le, bmp565.m_file, bmp565.m_nOffset,
         bmp565.m_reading, kWidening},
        {"565, top-down", EPixelFormat::Rgb565Le, TopDown(bmp565, 76), bmp565.m_nOffset,
         bmp565.m_reading, kWidening},
        {"24-bit, bottom-up", EPixelFormat::Bgr888, bmp24.m_file, bmp24.m_nOffset, bmp24.m_reading,
         0},
        {"24-bit, top-down", EPixelFormat::Bgr888, TopDown(bmp24, 112), bmp24.m_nOffset,
         bmp24.m_reading, 0},
    };
    for (const auto& c : kCases) {
        cv::Mat image;
        QString strError;
        // Header and pixels are passed apart, as a framer with a skip would hand them over.
        ASSERT_TRUE(DecodeWireFrame(Raw(c.m_pixel, 37, 9), c.m_file.mid(c.m_nOffset),
                                    c.m_file.left(c.m_nOffset), image, &strError))
            << c.m_pszName << ": " << strError.toStdString();
        EXPECT_LE(cv::norm(image, c.m_expected, cv::NORM_INF), c.m_dTolerance) << c.m_pszName;
    }
}

TEST(WirePixelsTest, ABmpHeaderThatContradictsTheLineIsSaid) {
    const CMagickBmp bmp = MagickBmp565(37, 9);
    ASSERT_FALSE(bmp.m_reading.empty());
    const QByteArray header = bmp.m_file.left(bmp.m_nOffset);
    const QByteArray pixels = bmp.m_file.mid(bmp.m_nOffset);
    // A copy of the header with one 32-bit field changed, so each case contradicts the line in a
    // single point.
    const auto Patched = [&header](int nAt, uint32_t nValue) {
        QByteArray patched = header;
        SetLe32(patched, nAt, nValue);
        return patched;
    };
    // The last member is a piece of the message that must appear, so a refusal for another reason
    // fails the case. Bytes 10, 18 and 30 of the header are the pixel offset, the width and the
    // compression. Compression 0 at 16 bits means 5-5-5, whose red mask is 7C00. Without padding
    // the pixels are 74 * 9 = 666 bytes, where the header calls for 76 * 9 = 684.
    const struct {
        const char* m_pszName;
        EPixelFormat m_pixel;
        QByteArray m_header;
        QByteArray m_pixels;
        const char* m_pszSaid;
    } kCases[] = {
        {"another width", EPixelFormat::Rgb565Le, Patched(18, 36), pixels, "36 × 9"},
        {"blue high on the line, red high in the masks", EPixelFormat::Bgr565Le, header, pixels,
         "bgr565le"},
        {"big-endian words on the line", EPixelFormat::Rgb565Be, header, pixels, "rgb565be"},
        {"pixels after more bytes than skipped", EPixelFormat::Rgb565Le,
         Patched(10, static_cast<uint32_t>(bmp.m_nOffset + 2)), pixels, "skip="},
        {"a header cut by the skip", EPixelFormat::Rgb565Le, header.left(40), pixels, "40 字节"},
        {"16 bits for a grey line", EPixelFormat::Grey8, header, pixels, "16 位"},
        {"no bit fields: 5-5-5", EPixelFormat::Rgb565Le, Patched(30, 0), pixels, "7c00"},
        {"rows without their padding", EPixelFormat::Rgb565Le, header, pixels.left(37 * 2 * 9),
         "76 字节"},
    };
    for (const auto& c : kCases) {
        cv::Mat image;
        QString strError;
        EXPECT_FALSE(
            DecodeWireFrame(Raw(c.m_pixel, 37, 9), c.m_pixels, c.m_header, image, &strError))
            << c.m_pszName;
        EXPECT_TRUE(strError.contains(QString::fromUtf8(c.m_pszSaid)))
            << c.m_pszName << ": " << strError.toStdString();
    }
    // Skipped bytes that are no BMP header leave the line as it is.
    cv::Mat image;
    // The pixels still carry their row padding here, so they are longer than the 666 bytes the
    // line needs, and the surplus is accepted. The error pointer may be null.
    EXPECT_TRUE(DecodeWireFrame(Raw(EPixelFormat::Rgb565Le, 37, 9), pixels,
                                QByteArray(header.size(), '\0'), image, nullptr));
}

// What the boards' own sketches put on the line, read with their presets: the sensor's bytes
// (high byte first, red in bits 15-11) raw, and printed as "0x" + image[i + 1] + image[i].
TEST(WirePixelsTest, FiveSixFivePresetsReadWhatTheBoardsSend) {
    constexpr int kW = 6;
    constexpr int kH = 4;
    const QByteArray sensor = Noise(kW * kH * 2, 11);
    QByteArray words(sensor.size(), Qt::Uninitialized);  // machine order for OpenCV
    // The sensor sends the high byte first and OpenCV reads words low byte first, so each pair is
    // exchanged.
    for (int i = 0; i < sensor.size(); i += 2) {
        words[i] = sensor[i + 1];
        words[i + 1] = sensor[i];
    }
    cv::Mat expected;
    cv::cvtColor(cv::Mat(kH, kW, CV_8UC2, words.data()), expected, cv::COLOR_BGR5652BGR);
    QByteArray printed;
    // The low byte is printed first: the sensor bytes F8 1F come out as "0x1FF8". The preset for
    // printed words therefore has to read the opposite byte order from the raw one to reach the
    // same colours.
    for (int i = 0; i < sensor.size(); i += 2) {
        printed +=
            "0x" + sensor.mid(i + 1, 1).toHex().toUpper() + sensor.mid(i, 1).toHex().toUpper();
        printed += i + 2 < sensor.size() ? ", " : "\n";
    }
    const struct {
        const char* m_pszPreset;
        QByteArray m_line;
    } kCases[] = {{"raw-rgb565", sensor}, {"hex-rgb565", "Image data will be printed\n" + printed}};
    for (const auto& c : kCases) {
        std::optional<CWireFormat> format =
            ParseWireLine(QString::fromUtf8(FindWirePreset(c.m_pszPreset)->m_pszLine), nullptr);
        ASSERT_TRUE(format.has_value()) << c.m_pszPreset;
        // The size is replaced after parsing, so the small frame of 48 bytes completes while the
        // pixel format and the framing remain the preset's own.
        format->m_nWidth = kW;
        format->m_nHeight = kH;
        CWireFramer framer(*format);
        std::vector<CWireEvent> events;
        framer.Feed(c.m_line, 0, events);
        framer.Finish(events);
        std::vector<QByteArray> frames;
        for (const CWireEvent& event : events) {
            if (event.m_kind == CWireEvent::EKind::Frame) frames.push_back(event.m_bytes);
        }
        ASSERT_EQ(frames.size(), 1u) << c.m_pszPreset;
        // Both routes are held to the same expected image with no tolerance, so a wrong byte order
        // in either preset fails.
        EXPECT_EQ(cv::norm(Decoded(*format, frames[0]), expected, cv::NORM_INF), 0)
            << c.m_pszPreset;
    }
}

// The presets' own sizes, each format against its reference: the bit formulas for 5-6-5 and
// the byte orders, OpenCV's conversion for YUV.
TEST(WirePixelsTest, EveryPresetSizeDecodesAsItsReference) {
    for (const CWirePreset& preset : WirePresets()) {
        const std::optional<CWireFormat> format =
            ParseWireLine(QString::fromUtf8(preset.m_pszLine), nullptr);
        ASSERT_TRUE(format.has_value()) << preset.m_pszName;
        const EPixelFormat pixel = format->m_pixel;
        // The comparison relies on the Bayer formats being at the end of the enum: a format added
        // after them would be skipped here as well.
        if (pixel == EPixelFormat::Jpeg || pixel >= EPixelFormat::BayerRggb) {
            continue;  // JPEG and Bayer have tests of their own
        }
        const int nW = format->m_nWidth;
        const int nH = format->m_nHeight;
        const QByteArray frame = Noise(format->FrameBytes(), nW + nH);
        const cv::Mat image = Decoded(Raw(pixel, nW, nH), frame);
        const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
        // The type has to match what the decoder gives for the format, since cv::norm needs both
        // images to be alike.
        cv::Mat expected(nH, nW, PixelFormatIsGrey(pixel) ? CV_8UC1 : CV_8UC3);
        for (int i = 0; i < nW * nH; ++i) {
            const uint8_t* q = p + i * PixelFormatBytes(pixel);
            // Formats without a case leave expected unwritten. YUV is filled in below, and
            // anything else stops at the assertion before the comparison.
            switch (pixel) {
                case EPixelFormat::Rgb565Be:
                    expected.at<cv::Vec3b>(i / nW, i % nW) = Reversed(Pixel565(q[0], q[1]));
                    break;
                case EPixelFormat::Rgb565Le:
                    expected.at<cv::Vec3b>(i / nW, i % nW) = Reversed(Pixel565(q[1], q[0]));
                    break;
                case EPixelFormat::Grey8:
                    expected.at<uint8_t>(i / nW, i % nW) = q[0];
                    break;
                default:
                    break;
            }
        }
        if (pixel == EPixelFormat::Yuyv || pixel == EPixelFormat::Uyvy) {
            cv::cvtColor(
                cv::Mat(nH, nW, CV_8UC2, const_cast<char*>(frame.constData())), expected,
                pixel == EPixelFormat::Yuyv ? cv::COLOR_YUV2BGR_YUYV : cv::COLOR_YUV2BGR_UYVY);
        }
        // Makes a new preset with another format fail with a clear message instead of being
        // compared with an image that was never filled.
        ASSERT_TRUE(pixel == EPixelFormat::Rgb565Be || pixel == EPixelFormat::Rgb565Le ||
                    pixel == EPixelFormat::Grey8 || pixel == EPixelFormat::Yuyv ||
                    pixel == EPixelFormat::Uyvy)
            << preset.m_pszName << ": a preset format without a reference here";
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0) << preset.m_pszName;
    }
}

// A Bayer mosaic made here from ImageMagick's photograph, each site keeping the colour its
// order names (R at the top left for RGGB): decoded, it is the photograph again, and read with
// any other order it is not.
TEST(WirePixelsTest, BayerOrdersNameTheTopLeftSites) {
    constexpr int kW = 640;  // rdy-bayer's size
    constexpr int kH = 480;
    QByteArray rgb = ToolOutput(QStringLiteral("convert"),
                                {QStringLiteral("rose:"), QStringLiteral("-resize"),
                                 QStringLiteral("%1x%2!").arg(kW).arg(kH), QStringLiteral("-depth"),
                                 QStringLiteral("8"), QStringLiteral("rgb:-")});
    // Checked before the buffer is wrapped below, which would otherwise read past a short output.
    ASSERT_EQ(rgb.size(), kW * kH * 3);
    cv::Mat photo;
    cv::cvtColor(cv::Mat(kH, kW, CV_8UC3, rgb.data()), photo, cv::COLOR_RGB2BGR);
    const struct {
        EPixelFormat m_pixel;
        const char* m_pszOrder;  // sites (0,0) (1,0) (0,1) (1,1)
    } kOrders[] = {{EPixelFormat::BayerRggb, "RGGB"},
                   {EPixelFormat::BayerBggr, "BGGR"},
                   {EPixelFormat::BayerGrbg, "GRBG"},
                   {EPixelFormat::BayerGbrg, "GBRG"}};
    const cv::Rect inner(2, 2, kW - 4, kH - 4);
    for (const auto& c : kOrders) {
        QByteArray mosaic(kW * kH, Qt::Uninitialized);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                // The order string covers a 2x2 tile that repeats over the picture: x = 3, y = 2
                // gives index 0 * 2 + 1, the G at the top right of RGGB.
                const char site = c.m_pszOrder[(y % 2) * 2 + x % 2];
                // Channel numbers in the photo's order: B is 0, G is 1, R is 2.
                const int nChannel = site == 'B' ? 0 : site == 'G' ? 1 : 2;
                mosaic[y * kW + x] = static_cast<char>(photo.at<cv::Vec3b>(y, x)[nChannel]);
            }
        }
        // Each mosaic is read with all four orders. The matching one must succeed and the other
        // three must fail, which rules out a decoder that ignores the order.
        for (const auto& read : kOrders) {
            const cv::Mat image = Decoded(Raw(read.m_pixel, kW, kH), mosaic);
            // The mean difference per channel: the L1 norm adds up all three channels, so it is
            // divided by the area times 3. A mean suits a photograph, where interpolation may be
            // far off at single edges.
            const double dMean =
                cv::norm(image(inner), photo(inner), cv::NORM_L1) / (inner.area() * 3.0);
            if (read.m_pixel == c.m_pixel) {
                // The two limits leave a band between 8 and 16 that neither kind of reading may
                // fall into, so right and wrong orders stay clearly apart.
                EXPECT_LT(dMean, 8) << c.m_pszOrder;
            } else {
                EXPECT_GT(dMean, 16) << c.m_pszOrder << " read as " << read.m_pszOrder;
            }
        }
    }
}

}  // namespace
