// Tests for loading image files picked for sending.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "frames/FrameCodec.h"
#include "frames/ImageLoad.h"

namespace {

// Table-driven CRC-32 in the bit-reversed form PNG uses for its chunks. The 256 entries are worked
// out on the first call and kept in a static; the register starts as all ones and is inverted at
// the end, and without either step the result would not match what a PNG reader computes.
uint32_t Crc32(const uint8_t* pData, size_t nSize) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < nSize; ++i) {
        c = table[(c ^ pData[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// Overwrites four bytes in place, most significant first, as PNG stores its integers: 20000 is
// 0x4E20 and becomes 00 00 4E 20. The array must already reach past nOffset + 3.
void PutBigEndian(QByteArray& bytes, int nOffset, uint32_t nValue) {
    for (int i = 0; i < 4; ++i) {
        bytes[nOffset + i] = static_cast<char>((nValue >> (24 - 8 * i)) & 0xFF);
    }
}

// The same for BMP, least significant byte first: 20000 becomes 20 4E 00 00.
void PutLittleEndian(QByteArray& bytes, int nOffset, uint32_t nValue) {
    for (int i = 0; i < 4; ++i) {
        bytes[nOffset + i] = static_cast<char>((nValue >> (8 * i)) & 0xFF);
    }
}

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. The
// returned array holds its own copy of the bytes, so the local buffer may go.
QByteArray Encode(const char* pszExt, const cv::Mat& image) {
    std::vector<uchar> buffer;
    EXPECT_TRUE(cv::imencode(pszExt, image, buffer));
    return QByteArray(reinterpret_cast<const char*>(buffer.data()),
                      static_cast<int>(buffer.size()));
}

// A real small PNG whose header claims another size, with a valid header checksum so that
// readers believe it.
QByteArray PngClaiming(uint32_t nWidth, uint32_t nHeight) {
    QByteArray png = Encode(".png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(10, 20, 30)));
    // Signature (8), IHDR length (4), "IHDR" at 12, width at 16, height at 20, CRC at 29.
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    PutBigEndian(png, 16, nWidth);
    PutBigEndian(png, 20, nHeight);
    // A PNG chunk's checksum covers its type and data but not its length: 4 bytes of "IHDR" plus
    // 13 of data are the 17 bytes from offset 12. It has to be computed after both sizes are
    // written, or it would describe the old header.
    PutBigEndian(png, 29, Crc32(reinterpret_cast<const uint8_t*>(png.constData()) + 12, 17));
    return png;
}

// BMP headers carry no checksum, so patching width and height is enough. A negative height marks
// rows stored top to bottom; the cast keeps its two's complement, so -20000 is written as E0 B1 FF
// FF.
QByteArray BmpClaiming(int32_t nWidth, int32_t nHeight) {
    QByteArray bmp = Encode(".bmp", cv::Mat(4, 4, CV_8UC3, cv::Scalar(10, 20, 30)));
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    PutLittleEndian(bmp, 18, static_cast<uint32_t>(nWidth));
    PutLittleEndian(bmp, 22, static_cast<uint32_t>(nHeight));
    return bmp;
}

// A gradient with a different course in each channel, so swapped channels show up as a difference.
// At 31 x 17 the values reach 240 and 128 without wrapping, which keeps the picture smooth and the
// JPEG loss low; at 64 x 64 they wrap after 32 pixels.
cv::Mat Pattern(int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 8), 200);
        }
    }
    return image;
}

// Averages the absolute difference for each channel and returns the worst of the three, so an
// error in one channel isn't diluted by the others. The result is 0 only when all pixels are
// equal.
double MaxMeanDiff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar mean = cv::mean(diff);
    return std::max({mean[0], mean[1], mean[2]});
}

// Each test gets its own temporary folder, which is removed with the fixture.
class ImageLoadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The file is closed when the QFile leaves scope, so the content is written out before a
    // caller hands the path to the loader.
    QString WriteFile(const QString& strName, const QByteArray& content) const {
        const QString strPath = m_dir.filePath(strName);
        QFile file(strPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << strPath.toStdString();
        EXPECT_EQ(file.write(content), content.size());
        return strPath;
    }

    QTemporaryDir m_dir;
};

// ---- Images that load ----

struct FormatCase {
    const char* pszName;
    const char* pszFile;
    double dMaxMeanDiff;  // 0 for lossless formats.
};

class ImageLoadFormatTest : public ImageLoadTest,
                            public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ImageLoadFormatTest, LoadsAsBgr) {
    const FormatCase& c = GetParam();
    // imwrite does not create folders, so the one the Chinese cases need must exist first; the
    // other cases just ignore it.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("图片"));
    const QString strPath = m_dir.filePath(QString::fromUtf8(c.pszFile));
    const cv::Mat source = Pattern(31, 17);
    // imwrite takes a byte string, so the path is converted to the encoding Qt uses for file
    // names.
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(strPath).toStdString(), source));

    QString strError;
    const cv::Mat image = LoadImageFile(strPath, &strError);
    ASSERT_FALSE(image.empty()) << strError.toStdString();
    EXPECT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(image.size(), source.size());
    // With a limit of 0 this demands an exact match; the JPEG cases may be off by 4 levels on
    // average.
    EXPECT_LE(MaxMeanDiff(image, source), c.dMaxMeanDiff);
}

// The last argument names the tests. gtest accepts only letters, digits and underscores there,
// which is why each case has a plain name beside its file name.
INSTANTIATE_TEST_SUITE_P(Formats, ImageLoadFormatTest,
                         ::testing::Values(FormatCase{"Png", "a.png", 0},
                                           FormatCase{"Jpeg", "a.jpg", 4.0},
                                           FormatCase{"Bmp", "a.bmp", 0},
                                           FormatCase{"ChineseFolder", "图片/测试.png", 0},
                                           FormatCase{"ChineseJpeg", "图片/测试.jpg", 4.0}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ImageLoadTest, GreyAlphaAndDeepSourcesBecomeEightBitBgr) {
    cv::Mat grey(6, 5, CV_8UC1);
    cv::randu(grey, 0, 256);
    cv::Mat bgra(6, 5, CV_8UC4);
    // Alpha is random too, so a loader that blended it into the colours instead of dropping it
    // would miss the expected values.
    cv::randu(bgra, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat deep(6, 5, CV_16UC3);
    cv::randu(deep, cv::Scalar::all(0), cv::Scalar::all(65536));

    cv::Mat greyAsBgr;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, greyAsBgr);
    cv::Mat bgraAsBgr;
    std::vector<cv::Mat> bgraChannels;
    cv::split(bgra, bgraChannels);
    // split yields B, G, R, A in that order, so removing the last channel removes alpha.
    bgraChannels.pop_back();
    cv::merge(bgraChannels, bgraAsBgr);
    cv::Mat deepAsBgr;
    // convertTo rounds and saturates: 65535 / 256 is 255.996 and ends as 255, while 511 / 256
    // gives 2 where a plain shift would give 1. Hence the tolerance of 1 for this case.
    deep.convertTo(deepAsBgr, CV_8U, 1.0 / 256);

    struct Case {
        const char* pszName;
        cv::Mat source;
        cv::Mat expected;
        double dTolerance;  // Scaling 16 bits down may round either way.
    };
    for (const Case& c : std::vector<Case>{{"grey.png", grey, greyAsBgr, 0},
                                           {"bgra.png", bgra, bgraAsBgr, 0},
                                           {"deep.png", deep, deepAsBgr, 1}}) {
        const QString strPath = WriteFile(c.pszName, Encode(".png", c.source));
        QString strError;
        const cv::Mat image = LoadImageFile(strPath, &strError);
        // Also catches a failed load, since an empty Mat has type CV_8UC1. It must stop here
        // because absdiff needs matching types.
        ASSERT_EQ(image.type(), CV_8UC3) << c.pszName << ": " << strError.toStdString();
        cv::Mat diff;
        cv::absdiff(image, c.expected, diff);
        double dMax = 0;
        // minMaxLoc with a single channel is what is wanted here: reshape(1) turns 5 pixels of 3
        // channels into 15 columns. Taking the maximum, not the mean, holds every single value to
        // the tolerance.
        cv::minMaxLoc(diff.reshape(1), nullptr, &dMax);
        EXPECT_LE(dMax, c.dTolerance) << c.pszName;
    }
}

// ---- Files that are refused ----

struct RefuseCase {
    const char* pszName;
    QString strFile;
    QByteArray content;  // Written unless bCreate is false.
    bool bCreate;
    const char* pszHint;  // Part of the reason the user must see.
};

// gtest finds this by argument type and prints the case's name in its messages instead of a dump
// of the struct's bytes.
void PrintTo(const RefuseCase& c, std::ostream* pOs) {
    *pOs << c.pszName;
}

class ImageLoadRefuseTest : public ImageLoadTest,
                            public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(ImageLoadRefuseTest, RefusesWithFileAndReason) {
    const RefuseCase& c = GetParam();
    // With bCreate false only the path is formed, so the loader meets a file that isn't there.
    const QString strPath = c.bCreate ? WriteFile(c.strFile, c.content) : m_dir.filePath(c.strFile);
    QString strError;
    const cv::Mat image = LoadImageFile(strPath, &strError);
    EXPECT_TRUE(image.empty());
    // The path is compared in the platform's own separators, the form the message is expected to
    // show.
    EXPECT_TRUE(strError.contains(QDir::toNativeSeparators(strPath))) << strError.toStdString();
    EXPECT_TRUE(strError.contains(QString::fromUtf8(c.pszHint))) << strError.toStdString();
}

// The sizes sit on both sides of the limit: 8192 x 8193 is a single row more than the 8192 x 8192
// that the edge test below expects to get past the header check. The top-down BMP must be reported
// with a positive height.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageLoadRefuseTest,
    ::testing::Values(
        RefuseCase{"Empty", "empty.png", "", true, "空"},
        RefuseCase{"Text", "notes.png", "这不是图像, just text\n", true, "不是可识别的图像"},
        RefuseCase{"TruncatedPng", "cut.png", Encode(".png", Pattern(64, 64)).left(100), true,
                   "不是可识别的图像"},
        RefuseCase{"Missing", "missing.png", "", false, "无法打开"},
        RefuseCase{"MissingInChineseFolder", "不存在/图.png", "", false, "无法打开"},
        // The header is read first, so the decoder never allocates 20000 x 20000.
        RefuseCase{"HugePngHeader", "huge.png", PngClaiming(20000, 20000), true, "20000 × 20000"},
        RefuseCase{"HugeBmpHeader", "huge.bmp", BmpClaiming(20000, 20000), true, "20000 × 20000"},
        RefuseCase{"HugeTopDownBmpHeader", "down.bmp", BmpClaiming(20000, -20000), true,
                   "20000 × 20000"},
        RefuseCase{"JustOverLimitPng", "over.png", PngClaiming(8192, 8193), true, "8192 × 8193"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The folder carries an image suffix, so the refusal can't come from its name.
TEST_F(ImageLoadTest, RefusesFolder) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder.png"));
    const QString strPath = m_dir.filePath("folder.png");
    QString strError;
    EXPECT_TRUE(LoadImageFile(strPath, &strError).empty());
    EXPECT_TRUE(strError.contains(QDir::toNativeSeparators(strPath))) << strError.toStdString();
    EXPECT_TRUE(strError.contains("文件夹")) << strError.toStdString();
}

// A sparse file: refused by its size without being read into memory.
TEST_F(ImageLoadTest, RefusesFileTooLargeForAnyFrame) {
    const QString strPath = m_dir.filePath("giant.bmp");
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // resize sets the length without writing data, 16 bytes for each pixel of the largest frame.
    ASSERT_TRUE(file.resize(kMaxFramePixels * 16));
    file.close();
    QString strError;
    EXPECT_TRUE(LoadImageFile(strPath, &strError).empty());
    EXPECT_TRUE(strError.contains(QDir::toNativeSeparators(strPath))) << strError.toStdString();
    EXPECT_TRUE(strError.contains("过大")) << strError.toStdString();
}

TEST_F(ImageLoadTest, LargestAllowedHeaderIsNotRefusedForItsSize) {
    // 8192 x 8192 is allowed: the header passes and only the missing pixel data fails.
    const QString strPath = WriteFile("edge.png", PngClaiming(8192, 8192));
    QString strError;
    EXPECT_TRUE(LoadImageFile(strPath, &strError).empty());
    // Both checks are needed: this one shows that the size was not the reason, the next one that
    // decoding was.
    EXPECT_FALSE(strError.contains("8192 × 8192")) << strError.toStdString();
    EXPECT_TRUE(strError.contains("不是可识别的图像")) << strError.toStdString();
}

}  // namespace
