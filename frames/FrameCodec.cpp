// Packs and unpacks the frames that travel on the serial line.
#include "frames/FrameCodec.h"

#include <QDir>
#include <algorithm>
#include <array>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

// Not on Windows: GCC cannot align the Win64 stack to 32 bytes, so spilled AVX registers fault.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#include <immintrin.h>
#define PIXLANE_DECODE_AVX2 1
#endif

namespace {

#ifdef PIXLANE_DECODE_AVX2
// Byte masks for spreading three 16-byte channel planes into 48 bytes of interleaved pixels.
// Output byte 16 * block + p holds channel (block + p) % 3 (16 is 1 mod 3), so each plane is
// first shuffled once so that every position holds the byte some block wants from it there;
// each block then takes, at each position, the plane whose channel belongs there.
struct CInterleaveMasks {
    std::array<std::array<char, 16>, 3> shuffle{};  // per channel: plane byte for position p
    std::array<std::array<char, 16>, 3> take1{};    // per block: 0xFF where channel 1 belongs
    std::array<std::array<char, 16>, 3> take2{};    // per block: 0xFF where channel 2 belongs
};
constexpr CInterleaveMasks MakeInterleaveMasks() {
    CInterleaveMasks masks;
    for (int p = 0; p < 16; ++p) {
        for (int nChannel = 0; nChannel < 3; ++nChannel) {
            const int nBlock = ((nChannel - p) % 3 + 3) % 3;
            masks.shuffle[nChannel][p] = static_cast<char>((16 * nBlock + p) / 3);
        }
        for (int nBlock = 0; nBlock < 3; ++nBlock) {
            masks.take1[nBlock][p] = static_cast<char>((nBlock + p) % 3 == 1 ? 0xFF : 0);
            masks.take2[nBlock][p] = static_cast<char>((nBlock + p) % 3 == 2 ? 0xFF : 0);
        }
    }
    return masks;
}
constexpr CInterleaveMasks kInterleaveMasks = MakeInterleaveMasks();

__attribute__((target("avx2"))) inline __m256i BothLanes(const std::array<char, 16>& bytes) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
}

// 16 bytes from pLow into the low 128-bit lane, 16 from pHigh into the high one.
__attribute__((target("avx2"))) inline __m256i LoadHalves(const uint8_t* pLow,
                                                          const uint8_t* pHigh) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pLow))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pHigh)), 1);
}

// Decodes nPixels line pixels into B, G, R bytes in one pass, 32 pixels a step, and returns how
// many it did; the rest is left for the caller. Same results as the byte swap plus cvtColor
// below, without a second pass over a swapped copy.
__attribute__((target("avx2"))) int64_t DecodeRunAvx2(const uint8_t* pIn, uint8_t* pOut,
                                                      int64_t nPixels) {
    __m256i shuffle[3];
    __m256i take1[3];
    __m256i take2[3];
    for (int n = 0; n < 3; ++n) {
        shuffle[n] = BothLanes(kInterleaveMasks.shuffle[n]);
        take1[n] = BothLanes(kInterleaveMasks.take1[n]);
        take2[n] = BothLanes(kInterleaveMasks.take2[n]);
    }
    const __m256i kLowByte = _mm256_set1_epi16(0x00FF);
    const __m256i kF8 = _mm256_set1_epi8(static_cast<char>(0xF8));
    const __m256i kE0 = _mm256_set1_epi8(static_cast<char>(0xE0));
    const __m256i k1C = _mm256_set1_epi8(0x1C);
    int64_t i = 0;
    for (; i + 32 <= nPixels; i += 32) {
        const uint8_t* p = pIn + 2 * i;
        // Pixels 0-7 and 16-23 in one register, 8-15 and 24-31 in the other, so that packing
        // gives each 128-bit lane 16 pixels in order.
        const __m256i wA = LoadHalves(p, p + 32);
        const __m256i wB = LoadHalves(p + 16, p + 48);
        // Planes of the first and the second byte of each pixel.
        const __m256i first =
            _mm256_packus_epi16(_mm256_and_si256(wA, kLowByte), _mm256_and_si256(wB, kLowByte));
        const __m256i second =
            _mm256_packus_epi16(_mm256_srli_epi16(wA, 8), _mm256_srli_epi16(wB, 8));
        // Byte shifts done as 16-bit shifts; the masks drop what crossed from the other byte.
        const __m256i channel[3] = {
            _mm256_and_si256(first, kF8),
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(first, 5), kE0),
                            _mm256_and_si256(_mm256_srli_epi16(second, 3), k1C)),
            _mm256_and_si256(_mm256_slli_epi16(second, 3), kF8),
        };
        __m256i spread[3];
        for (int n = 0; n < 3; ++n) spread[n] = _mm256_shuffle_epi8(channel[n], shuffle[n]);
        __m256i blocks[3];
        for (int n = 0; n < 3; ++n)
            blocks[n] = _mm256_blendv_epi8(_mm256_blendv_epi8(spread[0], spread[1], take1[n]),
                                           spread[2], take2[n]);
        // Low lanes hold output bytes 0-47, high lanes 48-95.
        auto* q = reinterpret_cast<__m256i*>(pOut + 3 * i);
        _mm256_storeu_si256(q, _mm256_permute2x128_si256(blocks[0], blocks[1], 0x20));
        _mm256_storeu_si256(q + 1, _mm256_permute2x128_si256(blocks[2], blocks[0], 0x30));
        _mm256_storeu_si256(q + 2, _mm256_permute2x128_si256(blocks[1], blocks[2], 0x31));
    }
    return i;
}

// One line pixel: bits 15-11 to channel 0, 10-5 to channel 1, 4-0 to channel 2.
void DecodePixel(const uint8_t* pIn, uint8_t* pOut) {
    pOut[0] = static_cast<uint8_t>(pIn[0] & 0xF8);
    pOut[1] = static_cast<uint8_t>(((pIn[0] << 5) | (pIn[1] >> 3)) & 0xFC);
    pOut[2] = static_cast<uint8_t>(pIn[1] << 3);
}

bool UseAvx2() {
    static const bool s_bAvx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    return s_bAvx2;
}
#endif

}  // namespace

QString CheckFrameSize(int32_t nWidth, int32_t nHeight) {
    if (nWidth >= 1 && nHeight >= 1 && int64_t{nWidth} * nHeight <= kMaxFramePixels) {
        return {};
    }
    return QStringLiteral(
               "帧尺寸 %1 × %2 无效: 宽和高须为正整数, 且像素总数不超过 %3 (如 8192 × 8192)。")
        .arg(nWidth)
        .arg(nHeight)
        .arg(kMaxFramePixels);
}

QString CheckSendImage(const cv::Mat& image, const QString& strPath, int32_t nWidth,
                       int32_t nHeight) {
    const QString strSizeError = CheckFrameSize(nWidth, nHeight);
    if (!strSizeError.isEmpty()) return strSizeError;
    if (image.cols >= nWidth && image.rows >= nHeight) return {};
    return QStringLiteral("图像 %1 只有 %2 × %3, 小于帧尺寸 %4 × %5, 未发送。")
        .arg(QDir::toNativeSeparators(strPath))
        .arg(image.cols)
        .arg(image.rows)
        .arg(nWidth)
        .arg(nHeight);
}

int32_t DecodeFrame565(const QByteArray& raw, int32_t nEnd, cv::Mat& image) {
    if (image.empty() || image.type() != CV_8UC3) {
        return 0;
    }
    const int64_t nCols = image.cols;
    const int64_t nPixelsInImage = nCols * image.rows;
    int64_t nPixels = std::min<int64_t>(nPixelsInImage, raw.size() / 2);
    // An end the read position can never land on (odd, not positive, past the frame) is no end.
    if (nEnd > 0 && nEnd % 2 == 0 && nEnd <= 2 * nPixelsInImage) {
        nPixels = std::min<int64_t>(nPixels, nEnd / 2);
    }
    if (nPixels <= 0) {
        return 0;
    }

#ifdef PIXLANE_DECODE_AVX2
    if (UseAvx2()) {
        const auto* pRaw = reinterpret_cast<const uint8_t*>(raw.constData());
        for (int y = 0; int64_t{y} * nCols < nPixels; ++y) {
            const int64_t nRow = std::min(nCols, nPixels - y * nCols);
            const uint8_t* pIn = pRaw + 2 * y * nCols;
            uint8_t* pOut = image.ptr<uint8_t>(y);
            for (int64_t x = DecodeRunAvx2(pIn, pOut, nRow); x < nRow; ++x)
                DecodePixel(pIn + 2 * x, pOut + 3 * x);
        }
        return static_cast<int32_t>(nPixels * 2);
    }
#endif
    // Frames arrive continuously; keep the swap buffer instead of reallocating per frame.
    thread_local std::vector<uint16_t> swapped;
    swapped.resize(static_cast<size_t>(nPixels));
    const auto* pRaw = reinterpret_cast<const uint8_t*>(raw.constData());
    for (int64_t i = 0; i < nPixels; ++i) {
        swapped[i] = static_cast<uint16_t>((pRaw[2 * i] << 8) | pRaw[2 * i + 1]);
    }

    // With native 16-bit values, BGR5652RGB puts bits 15-11 into channel 0, as the line has it.
    const int nFullRows = static_cast<int>(nPixels / nCols);
    const int nRest = static_cast<int>(nPixels % nCols);
    if (nFullRows > 0) {
        const cv::Mat src(nFullRows, image.cols, CV_8UC2, swapped.data());
        cv::Mat dst = image.rowRange(0, nFullRows);
        cv::cvtColor(src, dst, cv::COLOR_BGR5652RGB);
    }
    if (nRest > 0) {
        const cv::Mat src(1, nRest, CV_8UC2, swapped.data() + int64_t{nFullRows} * nCols);
        cv::Mat dst = image(cv::Rect(0, nFullRows, nRest, 1));
        cv::cvtColor(src, dst, cv::COLOR_BGR5652RGB);
    }
    return static_cast<int32_t>(nPixels * 2);
}

void EncodePixel565(uint8_t b, uint8_t g, uint8_t r, uint8_t* pOut) {
    const uint16_t nValue = static_cast<uint16_t>(((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3));
    pOut[0] = static_cast<uint8_t>(nValue >> 8);
    pOut[1] = static_cast<uint8_t>(nValue & 0xFF);
}

QByteArray EncodeFrame565(const cv::Mat& image) {
    if (image.empty() || image.type() != CV_8UC3 ||
        int64_t{image.cols} * image.rows > kMaxFramePixels) {
        return {};
    }
    QByteArray out(image.cols * image.rows * 2, Qt::Uninitialized);
    auto* pOut = reinterpret_cast<uint8_t*>(out.data());
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* pRow = image.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x, pRow += 3, pOut += 2) {
            EncodePixel565(pRow[0], pRow[1], pRow[2], pOut);
        }
    }
    return out;
}

QByteArray EncodeSendFrame(const cv::Mat& image, int32_t nWidth, int32_t nHeight) {
    if (image.type() != CV_8UC3 || nWidth < 1 || nHeight < 1 || image.cols < nWidth ||
        image.rows < nHeight || int64_t{nWidth} * nHeight > kMaxFramePixels) {
        return {};
    }
    QByteArray out(nWidth * nHeight, Qt::Uninitialized);
    auto* pOut = reinterpret_cast<uint8_t*>(out.data());
    for (int y = 0; y < nHeight; ++y) {
        const uint8_t* pRow = image.ptr<uint8_t>(y);
        for (int x = 0; x < nWidth; ++x) {
            pOut[x] = static_cast<uint8_t>(pRow[3 * x] >> 1);
        }
        pOut += nWidth;
    }
    return out;
}

cv::Mat DecodeSendFrame(const QByteArray& frame, int32_t nWidth, int32_t nHeight) {
    if (!CheckFrameSize(nWidth, nHeight).isEmpty()) {
        return {};
    }
    cv::Mat grey(nHeight, nWidth, CV_8UC1, cv::Scalar(0));
    const int64_t nBytes = std::min<int64_t>(frame.size(), int64_t{nWidth} * nHeight);
    const auto* pIn = reinterpret_cast<const uint8_t*>(frame.constData());
    uint8_t* pOut = grey.ptr<uint8_t>(0);
    for (int64_t i = 0; i < nBytes; ++i) {
        // The device shifts the byte back left; a top bit it was never sent falls off.
        pOut[i] = static_cast<uint8_t>(pIn[i] << 1);
    }
    return grey;
}
