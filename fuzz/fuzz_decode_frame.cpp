// Fuzz target: DecodeFrame565 over random frame sizes, end positions and line bytes, checked
// pixel by pixel against the 5-6-5 layout and for bytes it must not touch.
#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>

#include "frames/FrameCodec.h"
#include "fuzz/FuzzCheck.h"

namespace {

// No decoded pixel can look like this: decoded channels 0 and 2 always have their low 3 bits
// clear.
const cv::Vec3b kUntouched(1, 2, 3);

cv::Vec3b ReferencePixel(uint8_t nHigh, uint8_t nLow) {
    const unsigned nValue = (unsigned{nHigh} << 8) | nLow;
    return cv::Vec3b(static_cast<uint8_t>((nValue >> 8) & 0xF8),
                     static_cast<uint8_t>((nValue >> 3) & 0xFC),
                     static_cast<uint8_t>((nValue << 3) & 0xF8));
}

}  // namespace

// Input: width, height, flags, 4 bytes of end position, then the line bytes up to the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    constexpr size_t kHeader = 7;
    if (nSize < kHeader || nSize > 65536) return 0;
    const int nWidth = 1 + pData[0] % 48;
    const int nHeight = 1 + pData[1] % 48;
    const uint8_t nFlags = pData[2];
    int32_t nEnd = 0;
    std::memcpy(&nEnd, pData + 3, sizeof nEnd);
    const int64_t nPixels = int64_t{nWidth} * nHeight;
    // Most raw end values can never be reached; fold half of them into the interesting range.
    if (nFlags & 1) nEnd = static_cast<int32_t>(nEnd % (2 * nPixels + 8)) - 2;

    // The line bytes run to the very end of the fuzzer's buffer, so ASan sees any over-read.
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(pData + kHeader),
                                                   static_cast<int>(nSize - kHeader));

    // Optionally a view into a larger image, whose border must stay as it was.
    const bool bView = nFlags & 2;
    cv::Mat outer(nHeight + (bView ? 2 : 0), nWidth + (bView ? 3 : 0), CV_8UC3,
                  cv::Scalar(1, 2, 3));
    cv::Mat image = bView ? outer(cv::Rect(1, 1, nWidth, nHeight)) : outer;

    if (nFlags & 4) {
        // Images the decoder must refuse without reading anything.
        cv::Mat wrongType(nHeight, nWidth, (nFlags & 8) ? CV_8UC1 : CV_16UC3, cv::Scalar(7));
        const cv::Mat before = wrongType.clone();
        FuzzRequire(DecodeFrame565(raw, nEnd, wrongType) == 0, "a wrong image type was decoded");
        FuzzRequire(cv::norm(wrongType, before, cv::NORM_INF) == 0,
                    "a wrong image type was written");
        cv::Mat empty;
        FuzzRequire(DecodeFrame565(raw, nEnd, empty) == 0 && empty.empty(),
                    "an empty image was decoded");
        return 0;
    }

    const int32_t nPos = DecodeFrame565(raw, nEnd, image);

    int64_t nDecoded = std::min<int64_t>(nPixels, raw.size() / 2);
    if (nEnd > 0 && nEnd % 2 == 0) nDecoded = std::min<int64_t>(nDecoded, nEnd / 2);
    FuzzRequire(nPos >= 0 && nPos % 2 == 0, "position is negative or odd");
    FuzzRequire(nPos <= raw.size() && nPos <= 2 * nPixels, "position is past the data or frame");
    FuzzRequire(nPos == 2 * nDecoded, "decoding stopped at the wrong position");
    FuzzRequire(image.data == outer.data + (bView ? outer.step[0] + 3 : 0) &&
                    image.rows == nHeight && image.cols == nWidth,
                "the image was reallocated");

    const auto* pRaw = reinterpret_cast<const uint8_t*>(raw.constData());
    for (int64_t i = 0; i < nPixels; ++i) {
        const cv::Vec3b pixel =
            image.at<cv::Vec3b>(static_cast<int>(i / nWidth), static_cast<int>(i % nWidth));
        if (i < nDecoded)
            FuzzRequire(pixel == ReferencePixel(pRaw[2 * i], pRaw[2 * i + 1]),
                        "pixel decoded wrongly");
        else
            FuzzRequire(pixel == kUntouched, "a pixel past the position was written");
    }
    if (bView) {
        image.setTo(cv::Scalar(1, 2, 3));
        FuzzRequire(
            cv::norm(outer, cv::Mat(outer.size(), CV_8UC3, cv::Scalar(1, 2, 3)), cv::NORM_INF) == 0,
            "bytes outside the view were written");
    }
    return 0;
}
