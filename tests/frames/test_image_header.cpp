// Tests for reading the image size from file headers, format by format.
#include <gtest/gtest.h>

#include <QByteArray>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "frames/ImageHeader.h"

namespace {

// Odd, distinct sides, so swapped or off-by-one readings show; JPEG 2000 needs 32 or more.
constexpr int kWidth = 41;
constexpr int kHeight = 33;

// Makes a real file of kWidth × kHeight noise in the format that pszExt selects. params is passed
// to the encoder as it is, in pairs of flag and value.
QByteArray Encode(const char* pszExt, int nType, const std::vector<int>& params = {}) {
    cv::Mat image(kHeight, kWidth, nType);
    // The upper bound is exclusive: 256 covers the full 8-bit range, while float pixels stay below
    // 1.
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(nType == CV_32FC3 ? 1 : 256));
    std::vector<uchar> buffer;
    // An ASSERT macro would not compile here, because it returns without a value. After a failed
    // encode the function goes on and returns what the buffer holds.
    EXPECT_TRUE(cv::imencode(pszExt, image, buffer, params)) << pszExt;
    return QByteArray(reinterpret_cast<const char*>(buffer.data()),
                      static_cast<int>(buffer.size()));
}

// Cuts the boxes off a JP2 file and keeps the bare codestream, which begins with its start marker
// followed directly by the size marker.
QByteArray Codestream() {
    const QByteArray jp2 = Encode(".jp2", CV_8UC3);
    return jp2.mid(jp2.indexOf(QByteArray("\xff\x4f\xff\x51")));
}

// Writes the low nCount bytes of nValue, highest first: 640 in two bytes becomes 02 80. The bytes
// must already exist, so builders size their array before patching it.
void PutBig(QByteArray& bytes, int nOffset, uint32_t nValue, int nCount = 4) {
    for (int i = 0; i < nCount; ++i)
        bytes[nOffset + i] = static_cast<char>(nValue >> (8 * (nCount - 1 - i)));
}
// The same with the lowest byte first: 640 in two bytes becomes 80 02.
void PutLittle(QByteArray& bytes, int nOffset, uint32_t nValue, int nCount = 4) {
    for (int i = 0; i < nCount; ++i) bytes[nOffset + i] = static_cast<char>(nValue >> (8 * i));
}
// Takes ints so that values above 0x7F need no cast in the lists, and zeros are kept like other
// bytes.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int n : values) bytes.append(static_cast<char>(n));
    return bytes;
}

// fnMake builds the file when a test asks for it, so each test encodes its own copy. bText selects
// the looser check for cut files.
struct CRealFile {
    const char* pszName;
    std::function<QByteArray()> fnMake;
    bool bText;  // a text header: a cut size word reads as a smaller number
};

// A file of every format the decoder reads, as the encoder writes it.
std::vector<CRealFile> RealFiles() {
    // Codestream is passed by bare name, which works while only the overload without parameters is
    // declared. Moving this function below the five-parameter one would make the name ambiguous.
    return {
        {"png", [] { return Encode(".png", CV_8UC3); }, false},
        {"grey png", [] { return Encode(".png", CV_8UC1); }, false},
        {"jpeg", [] { return Encode(".jpg", CV_8UC3); }, false},
        {"progressive jpeg",
         [] {
             return Encode(".jpg", CV_8UC3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
         },
         false},
        {"bmp", [] { return Encode(".bmp", CV_8UC3); }, false},
        {"tiff", [] { return Encode(".tiff", CV_8UC3); }, false},
        {"lossy webp", [] { return Encode(".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 80}); },
         false},
        {"lossless webp", [] { return Encode(".webp", CV_8UC3); }, false},
        {"radiance", [] { return Encode(".hdr", CV_32FC3); }, true},
        {"ppm", [] { return Encode(".ppm", CV_8UC3); }, true},
        {"pgm", [] { return Encode(".pgm", CV_8UC1); }, true},
        {"pam", [] { return Encode(".pam", CV_8UC3); }, true},
        {"pfm", [] { return Encode(".pfm", CV_32FC3); }, true},
        {"sun raster", [] { return Encode(".ras", CV_8UC3); }, false},
        {"jp2", [] { return Encode(".jp2", CV_8UC3); }, false},
        {"j2k codestream", Codestream, false},
        {"exr", [] { return Encode(".exr", CV_32FC3); }, false},
    };
}

TEST(ImageHeaderTest, EveryFormatTheEncoderWritesGivesItsSizeAsTheDecoderSeesIt) {
    for (const CRealFile& file : RealFiles()) {
        SCOPED_TRACE(file.pszName);
        const QByteArray bytes = file.fnMake();
        const std::optional<CImageSize> size = ReadImageHeader(bytes);
        // A failure here leaves the whole test, so the remaining formats are not tried.
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->nWidth, kWidth);
        EXPECT_EQ(size->nHeight, kHeight);
        // The Mat only wraps the bytes without copying them, so they must outlive the call. Its
        // constructor takes a non-const pointer, hence the cast.
        const cv::Mat decoded = cv::imdecode(
            cv::Mat(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData())),
            cv::IMREAD_UNCHANGED);
        EXPECT_EQ(decoded.cols, size->nWidth);
        EXPECT_EQ(decoded.rows, size->nHeight);
    }
}

// A file cut anywhere never reads as a different size: its own size, or nothing (a cut
// decimal word of a text header reads smaller, never larger).
TEST(ImageHeaderTest, AFileCutAnywhereGivesItsOwnSizeOrNothing) {
    for (const CRealFile& file : RealFiles()) {
        SCOPED_TRACE(file.pszName);
        const QByteArray bytes = file.fnMake();
        // Tries each shorter length from 0 up, but not the whole file, which the test above
        // covers.
        for (int nCut = 0; nCut < bytes.size(); ++nCut) {
            const std::optional<CImageSize> size = ReadImageHeader(bytes.left(nCut));
            if (!size) continue;
            // With a height of 33, a cut after its first digit can read as 3, so text headers are
            // held only to an upper limit.
            if (file.bText) {
                EXPECT_LE(size->nWidth, kWidth) << "cut at " << nCut;
                EXPECT_LE(size->nHeight, kHeight) << "cut at " << nCut;
            } else {
                EXPECT_EQ(size->nWidth, kWidth) << "cut at " << nCut;
                EXPECT_EQ(size->nHeight, kHeight) << "cut at " << nCut;
            }
        }
    }
}

// A width of 0 alone marks a row as refused. The fields have 64 bits because the cap of 2^31 is
// one more than a 32-bit int can hold.
struct CHeaderCase {
    const char* pszName;
    QByteArray bytes;
    int64_t nWidth;  // 0: refused
    int64_t nHeight;
};

// A little-endian classic TIFF whose first directory holds the given (tag, type, value)
// entries, each with a count of nCount.
QByteArray TiffWith(std::vector<std::array<uint32_t, 3>> entries, uint32_t nCount = 1) {
    // The header points to offset 8, directly behind itself, where the directory starts with its
    // 16-bit entry count. Only the low byte of that count is filled in, so this holds up to 255
    // entries.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff.append(static_cast<char>(entries.size())).append('\0');
    for (const auto& e : entries) {
        QByteArray entry(12, '\0');
        PutLittle(entry, 0, e[0], 2);
        PutLittle(entry, 2, e[1], 2);
        PutLittle(entry, 4, nCount);
        // Type 3 is a 16-bit value and takes two of the four value bytes; other types get all
        // four.
        PutLittle(entry, 8, e[2], e[1] == 3 ? 2 : 4);
        tiff += entry;
    }
    // Four zero bytes say that no further directory follows.
    return tiff + QByteArray(4, '\0');
}

// The big-endian 64-bit variant: offsets, counts and values take 8 bytes and an entry takes 20.
QByteArray BigTiffWith(uint32_t nWidth, uint32_t nHeight) {
    QByteArray tiff("MM\0\x2b\0\x08\0\0\0\0\0\0\0\0\0\x10", 16);
    QByteArray count(8, '\0');
    // Fills the low half of the 8-byte entry count; the high half stays zero. The entry's count at
    // 8 and value at 16 below are written the same way.
    PutBig(count, 4, 2);
    tiff += count;
    for (const auto& [nTag, nValue] : {std::pair{256u, nWidth}, std::pair{257u, nHeight}}) {
        QByteArray entry(20, '\0');
        PutBig(entry, 0, nTag, 2);
        PutBig(entry, 2, 16, 2);  // LONG8
        PutBig(entry, 8, 1);
        PutBig(entry, 16, nValue);
        tiff += entry;
    }
    return tiff;
}

// Signature, chunk length and chunk type fill 16 bytes, so width lies at 16 and height at 20. No
// checksum follows the chunk data, so the reader must give the size without one.
QByteArray Png(uint32_t nWidth, uint32_t nHeight) {
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    png += QByteArray(13, '\0');
    PutBig(png, 16, nWidth);
    PutBig(png, 20, nHeight);
    return png;
}

QByteArray Bmp(uint32_t nInfoSize, uint32_t nWidth, uint32_t nHeight) {
    QByteArray bmp("BM", 2);
    bmp += QByteArray(24, '\0');
    PutLittle(bmp, 14, nInfoSize);
    // The 12-byte header stores 16-bit sides at 18 and 20; larger ones store 32-bit sides at 18
    // and 22. A negative side arrives as its two's complement, so -480 must read back as 480.
    if (nInfoSize == 12) {
        PutLittle(bmp, 18, nWidth, 2);
        PutLittle(bmp, 20, nHeight, 2);
    } else {
        PutLittle(bmp, 18, nWidth);
        PutLittle(bmp, 22, nHeight);
    }
    return bmp;
}

// SOI, an APP0 segment, fill bytes, then a frame header of the given marker.
QByteArray Jpeg(int nSofMarker, uint16_t nWidth, uint16_t nHeight) {
    // The segment length of 4 counts its own two bytes, which leaves 'J' and 'F' as content. The
    // two 0xFF after them are fill that the reader has to skip before the next marker.
    QByteArray jpeg = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xFF});
    jpeg += Bytes({0xFF, nSofMarker, 0x00, 0x0B, 0x08, 0, 0, 0, 0, 0x01, 0x01, 0x11, 0x00});
    // The frame header stores height before width, and swapping the two offsets would swap the
    // sides.
    PutBig(jpeg, 15, nHeight, 2);
    PutBig(jpeg, 17, nWidth, 2);
    return jpeg;
}

QByteArray WebpVp8x(uint32_t nWidth, uint32_t nHeight) {
    QByteArray webp("RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0", 24);
    webp += QByteArray(6, '\0');
    // The format stores each side minus one in three bytes, so 1 << 24 becomes FF FF FF, the
    // largest side it can hold. A side of 0 would wrap round to that same value.
    PutLittle(webp, 24, nWidth - 1, 3);
    PutLittle(webp, 27, nHeight - 1, 3);
    return webp;
}

// The image area runs from the left and top offsets to the right and bottom edges, so its width is
// nRight - nLeft: 700 - 60 = 640. Equal edges leave an empty area.
QByteArray Codestream(uint32_t nRight, uint32_t nBottom, uint32_t nLeft, uint32_t nTop,
                      int nComponents) {
    QByteArray siz("\xff\x4f\xff\x51", 4);
    siz += QByteArray(40, '\0');
    PutBig(siz, 8, nRight);
    PutBig(siz, 12, nBottom);
    PutBig(siz, 16, nLeft);
    PutBig(siz, 20, nTop);
    PutBig(siz, 40, static_cast<uint32_t>(nComponents), 2);
    return siz;
}

QByteArray Exr(const char* pszName, const char* pszType, std::vector<int32_t> values) {
    QByteArray exr("\x76\x2f\x31\x01\x02\0\0\0", 8);
    exr += QByteArray("channels\0chlist\0\x02\0\0\0\0\0", 22);  // an attribute to step over
    exr += QByteArray(pszName) + '\0' + QByteArray(pszType) + '\0';
    // An attribute is its name, its type, a 4-byte length and the value. Four integers give a
    // length of 16; a fifth makes it 20, which the reader must refuse for a window.
    QByteArray value(4 + 4 * static_cast<int>(values.size()), '\0');
    PutLittle(value, 0, static_cast<uint32_t>(4 * values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        PutLittle(value, 4 + 4 * static_cast<int>(i), static_cast<uint32_t>(values[i]));
    // The single zero byte after the last attribute ends the header.
    return exr + value + '\0';
}

// A signature box, then a codestream box with the given length. Length 0 means that the box runs
// to the end of the file, and anything from 2 to 7 could not even hold the box's own 8-byte
// header.
QByteArray Jp2(uint32_t nBoxLength) {
    QByteArray jp2("\0\0\0\x0cjP  \r\n\x87\n", 12);
    QByteArray box(8, '\0');
    PutBig(box, 0, nBoxLength);
    box.replace(4, 4, "jp2c");
    return jp2 + box + Codestream(640, 480, 0, 0, 3);
}

// Headers built by hand for the variants and refusals the encoder never writes.
std::vector<CHeaderCase> HeaderCases() {
    // Sides beyond 2^31 are reported as this value instead of being refused, and each side is
    // capped on its own: the huge PFM keeps its height of 2.
    constexpr int64_t kCap = int64_t{1} << 31;
    // Some sizes here are not the stored width and height. A 16 × 16 TIFF with tiles of 16,384
    // reports the tile, as the larger of the two. An EXR window includes both edges, so -10 to 629
    // is 629 + 10 + 1 = 640 wide, and 5 to 484 is 480 high.
    return {
        {"png at the 32-bit limit is capped", Png(0xFFFFFFFF, 0xFFFFFFFF), kCap, kCap},
        {"png with a zero side", Png(0, 480), 0, 0},
        {"png signature only", QByteArray("\x89PNG\r\n\x1a\n", 8), 0, 0},
        {"png without IHDR first", Png(640, 480).replace("IHDR", "IDAT"), 0, 0},
        {"jpeg baseline after fill bytes", Jpeg(0xC0, 640, 480), 640, 480},
        {"jpeg progressive", Jpeg(0xC2, 1920, 1080), 1920, 1080},
        {"jpeg lossless", Jpeg(0xC3, 7, 5), 7, 5},
        {"jpeg huffman table is no frame", Jpeg(0xC4, 640, 480), 0, 0},
        {"jpeg scan before any frame", Jpeg(0xDA, 640, 480), 0, 0},
        {"jpeg segment length below 2",
         Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xC0}), 0, 0},
        {"jpeg garbage between segments", Bytes({0xFF, 0xD8, 0x00, 0xFF, 0xC0}), 0, 0},
        {"bmp os/2 core header", Bmp(12, 300, 200), 300, 200},
        {"bmp top-down", Bmp(40, 640, static_cast<uint32_t>(-480)), 640, 480},
        {"bmp negative width counts whole", Bmp(124, static_cast<uint32_t>(-64), 48), 64, 48},
        {"bmp unknown info size", Bmp(20, 640, 480), 0, 0},
        {"tiff shorts", TiffWith({{256, 3, 640}, {257, 3, 480}}), 640, 480},
        {"tiff a tile larger than the image counts",
         TiffWith({{256, 3, 16}, {257, 3, 16}, {322, 4, 16384}, {323, 4, 16384}}), 16384, 16384},
        {"tiff the first width counts", TiffWith({{256, 4, 64}, {256, 4, 99999}, {257, 4, 32}}),
         64, 32},
        {"tiff without a height", TiffWith({{256, 3, 640}}), 0, 0},
        {"tiff a size held elsewhere", TiffWith({{256, 3, 640}, {257, 3, 480}}, 2), 0, 0},
        {"tiff a rational size", TiffWith({{256, 5, 640}, {257, 5, 480}}), 0, 0},
        {"tiff directory past the end", QByteArray("II*\0\xff\xff\0\0", 8), 0, 0},
        {"bigtiff", BigTiffWith(70000, 3), 70000, 3},
        {"webp extended", WebpVp8x(1 << 24, 9), 1 << 24, 9},
        {"webp lossy without its start code",
         QByteArray("RIFF\0\0\0\0WEBPVP8 \0\0\0\0\0\0\0\0\0\0\0\x40\0\x30\0", 30), 0, 0},
        {"webp unknown chunk", QByteArray("RIFF\0\0\0\0WEBPVP9 \0\0\0\0", 20), 0, 0},
        {"pgm with comments", "P5\n# made by hand\n 640 # width\n480\n255\n", 640, 480},
        {"pbm", "P4 8 2\n", 8, 2},
        {"pam", "P7\nDEPTH 3\nHEIGHT 5\nWIDTH 9\nMAXVAL 255\nENDHDR\n", 9, 5},
        {"pam without a height", "P7\nWIDTH 9\nENDHDR\nHEIGHT 5\n", 0, 0},
        {"ppm with a sign", "P6\n+640 +480\n255\n", 640, 480},
        {"ppm negative", "P6\n-640 480\n255\n", 0, 0},
        {"ppm a letter in the size", "P6\n64O 480\n255\n", 0, 0},
        {"ppm no blank after the magic", "P6640 480\n", 0, 0},
        {"pfm huge is capped", "PF\n99999999999999 2\n-1.0\n", kCap, 2},
        {"radiance x first", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+X 48 -Y 32\n", 48, 32},
        {"radiance y first", "#?RGBE\n\n-Y 32 +X 48\n", 48, 32},
        {"radiance two y axes", "#?RGBE\n\n-Y 32 +Y 48\n", 0, 0},
        {"radiance no blank line", "#?RGBE\nFORMAT=32-bit_rle_rgbe\n-Y 32 +X 48\n", 0, 0},
        {"sun raster", Bytes({0x59, 0xA6, 0x6A, 0x95, 0, 0, 1, 0, 0, 0, 0, 2}), 256, 2},
        {"sun raster cut", Bytes({0x59, 0xA6, 0x6A, 0x95, 0, 0, 1, 0}), 0, 0},
        {"j2k with an offset origin", Codestream(700, 500, 60, 20, 3), 640, 480},
        {"j2k empty area", Codestream(60, 500, 60, 20, 3), 0, 0},
        {"j2k five components", Codestream(640, 480, 0, 0, 5), 0, 0},
        {"jp2 box to the end", Jp2(0), 640, 480},
        {"jp2 box shorter than its header", Jp2(4), 0, 0},
        {"exr with an offset window", Exr("dataWindow", "box2i", {-10, 5, 629, 484}), 640, 480},
        {"exr window inside out", Exr("dataWindow", "box2i", {10, 5, 9, 484}), 0, 0},
        {"exr window of the wrong size", Exr("dataWindow", "box2i", {0, 0, 9, 9, 0}), 0, 0},
        {"exr without a window", Exr("displayWindow", "box2i", {0, 0, 9, 9}), 0, 0},
        {"gif is not read", "GIF89a\x10\0\x10\0", 0, 0},
        {"empty", QByteArray(), 0, 0},
    };
}

TEST(ImageHeaderTest, VariantsAndRefusalsByHand) {
    for (const CHeaderCase& c : HeaderCases()) {
        SCOPED_TRACE(c.pszName);
        const std::optional<CImageSize> size = ReadImageHeader(c.bytes);
        if (c.nWidth == 0) {
            // The streamed sizes are evaluated only when this check fails, which is exactly when
            // size holds a value.
            EXPECT_FALSE(size.has_value()) << size->nWidth << " x " << size->nHeight;
            continue;
        }
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->nWidth, c.nWidth);
        EXPECT_EQ(size->nHeight, c.nHeight);
    }
}

TEST(ImageHeaderTest, AJpegIsCompleteOnlyWithItsEndMarkerAfterTheScan) {
    const QByteArray jpeg = Encode(".jpg", CV_8UC3);
    // The first scan marker separates the headers from the image data; the cut cases below are
    // measured from it.
    const int nScan = jpeg.indexOf(QByteArray("\xff\xda"));
    // Without a match the index would be -1, and the header-only cases would no longer be cut
    // where they claim.
    ASSERT_GT(nScan, 0);
    // An end marker counts only after a scan, so headers followed directly by one are incomplete.
    // It need not be the last thing in the file, as the row with trailing bytes shows. Cutting 2
    // bytes removes just that marker, and nScan + 4 keeps the scan marker and its length field but
    // nothing of the content.
    const struct {
        const char* pszName;
        QByteArray bytes;
        bool bComplete;
    } kCases[] = {
        {"whole", jpeg, true},
        {"with bytes after the end", jpeg + "trailing", true},
        {"cut in the image data", jpeg.left(jpeg.size() - 100), false},
        {"cut before the end marker", jpeg.left(jpeg.size() - 2), false},
        {"cut in the scan header", jpeg.left(nScan + 4), false},
        {"headers only, then an end marker", jpeg.left(nScan) + "\xff\xd9", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(JpegComplete(c.bytes), c.bComplete);
    }
}

}  // namespace
