// Incremental decoding of the frame being received, for the live view.
#include "frames/LiveFrame.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "frames/FrameCodec.h"
#include "frames/FrameProgress.h"

namespace {

// Bytes kept from the buffer's start to recognise it again.
constexpr int kHeadBytes = 64;
// Line bytes decoded at a time (a row when rows are longer): the scratch stays in the cache and
// no buffer the size of a frame is touched for the first time while bytes arrive.
constexpr int64_t kChunkBytes = 32 * 1024;

// B, G, R (or grey) rows to B, G, R, 255. A plain loop rather than cv::cvtColor, which hands
// rows this size to OpenCV's thread pool: starting it costs more than the few rows a look
// brings, and its threads' stacks stay.
void ToBgra(const cv::Mat& src, cv::Mat& dst) {
    for (int y = 0; y < src.rows; ++y) {
        const uint8_t* pIn = src.ptr<uint8_t>(y);
        uint8_t* pOut = dst.ptr<uint8_t>(y);
        if (src.channels() == 3) {
            for (int x = 0; x < src.cols; ++x, pIn += 3, pOut += 4) {
                pOut[0] = pIn[0];
                pOut[1] = pIn[1];
                pOut[2] = pIn[2];
                pOut[3] = 255;
            }
        } else {
            for (int x = 0; x < src.cols; ++x, pOut += 4) {
                pOut[0] = pOut[1] = pOut[2] = pIn[x];
                pOut[3] = 255;
            }
        }
    }
}

QString Hex(uint8_t n) {
    return QStringLiteral("%1").arg(n, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

const cv::Scalar CLiveFrame::kDark(48, 32, 32, 255);

void CLiveFrame::Restart(int32_t nWidth, int32_t nHeight) {
    ++m_nGeneration;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_nBytes = 0;
    m_nGreyBytes = 0;
    m_head.clear();
    m_strFault.clear();
    if (!CheckFrameSize(nWidth, nHeight).isEmpty()) {
        m_image.release();
        m_lowFirst.release();
        m_grey.release();
        return;
    }
    try {
        for (cv::Mat* pPicture : {&m_image, &m_lowFirst, &m_grey}) {
            pPicture->create(nHeight, nWidth, CV_8UC4);
            pPicture->setTo(kDark);
        }
    } catch (const std::exception&) {
        // cv::Exception from OpenCV's allocator, or std::bad_alloc: the view shows nothing at
        // this size and says why; whoever asked goes on.
        m_image.release();
        m_lowFirst.release();
        m_grey.release();
        m_scratch.release();
        m_strFault = QStringLiteral("内存不足, 无法显示 %1 × %2 的帧 (需要 %3 MiB)。")
                         .arg(nWidth)
                         .arg(nHeight)
                         .arg(3 * 4 * int64_t{nWidth} * nHeight >> 20);
    }
}

void CLiveFrame::DecodeRows(const char* pBytes, int64_t nBytes, int nRow, cv::Mat& picture) {
    // m_scratch grows here; Update's caller catches the rare failure of that allocation.
    // 保存's own decoder into a few rows of scratch, then to 32 bits in the picture. Pixels of
    // the last row that the bytes do not reach stay dark.
    const int64_t nRowBytes = 2 * int64_t{m_nWidth};
    const int nRows = static_cast<int>((nBytes + nRowBytes - 1) / nRowBytes);
    if (m_scratch.rows < nRows || m_scratch.cols != m_nWidth)
        m_scratch.create(std::max(nRows, m_scratch.rows), m_nWidth, CV_8UC3);
    cv::Mat scratch = m_scratch.rowRange(0, nRows);
    const int nPartial = static_cast<int>(nBytes % nRowBytes / 2);
    if (nBytes % nRowBytes != 0) scratch.row(nRows - 1).colRange(nPartial, m_nWidth).setTo(kDark);
    DecodeFrame565(QByteArray::fromRawData(pBytes, static_cast<int>(nBytes)), 0, scratch);
    cv::Mat target = picture.rowRange(nRow, nRow + nRows);
    ToBgra(scratch, target);
}

bool CLiveFrame::Update(const QByteArray& raw, int32_t nWidth, int32_t nHeight) {
    bool bChanged = false;
    const bool bSameBuffer = raw.size() >= m_head.size() && raw.startsWith(m_head) &&
                             raw.size() >= m_nGreyBytes && raw.size() >= m_nBytes;
    if (nWidth != m_nWidth || nHeight != m_nHeight || !bSameBuffer) {
        Restart(nWidth, nHeight);
        bChanged = true;
    }
    if (m_image.empty()) return bChanged;
    if (m_head.size() < kHeadBytes && raw.size() > m_head.size()) m_head = raw.left(kHeadBytes);

    const int64_t nPixels = int64_t{nWidth} * nHeight;
    const int64_t nRowBytes = 2 * int64_t{nWidth};
    // Whole pixels only: a lone last byte waits for its partner.
    const int64_t nAvail = std::min<int64_t>(raw.size() & ~int64_t{1}, 2 * nPixels);
    if (nAvail > m_nBytes) {
        // From the start of the row that was partly done, a few rows at a time.
        const int64_t nChunk = std::max<int64_t>(1, kChunkBytes / nRowBytes) * nRowBytes;
        for (int64_t nAt = m_nBytes / nRowBytes * nRowBytes; nAt < nAvail; nAt += nChunk) {
            const int64_t nCount = std::min(nChunk, nAvail - nAt);
            const int nRow = static_cast<int>(nAt / nRowBytes);
            DecodeRows(raw.constData() + nAt, nCount, nRow, m_image);
            // The same bytes with the low byte of each pixel first.
            m_swapped.resize(static_cast<int>(std::max<int64_t>(m_swapped.size(), nCount)));
            const auto* pIn = reinterpret_cast<const uint8_t*>(raw.constData() + nAt);
            auto* pOut = reinterpret_cast<uint8_t*>(m_swapped.data());
            for (int64_t i = 0; i < nCount; i += 2) {
                pOut[i] = pIn[i + 1];
                pOut[i + 1] = pIn[i];
            }
            DecodeRows(m_swapped.constData(), nCount, nRow, m_lowFirst);
        }
        m_nBytes = nAvail;
        bChanged = true;
    }
    const int64_t nGrey = std::min<int64_t>(raw.size(), nPixels);
    if (nGrey > m_nGreyBytes) {
        // Whole rows straight from the buffer; a partial last row through a dark scratch row.
        const int nFirst = static_cast<int>(m_nGreyBytes / nWidth);
        const int nWhole = static_cast<int>(nGrey / nWidth);
        if (nWhole > nFirst) {
            const cv::Mat rows(nWhole - nFirst, nWidth, CV_8UC1,
                               const_cast<char*>(raw.constData()) + int64_t{nFirst} * nWidth);
            cv::Mat target = m_grey.rowRange(nFirst, nWhole);
            ToBgra(rows, target);
        }
        const int nRest = static_cast<int>(nGrey % nWidth);
        if (nRest > 0) {
            cv::Mat target = m_grey.row(nWhole).colRange(0, nRest);
            const cv::Mat part(1, nRest, CV_8UC1,
                               const_cast<char*>(raw.constData()) + int64_t{nWhole} * nWidth);
            ToBgra(part, target);
        }
        m_nGreyBytes = nGrey;
        bChanged = true;
    }
    return bChanged;
}
QString PixelText(const QByteArray& raw, int32_t nWidth, int32_t nX, int32_t nY) {
    const QString strWhere = QStringLiteral("x %1, y %2").arg(nX).arg(nY);
    const int64_t nAt = 2 * (int64_t{nY} * nWidth + nX);
    if (nAt >= raw.size()) {
        return QStringLiteral("%1: 还没有收到 (第 %2 字节起)")
            .arg(strWhere, GroupedNumber(nAt + 1));
    }
    const auto b0 = static_cast<uint8_t>(raw[static_cast<int>(nAt)]);
    if (nAt + 1 >= raw.size()) {
        return QStringLiteral("%1: 字节 %2 ??, 第二个字节还没有收到").arg(strWhere, Hex(b0));
    }
    const auto b1 = static_cast<uint8_t>(raw[static_cast<int>(nAt + 1)]);
    uint8_t aBgr[3];
    const QByteArray pixel = QByteArray::fromRawData(raw.constData() + nAt, 2);
    cv::Mat one(1, 1, CV_8UC3, aBgr);
    DecodeFrame565(pixel, 0, one);
    return QStringLiteral("%1: 字节 %2 %3 → R %4, G %5, B %6")
        .arg(strWhere, Hex(b0), Hex(b1))
        .arg(aBgr[2])
        .arg(aBgr[1])
        .arg(aBgr[0]);
}

std::optional<int32_t> BetterRowWidth(const QByteArray& raw, int32_t nWidth) {
    // A sample from the start keeps this a few milliseconds at most.
    constexpr int64_t kSample = 4096;  // bytes, of which every other one is compared
    constexpr int32_t kMinWidth = 8;
    constexpr int32_t kMaxWidth = 2048;
    const auto* p = reinterpret_cast<const uint8_t*>(raw.constData());
    const int64_t nSize = raw.size();
    // Mean difference between a pixel's first byte and the one a row below, over the sample.
    auto Score = [&](int32_t nCandidate) {
        const int64_t nStride = 2 * int64_t{nCandidate};
        const int64_t nCount = std::min(kSample, nSize - nStride);
        int64_t nSum = 0;
        for (int64_t i = 0; i < nCount; i += 2) nSum += std::abs(int{p[i]} - int{p[i + nStride]});
        return static_cast<double>(nSum) / static_cast<double>((nCount + 1) / 2);
    };
    // Three rows at the largest width looked at, and enough to compare per width.
    auto Enough = [&](int32_t nCandidate) { return nSize >= 2 * int64_t{nCandidate} + 256; };
    if (nWidth < kMinWidth || !Enough(nWidth) || nSize < 6 * int64_t{nWidth}) return std::nullopt;

    const double dCurrent = Score(nWidth);
    double dBest = std::numeric_limits<double>::max();
    int32_t nBest = 0;
    for (int32_t nCandidate = kMinWidth; nCandidate <= kMaxWidth && Enough(nCandidate);
         ++nCandidate) {
        const double dScore = Score(nCandidate);
        if (dScore < dBest) {
            dBest = dScore;
            nBest = nCandidate;
        }
    }
    // Only a clear difference counts: noise and smooth pictures are alike at many widths.
    if (nBest == 0 || nBest == nWidth || dBest * 1.5 + 1.0 >= dCurrent) return std::nullopt;
    return nBest;
}
