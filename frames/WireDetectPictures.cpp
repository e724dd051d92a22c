// The pictures each pixel format and size makes of a frame's bytes, scored: rows and columns
// alike at the right width, smooth channels in the right byte order, the 4:2:2 and Bayer
// layouts.
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "frames/WireDetectShared.h"
#include "frames/WirePixels.h"

namespace wire_detect {

// ----- pictures ---------------------------------------------------------------------------

double MeanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar sum = cv::mean(diff);
    return (sum[0] + sum[1] + sum[2] + sum[3]) / a.channels();
}

// How much neighbours differ against far-apart pixels: near 0 for a picture, near 1 for noise
// or a wrong width, format or byte order.
struct CNearFar {
    double m_dNear = 0;
    double m_dFar = 0;
};

CNearFar NeighbourDiffs(const cv::Mat& image) {
    if (image.cols < 4 || image.rows < 4) return {};
    const int nW = image.cols;
    const int nH = image.rows;
    const double dH =
        MeanAbsDiff(image(cv::Rect(0, 0, nW - 1, nH)), image(cv::Rect(1, 0, nW - 1, nH)));
    const double dV =
        MeanAbsDiff(image(cv::Rect(0, 0, nW, nH - 1)), image(cv::Rect(0, 1, nW, nH - 1)));
    const int nDx = nW / 3 + 1;
    const int nDy = nH / 2;
    const double dFar = MeanAbsDiff(image(cv::Rect(0, 0, nW - nDx, nH - nDy)),
                                    image(cv::Rect(nDx, nDy, nW - nDx, nH - nDy)));
    return {dH + dV, 2 * dFar};
}

struct CRawStats {
    bool m_bMosaic = false;  // a 2 x 2 period in both directions
    int m_nBayerOrder = 0;   // index into the Bayer formats, from the channel statistics
    bool m_bBayerRbUnsure = false;
};

// The raw bytes of a 1-byte-per-pixel band as a W x H picture: the mosaic test and the Bayer
// order (green on the diagonal whose sites agree; red the brighter of the others).
CRawStats RawStats(const cv::Mat& band) {
    CRawStats stats;
    const int nW = band.cols & ~1;
    const int nH = band.rows & ~1;
    if (nW < 6 || nH < 6) return stats;
    const cv::Mat b = band(cv::Rect(0, 0, nW, nH));
    const double h1 = MeanAbsDiff(b(cv::Rect(0, 0, nW - 2, nH)), b(cv::Rect(1, 0, nW - 2, nH)));
    const double h2 = MeanAbsDiff(b(cv::Rect(0, 0, nW - 2, nH)), b(cv::Rect(2, 0, nW - 2, nH)));
    const double v1 = MeanAbsDiff(b(cv::Rect(0, 0, nW, nH - 2)), b(cv::Rect(0, 1, nW, nH - 2)));
    const double v2 = MeanAbsDiff(b(cv::Rect(0, 0, nW, nH - 2)), b(cv::Rect(0, 2, nW, nH - 2)));
    stats.m_bMosaic = h1 > 1.25 * h2 + 0.5 && v1 > 1.25 * v2 + 0.5;
    double dSum[2][2] = {};
    double dDiagA = 0;
    double dDiagB = 0;
    for (int y = 0; y < nH; y += 2) {
        const uint8_t* p0 = b.ptr<uint8_t>(y);
        const uint8_t* p1 = b.ptr<uint8_t>(y + 1);
        for (int x = 0; x < nW; x += 2) {
            dSum[0][0] += p0[x];
            dSum[0][1] += p0[x + 1];
            dSum[1][0] += p1[x];
            dSum[1][1] += p1[x + 1];
            dDiagA += std::abs(p0[x] - p1[x + 1]);
            dDiagB += std::abs(p0[x + 1] - p1[x]);
        }
    }
    // Orders as in AllPixelFormats: RGGB, BGGR, GRBG, GBRG.
    if (dDiagA <= dDiagB) {  // green at top-left and bottom-right
        stats.m_nBayerOrder = dSum[0][1] >= dSum[1][0] ? 2 : 3;
        stats.m_bBayerRbUnsure = std::abs(dSum[0][1] - dSum[1][0]) < 0.02 * (dSum[0][1] + 1);
    } else {
        stats.m_nBayerOrder = dSum[0][0] >= dSum[1][1] ? 0 : 1;
        stats.m_bBayerRbUnsure = std::abs(dSum[0][0] - dSum[1][1]) < 0.02 * (dSum[0][0] + 1);
    }
    return stats;
}

// Whether 4:2:2 chroma sits at byte phase nPhase: steadier than the luma beside it, or the two
// chroma channels unlike each other.
// How far the bytes at phase nPhase (of 2) stray from neutral grey (128) and from the same
// channel a pixel pair on: 4:2:2 chroma stays close to both, luma does not.
double ChromaSpread(const uint8_t* p, int64_t n, int nPhase) {
    double dSum = 0;
    int64_t nCount = 0;
    for (int64_t i = nPhase; i + 4 < n; i += 2) {
        dSum += std::abs(p[i] - 128) + 0.5 * std::abs(p[i] - p[i + 4]);
        ++nCount;
    }
    return nCount > 0 ? dSum / nCount : 0;
}

// Pixels that are grey (red, green and blue alike, not black or white) when each byte pair is
// read as a 5-6-5 value with its first byte high (bFirstHigh) or low. Pictures hold many greys;
// swapping a grey's bytes gives a colour, so the right order shows more of them.
int64_t Grey565Pixels(const QByteArray& payload, bool bFirstHigh) {
    const auto* p = reinterpret_cast<const uint8_t*>(payload.constData());
    int64_t nGreys = 0;
    for (int64_t i = 0; i + 1 < payload.size(); i += 2) {
        if (p[i] == p[i + 1]) continue;
        const int v = bFirstHigh ? (p[i] << 8) | p[i + 1] : (p[i + 1] << 8) | p[i];
        const int r = (v >> 11) << 3;
        const int g = ((v >> 5) & 63) << 2;
        const int b = (v & 31) << 3;
        nGreys += std::max({r, g, b}) - std::min({r, g, b}) <= 8 ? 1 : 0;
    }
    return nGreys;
}

bool InPresets(EPixelFormat pixel) {
    static const std::vector<EPixelFormat> s_used = [] {
        std::vector<EPixelFormat> used;
        for (const CWirePreset& preset : WirePresets()) {
            const std::optional<CWireFormat> format =
                ParseWireLine(QString::fromUtf8(preset.m_pszLine), nullptr);
            if (format) used.push_back(format->m_pixel);
        }
        return used;
    }();
    return std::find(s_used.begin(), s_used.end(), pixel) != s_used.end();
}

// Scores every pixel format and size that makes frames of payload's size, best first.
// Widths worth decoding for nBpp bytes a pixel: sensor sizes, and the few whose rows of raw
// bytes are most alike (a wrong width shears, so row after row differs).
std::vector<int64_t> LikelyWidths(const QByteArray& payload, int nBpp) {
    const int64_t nPixels = payload.size() / nBpp;
    const auto* p = reinterpret_cast<const uint8_t*>(payload.constData());
    std::vector<std::pair<double, int64_t>> scored;
    for (int64_t nW = 8; nW <= 4096 && nW * nW / 4 <= nPixels; ++nW) {
        if (nPixels % nW != 0) continue;
        const int64_t nH = nPixels / nW;
        if (nH < 8 || nH > 4096 || nW * 4 < nH) continue;
        if (IsSensorSize(static_cast<int>(nW), static_cast<int>(nH))) {
            scored.emplace_back(-1.0, nW);
            continue;
        }
        const int64_t nStride = nW * nBpp;
        double dRows = 0;
        double dHalf = 0;
        const int64_t nStep = std::max<int64_t>(1, nH / 24);
        for (int64_t y = 0; y + 1 < nH; y += nStep) {
            const uint8_t* pRow = p + y * nStride;
            for (int64_t x = 0; x < nStride; x += 3) {
                dRows += std::abs(pRow[x] - pRow[x + nStride]);
                dHalf += std::abs(pRow[x] - pRow[x + nStride / 2 + (nBpp > 1 ? 1 : 0)]);
            }
        }
        scored.emplace_back(dRows / (dHalf + 1), nW);
    }
    std::sort(scored.begin(), scored.end());
    std::vector<int64_t> widths;
    for (const auto& [dScore, nW] : scored) {
        if (dScore >= 0 && widths.size() >= 6) break;
        widths.push_back(nW);
    }
    return widths;
}

std::vector<CPicture> ScorePictures(const QByteArray& payload) {
    std::vector<CPicture> pictures;
    const int64_t nBytes = payload.size();
    std::array<std::vector<int64_t>, 4> widths;
    for (int nBpp = 1; nBpp <= 3; ++nBpp) {
        if (nBytes % nBpp == 0) widths[nBpp] = LikelyWidths(payload, nBpp);
    }
    for (const EPixelFormat pixel : AllPixelFormats()) {
        const int nBpp = PixelFormatBytes(pixel);
        if (nBpp == 0 || nBytes % nBpp != 0) continue;
        const int64_t nPixels = nBytes / nBpp;
        const bool bBayer = pixel >= EPixelFormat::BayerRggb && pixel <= EPixelFormat::BayerGbrg;
        const bool bYuv = pixel == EPixelFormat::Yuyv || pixel == EPixelFormat::Uyvy;
        for (const int64_t nW : widths[nBpp]) {
            const int64_t nH = nPixels / nW;
            if ((bYuv && nW % 2 != 0) || (bBayer && (nW % 2 != 0 || nH % 2 != 0))) continue;
            // Bands of rows at the top, middle and bottom are enough to tell, and cheap at any
            // size; one band alone may be all one colour.
            const int nBand = static_cast<int>(std::min<int64_t>(nH / 3, 24)) & ~1;
            const int64_t nRowBytes = nW * nBpp;
            CNearFar sum;
            bool bDecoded = true;
            for (const int64_t nTop :
                 {int64_t{0}, ((nH - nBand) / 2) & ~int64_t{1}, (nH - nBand) & ~int64_t{1}}) {
                const QByteArray band = payload.mid(nTop * nRowBytes, nBand * nRowBytes);
                CWireFormat format;
                format.m_pixel = pixel;
                format.m_nWidth = static_cast<int32_t>(nW);
                format.m_nHeight = nBand;
                cv::Mat image;
                if (!DecodeWireFrame(format, band, image, nullptr)) {
                    bDecoded = false;
                    break;
                }
                const CNearFar diffs = NeighbourDiffs(image);
                sum.m_dNear += diffs.m_dNear;
                sum.m_dFar += diffs.m_dFar;
            }
            if (!bDecoded) continue;
            CPicture picture;
            picture.m_pixel = pixel;
            picture.m_nWidth = static_cast<int>(nW);
            picture.m_nHeight = static_cast<int>(nH);
            double dCost = sum.m_dNear / (sum.m_dFar + 1);
            picture.m_dRowLikeness = 1 - std::min(1.0, dCost);
            if (nBpp == 1) {
                // The whole frame: colour may lie in a small part of it.
                const cv::Mat raw(static_cast<int>(nH), static_cast<int>(nW), CV_8UC1,
                                  const_cast<char*>(payload.constData()));
                const CRawStats stats = RawStats(raw);
                if (pixel == EPixelFormat::Grey8 && stats.m_bMosaic) dCost = dCost * 2 + 0.1;
                if (bBayer) {
                    const int nOrder =
                        static_cast<int>(pixel) - static_cast<int>(EPixelFormat::BayerRggb);
                    if (!stats.m_bMosaic) dCost = dCost * 2 + 0.1;
                    if (nOrder != stats.m_nBayerOrder) {
                        const bool bSameDiagonal = (nOrder / 2) == (stats.m_nBayerOrder / 2);
                        // Red the brighter is weak evidence; the green diagonal is strong.
                        dCost *= bSameDiagonal ? 1.01 : 1.5;
                    }
                    if (stats.m_bBayerRbUnsure)
                        picture.m_strNote = QStringLiteral("红蓝位置无法从字节区分");
                }
            }
            if (bYuv) {
                const auto* pAll = reinterpret_cast<const uint8_t*>(payload.constData());
                const double dOdd = ChromaSpread(pAll, payload.size(), 1);
                const double dEven = ChromaSpread(pAll, payload.size(), 0);
                const bool bMine = pixel == EPixelFormat::Yuyv ? dOdd < dEven : dEven < dOdd;
                if (!bMine) dCost = dCost * 1.6 + 0.05;
                // Neither byte phase keeps near the neutral 128 that chroma of a picture does
                // (random bytes average about 106, even saturated bars stay below): no 4:2:2.
                if (std::min(dOdd, dEven) > 100) dCost = dCost * 1.6 + 0.05;
            }
            if (nBpp == 2 && !bYuv) {
                // 5-6-5: the byte order that shows greys.
                const bool bBigEndian = PixelFormatName(pixel).endsWith(QLatin1String("be"));
                const int64_t nHigh = Grey565Pixels(payload, true);
                const int64_t nLow = Grey565Pixels(payload, false);
                const int64_t nMargin = std::max<int64_t>(8, payload.size() / 2000);
                if ((bBigEndian && nLow > nHigh + nMargin) ||
                    (!bBigEndian && nHigh > nLow + nMargin)) {
                    dCost *= 1.3;
                }
            }
            if (nBpp == 3) {
                picture.m_strNote = QStringLiteral("RGB 与 BGR 顺序无法从字节区分");
                if (pixel == EPixelFormat::Bgr888) dCost *= 1.01;
            }
            // Where the bytes cannot tell (a grey picture's Bayer order), the formats the known
            // boards send come first.
            if (InPresets(pixel)) dCost *= 0.98;
            // Sensors send their own sizes, landscape.
            if (IsSensorSize(picture.m_nWidth, picture.m_nHeight)) {
                dCost *= 0.8;
            } else if (nW < nH) {
                dCost *= 1.1;
            }
            picture.m_dCost = dCost;
            pictures.push_back(picture);
        }
    }
    std::sort(pictures.begin(), pictures.end(),
              [](const CPicture& a, const CPicture& b) { return a.m_dCost < b.m_dCost; });
    return pictures;
}

}  // namespace wire_detect
