// Packs and unpacks the frames that travel on the serial line.
#include "frames/FrameCodec.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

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
