// The wire line detector: text, JPEG signatures, lengths, pauses and repeats find where frames
// lie; the picture each pixel format and size makes ranks what fits; the real framer checks it.
#include "frames/WireDetect.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "frames/FrameProgress.h"
#include "frames/WireFramer.h"
#include "frames/WirePixels.h"

namespace {

// Sizes sensors send, tried first and preferred when the bytes allow several.
constexpr std::array<std::array<int, 2>, 18> kSensorSizes{{{96, 96},
                                                           {128, 128},
                                                           {160, 120},
                                                           {176, 144},
                                                           {240, 240},
                                                           {320, 240},
                                                           {324, 244},
                                                           {352, 288},
                                                           {400, 296},
                                                           {480, 320},
                                                           {640, 480},
                                                           {800, 600},
                                                           {1024, 768},
                                                           {1280, 720},
                                                           {1280, 1024},
                                                           {1600, 1200},
                                                           {64, 48},
                                                           {80, 60}}};

constexpr int64_t kMinFrameBytes = 64;
constexpr int kMaxSkipFound = 1100;  // a BMP header and then some
constexpr int kMaxPatternFound = 16;
// Above this a picture is noise: neighbours differ as much as far-apart pixels.
constexpr double kNoiseCost = 0.72;
// Quiet time that separates frames when nothing shorter stands out.
constexpr int64_t kMinPauseMs = 30;

bool IsSensorSize(int nW, int nH) {
    return std::any_of(kSensorSizes.begin(), kSensorSizes.end(),
                       [&](const auto& size) { return size[0] == nW && size[1] == nH; });
}

QString SizeText(int64_t nBytes) {
    if (nBytes >= 1 << 20) return QStringLiteral("%1 MB").arg(nBytes / 1048576.0, 0, 'f', 1);
    if (nBytes >= 1 << 10) return QStringLiteral("%1 KB").arg(nBytes / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 字节").arg(nBytes);
}

uint8_t At(const QByteArray& bytes, int64_t i) {
    return static_cast<uint8_t>(bytes.constData()[i]);
}

// ----- text -------------------------------------------------------------------------------

bool IsPrintable(uint8_t c) {
    return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
}

double PrintableShare(const QByteArray& bytes) {
    const int64_t n = std::min<int64_t>(bytes.size(), 1 << 16);
    if (n == 0) return 0;
    int64_t nPrintable = 0;
    for (int64_t i = 0; i < n; ++i) nPrintable += IsPrintable(At(bytes, i)) ? 1 : 0;
    return static_cast<double>(nPrintable) / n;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One token of a hex line into out: "HH", "HHHH..." pairs, or a "0x" word of up to 4 digits.
bool TakeHexToken(const QByteArray& token, QByteArray& out, bool& bWords) {
    if (token.size() >= 3 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        const int nDigits = token.size() - 2;
        if (nDigits > 4) return false;
        uint32_t nValue = 0;
        for (int i = 2; i < token.size(); ++i) {
            const int n = HexValue(token[i]);
            if (n < 0) return false;
            nValue = nValue * 16 + static_cast<uint32_t>(n);
        }
        bWords = true;
        out += static_cast<char>(nValue >> 8);
        out += static_cast<char>(nValue & 0xFF);
        return true;
    }
    if (token.isEmpty() || token.size() % 2 != 0) return false;
    QByteArray bytes;
    for (int i = 0; i < token.size(); i += 2) {
        const int nHigh = HexValue(token[i]);
        const int nLow = HexValue(token[i + 1]);
        if (nHigh < 0 || nLow < 0) return false;
        bytes += static_cast<char>(nHigh * 16 + nLow);
    }
    out += bytes;
    return true;
}

bool IsAddress(const QByteArray& token) {
    if (token.size() < 2 || !token.endsWith(':')) return false;
    int nFrom = token.startsWith("0x") ? 2 : 0;
    if (token.size() - 1 - nFrom > 8) return false;
    for (int i = nFrom; i + 1 < token.size(); ++i) {
        if (HexValue(token[i]) < 0) return false;
    }
    return true;
}

// Hex dump text as bytes; a line that is not hex ends a run, as a pause does (boundaries).
struct CHexText {
    QByteArray m_bytes;
    std::vector<int64_t> m_boundaries;
    bool m_bWords = false;
    int64_t m_nHexLines = 0;
    int64_t m_nTextLines = 0;
};

CHexText ReadHexText(const QByteArray& text) {
    CHexText hex;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty()) continue;
        QByteArray out;
        bool bHex = false;
        bool bFirst = true;
        for (const QByteArray& rawToken : line.split(' ')) {
            QByteArray token = rawToken.trimmed();
            if (token.endsWith(',')) token.chop(1);
            if (token.isEmpty()) continue;
            if (bFirst && IsAddress(token)) {
                bFirst = false;
                continue;
            }
            bFirst = false;
            if (!TakeHexToken(token, out, hex.m_bWords)) break;
            bHex = true;
        }
        if (bHex) {
            ++hex.m_nHexLines;
            hex.m_bytes += out;
        } else {
            ++hex.m_nTextLines;
            const bool bNew =
                hex.m_boundaries.empty() || hex.m_boundaries.back() != hex.m_bytes.size();
            if (bNew) hex.m_boundaries.push_back(hex.m_bytes.size());
        }
    }
    return hex;
}

// ----- JPEG -------------------------------------------------------------------------------

// The end (after FF D9) of a JPEG starting at nStart, found by walking its segments to a scan
// and its entropy data to the end marker; -1 when the bytes are no JPEG.
int64_t JpegEnd(const QByteArray& bytes, int64_t nStart) {
    const int64_t n = bytes.size();
    int64_t i = nStart + 2;
    bool bScan = false;
    int nSegments = 0;
    while (i + 1 < n) {
        if (!bScan) {
            if (At(bytes, i) != 0xFF) return -1;
            uint8_t m = At(bytes, i + 1);
            while (m == 0xFF && i + 2 < n) m = At(bytes, ++i + 1);
            if (m == 0xD9) return nSegments > 0 ? i + 2 : -1;
            if (m < 0xC0 || m == 0xD8) return -1;
            if (i + 3 >= n) return -1;
            const int64_t nLength = (At(bytes, i + 2) << 8) | At(bytes, i + 3);
            if (nLength < 2) return -1;
            ++nSegments;
            i += 2 + nLength;
            bScan = m == 0xDA;
            continue;
        }
        const char* p = static_cast<const char*>(
            std::memchr(bytes.constData() + i, 0xFF, static_cast<size_t>(n - i)));
        if (p == nullptr) return -1;
        i = p - bytes.constData();
        if (i + 1 >= n) return -1;
        const uint8_t m = At(bytes, i + 1);
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF) {
            i += m == 0xFF ? 1 : 2;
            continue;
        }
        if (m == 0xD9) return i + 2;
        bScan = false;  // another segment (progressive JPEGs have several scans)
    }
    return -1;
}

struct CSpan {
    int64_t m_nStart = 0;
    int64_t m_nEnd = 0;
};

std::vector<CSpan> FindJpegs(const QByteArray& bytes) {
    std::vector<CSpan> jpegs;
    const int64_t n = bytes.size();
    int64_t i = 0;
    while (i + 3 < n) {
        const char* p = static_cast<const char*>(
            std::memchr(bytes.constData() + i, 0xFF, static_cast<size_t>(n - i)));
        if (p == nullptr) break;
        i = p - bytes.constData();
        if (i + 3 < n && At(bytes, i + 1) == 0xD8 && At(bytes, i + 2) == 0xFF) {
            const int64_t nEnd = JpegEnd(bytes, i);
            if (nEnd > 0) {
                jpegs.push_back({i, nEnd});
                i = nEnd;
                continue;
            }
        }
        ++i;
    }
    return jpegs;
}

// ----- patterns ---------------------------------------------------------------------------

QByteArray CommonPrefix(const std::vector<QByteArray>& parts, int nMost) {
    if (parts.empty()) return {};
    QByteArray prefix = parts.front().left(nMost);
    for (const QByteArray& part : parts) {
        int k = 0;
        while (k < prefix.size() && k < part.size() && prefix[k] == part[k]) ++k;
        prefix.truncate(k);
    }
    return prefix;
}

QByteArray CommonSuffix(const std::vector<QByteArray>& parts, int nMost) {
    if (parts.empty()) return {};
    QByteArray suffix = parts.front().right(nMost);
    for (const QByteArray& part : parts) {
        int k = 0;
        while (k < suffix.size() && k < part.size() &&
               suffix[suffix.size() - 1 - k] == part[part.size() - 1 - k]) {
            ++k;
        }
        suffix = suffix.right(k);
    }
    return suffix;
}

// A recurring byte string cut where a text line begins: text between frames is not framing.
QByteArray CutAtText(QByteArray bytes, bool bFromFront) {
    if (bFromFront) {
        // The bytes before a line end that begins with a printable run belong to the text.
        const int nEnd = bytes.indexOf('\n') >= 0 ? bytes.indexOf('\n') : bytes.indexOf('\r');
        if (nEnd < 0) return bytes;
        int nRun = nEnd;
        while (nRun > 0 && IsPrintable(static_cast<uint8_t>(bytes[nRun - 1]))) --nRun;
        return bytes.left(nRun);
    }
    const int nLast = bytes.lastIndexOf('\n');
    return nLast >= 0 ? bytes.mid(nLast + 1) : bytes;
}

// The part of a recurring run that is a marker, not pixels: up to the first zero byte.
QByteArray NonZeroLead(const QByteArray& bytes) {
    const int nZero = bytes.indexOf('\0');
    return (nZero < 0 ? bytes : bytes.left(nZero)).left(kMaxPatternFound);
}
QByteArray NonZeroTail(const QByteArray& bytes) {
    const int nZero = bytes.lastIndexOf('\0');
    return (nZero < 0 ? bytes : bytes.mid(nZero + 1)).right(8);
}

int64_t ReadLength(const QByteArray& bytes, int64_t nAt, int nBytes, bool bBigEndian) {
    int64_t nValue = 0;
    for (int k = 0; k < nBytes; ++k) {
        const int64_t b = At(bytes, nAt + (bBigEndian ? k : nBytes - 1 - k));
        nValue = (nValue << 8) | b;
    }
    return nValue;
}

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

struct CPicture {
    EPixelFormat m_pixel = EPixelFormat::Grey8;
    int m_nWidth = 0;
    int m_nHeight = 0;
    double m_dCost = 1;  // lower is better
    double m_dRowLikeness = 0;
    QString m_strNote;
};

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

// ----- periods ----------------------------------------------------------------------------

struct CCycles {
    int64_t m_nPeriod = 0;
    std::vector<int64_t> m_starts;  // where whole cycles begin
    int64_t m_nPauseMs = 0;         // the shortest pause before a cycle (0: not timed)
    int64_t m_nInnerPauseMs = 0;    // the longest pause inside one
    bool m_bFromRepeats = false;    // found by a recurring byte string, not by pauses or text
};

// The most common distance between boundaries, counting each and the next three after it.
CCycles CyclesFromBoundaries(const std::vector<CWireDetector::CPause>& bounds, int64_t nTotal) {
    CCycles cycles;
    if (bounds.size() < 2) return cycles;
    int64_t nMaxMs = 0;
    for (const auto& pause : bounds) nMaxMs = std::max(nMaxMs, pause.m_nMs);
    // Frames are set apart by the longest pauses; shorter ones lie inside frames.
    // The stream's start begins a frame as a pause does (a join mid-frame just adds no match).
    std::vector<int64_t> starts{0};
    for (const auto& pause : bounds) {
        if (pause.m_nOffset == 0) continue;
        if (pause.m_nMs * 2 >= nMaxMs) {
            starts.push_back(pause.m_nOffset);
        } else {
            cycles.m_nInnerPauseMs = std::max(cycles.m_nInnerPauseMs, pause.m_nMs);
        }
    }
    std::map<int64_t, int> counts;
    for (size_t i = 0; i < starts.size(); ++i) {
        for (size_t j = i + 1; j < starts.size() && j <= i + 3; ++j) {
            const int64_t d = starts[j] - starts[i];
            if (d >= kMinFrameBytes) ++counts[d];
        }
    }
    int nBest = 0;
    for (const auto& [nDistance, nCount] : counts) {
        if (nCount > nBest) {
            nBest = nCount;
            cycles.m_nPeriod = nDistance;
        }
    }
    if (nBest < 1) return {};
    cycles.m_nPauseMs = nMaxMs;
    for (size_t i = 0; i < starts.size(); ++i) {
        const bool bWhole =
            std::binary_search(starts.begin(), starts.end(), starts[i] + cycles.m_nPeriod) ||
            starts[i] + cycles.m_nPeriod == nTotal;
        if (bWhole) cycles.m_starts.push_back(starts[i]);
    }
    for (const auto& pause : bounds) {
        if (pause.m_nMs * 2 >= nMaxMs) cycles.m_nPauseMs = std::min(cycles.m_nPauseMs, pause.m_nMs);
    }
    return cycles;
}

// Without pauses: a 3-byte string that recurs at one distance through the whole stream.
CCycles CyclesFromRepeats(const QByteArray& bytes) {
    CCycles cycles;
    const int64_t n = std::min<int64_t>(bytes.size(), int64_t{4} << 20);
    if (n < 4 * kMinFrameBytes) return cycles;
    constexpr int kBits = 20;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const auto Key = [p](int64_t i) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        return (v * 2654435761u) >> (32 - kBits);
    };
    // Strings with a period of one or two bytes are flat or 4:2:2 pixels, not markers.
    const auto Flat = [p](int64_t i) { return p[i] == p[i + 2]; };
    std::vector<uint32_t> counts(size_t{1} << kBits, 0);
    for (int64_t i = 0; i + 3 <= n; ++i) {
        if (!Flat(i)) ++counts[Key(i)];
    }
    // Strings seen at least 3 times but rarely: a marker recurs once a frame.
    const uint32_t nMost = static_cast<uint32_t>(std::max<int64_t>(3, n / kMinFrameBytes));
    std::vector<uint32_t> first(counts.size() + 1, 0);
    for (size_t k = 0; k < counts.size(); ++k) {
        const bool bKeep = counts[k] >= 3 && counts[k] <= nMost;
        first[k + 1] = first[k] + (bKeep ? counts[k] : 0);
    }
    std::vector<int64_t> positions(first.back());
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (int64_t i = 0; i + 3 <= n; ++i) {
        if (Flat(i)) continue;
        const uint32_t k = Key(i);
        if (counts[k] >= 3 && counts[k] <= nMost) positions[fill[k]++] = i;
    }
    int64_t nBestPeriod = 0;
    int64_t nBestAnchor = -1;
    int nBestSupport = 0;
    std::map<int64_t, int> distances;
    for (size_t k = 0; k < counts.size(); ++k) {
        const uint32_t nFrom = first[k];
        const uint32_t nTo = first[k + 1];
        if (nTo - nFrom < 3) continue;
        distances.clear();
        for (uint32_t i = nFrom; i < nTo; ++i) {
            for (uint32_t j = i + 1; j < nTo && j <= i + 1; ++j) {
                const int64_t d = positions[j] - positions[i];
                if (d >= kMinFrameBytes) ++distances[d];
            }
        }
        for (const auto& [nDistance, nSupport] : distances) {
            const double dNeeded = 0.6 * (static_cast<double>(n) / nDistance - 1);
            if (nSupport < 2 || nSupport < dNeeded) continue;
            // The distance that spans most of the stream (a marker recurs in every frame);
            // among equals the shorter.
            const int64_t nSpan = int64_t{nSupport} * nDistance;
            const int64_t nBestSpan = int64_t{nBestSupport} * nBestPeriod;
            if (nBestPeriod == 0 || nSpan > nBestSpan ||
                (nSpan == nBestSpan && nDistance < nBestPeriod)) {
                nBestPeriod = nDistance;
                nBestSupport = nSupport;
                nBestAnchor = positions[nFrom];
            }
        }
    }
    if (nBestPeriod == 0) return cycles;
    // Back up from the string over bytes every cycle repeats: the marker's start.
    const int64_t nAnchor = nBestAnchor % nBestPeriod;
    int64_t nStart = nAnchor + nBestPeriod;
    for (int nBack = 0; nBack < kMaxPatternFound && nStart > nBestPeriod; ++nBack) {
        const uint8_t c = p[nStart - 1];
        bool bSame = c != 0;
        for (int64_t s = nStart - 1; bSame && s < n; s += nBestPeriod) bSame = p[s] == c;
        if (!bSame) break;
        --nStart;
    }
    nStart %= nBestPeriod;
    cycles.m_nPeriod = nBestPeriod;
    cycles.m_bFromRepeats = true;
    for (int64_t s = nStart; s + nBestPeriod <= bytes.size(); s += nBestPeriod) {
        cycles.m_starts.push_back(s);
    }
    return cycles;
}

// ----- candidates -------------------------------------------------------------------------

struct CDraft {
    CWireFormat m_format;
    double m_dQuality = 0;  // 0 to 1, from the picture or the JPEG's own structure
    QString m_strEvidence;
};

bool IsTextHexStream(const QByteArray& bytes) {
    return PrintableShare(bytes) > 0.97;
}

// Runs the real framer with the line over the stream: the share of the bytes it explains and
// the first frame it gives.
struct CCheck {
    double m_dExplained = 0;
    int64_t m_nFrames = 0;
    QByteArray m_frame;
};

CCheck CheckWithFramer(const CWireFormat& format, const QByteArray& bytes,
                       const std::vector<CWireDetector::CPause>& pauses, int64_t nTotalDecoded) {
    CCheck check;
    CWireFramer framer(format);
    std::vector<CWireEvent> events;
    int64_t nNow = 0;
    int64_t nAt = 0;
    const bool bTimed = format.m_framing == EFraming::Gap && format.m_nGapMs > 0;
    if (bTimed) {
        for (const auto& pause : pauses) {
            framer.Feed(bytes.constData() + nAt, pause.m_nOffset - nAt, nNow, events);
            nAt = pause.m_nOffset;
            nNow += pause.m_nMs;
            framer.Idle(nNow, events);
        }
    }
    framer.Feed(bytes.constData() + nAt, bytes.size() - nAt, nNow, events);
    framer.Finish(events);
    int64_t nOverhead = format.m_marker.Size() + format.m_sync.Size() + format.m_nLengthBytes +
                        format.m_nSkip + format.m_trailer.Size();
    int64_t nExplained = 0;
    for (const CWireEvent& event : events) {
        if (event.m_kind == CWireEvent::EKind::Frame) {
            if (check.m_frame.isEmpty()) check.m_frame = event.m_bytes;
            ++check.m_nFrames;
            nExplained += event.m_bytes.size() + nOverhead;
        } else if (event.m_kind == CWireEvent::EKind::Text && !format.m_bHex) {
            nExplained += event.m_bytes.size() + 2;
        }
    }
    check.m_dExplained =
        nTotalDecoded > 0 ? std::min(1.0, static_cast<double>(nExplained) / nTotalDecoded) : 0;
    return check;
}

void AddJpegDrafts(const QByteArray& bytes, const std::vector<CSpan>& jpegs, bool bHex,
                   std::vector<CDraft>& drafts) {
    CWireFormat format;
    format.m_pixel = EPixelFormat::Jpeg;
    format.m_framing = EFraming::Jpeg;
    format.m_bHex = bHex;
    QString strEvidence = QStringLiteral("%1 张 JPEG (FF D8 FF … FF D9)").arg(jpegs.size());

    // A length in front of each JPEG equal to its size, maybe a few bytes before it.
    struct CLengthFit {
        int m_nBytes;
        bool m_bBig;
        int m_nSkip;
        int m_nHits;
    };
    std::optional<CLengthFit> best;
    for (int nSkip = 0; nSkip <= 16; ++nSkip) {
        for (const int nLength : {4, 3, 2}) {
            for (const bool bBig : {false, true}) {
                int nHits = 0;
                int nRoom = 0;
                for (size_t i = 0; i < jpegs.size(); ++i) {
                    const int64_t nAt = jpegs[i].m_nStart - nSkip - nLength;
                    const int64_t nPrevEnd = i == 0 ? 0 : jpegs[i - 1].m_nEnd;
                    if (nAt < nPrevEnd) continue;
                    ++nRoom;
                    const int64_t nSize = jpegs[i].m_nEnd - jpegs[i].m_nStart;
                    if (ReadLength(bytes, nAt, nLength, bBig) == nSize) ++nHits;
                }
                // A frame that lost bytes keeps its length: most, not all, must agree.
                const bool bEnough = nHits == nRoom || (nHits >= 2 && nHits * 10 >= nRoom * 6);
                if (nHits >= 1 && bEnough && (!best || nHits > best->m_nHits)) {
                    best = CLengthFit{nLength, bBig, nSkip, nHits};
                }
            }
        }
    }
    if (best) {
        format.m_framing = EFraming::Length;
        format.m_nLengthBytes = best->m_nBytes;
        format.m_bLengthBigEndian = best->m_bBig;
        format.m_nSkip = best->m_nSkip;
        // What lies between one JPEG's end and the next one's length: trailer, text, sync.
        std::vector<QByteArray> gaps;
        QByteArray lead;
        for (size_t i = 0; i < jpegs.size(); ++i) {
            const int64_t nLengthAt = jpegs[i].m_nStart - best->m_nSkip - best->m_nBytes;
            const int64_t nPrevEnd = i == 0 ? 0 : jpegs[i - 1].m_nEnd;
            if (nLengthAt < nPrevEnd) continue;
            const QByteArray gap = bytes.mid(nPrevEnd, nLengthAt - nPrevEnd);
            if (i == 0) {
                lead = gap;
            } else {
                gaps.push_back(gap);
            }
        }
        QByteArray sync = CutAtText(CommonSuffix(gaps, kMaxPatternFound), false);
        QByteArray trailer = CutAtText(CommonPrefix(gaps, kMaxPatternFound), true);
        if (!gaps.empty() && sync.size() == gaps.front().size()) {
            // The same bytes every time: split them into the trailer and the sync.
            const QByteArray whole = sync;
            if (!lead.isEmpty() && whole.endsWith(lead)) {
                sync = lead;
            } else if (const int nAgain = whole.indexOf(whole[0], 1); nAgain > 0) {
                sync = whole.mid(nAgain);
            }
            trailer = whole.left(whole.size() - sync.size());
        } else if (gaps.empty()) {
            sync = CutAtText(lead.right(kMaxPatternFound), false);
            trailer.clear();
        }
        if (!sync.isEmpty()) format.m_sync = WirePatternOf(sync);
        if (!trailer.isEmpty()) format.m_trailer = WirePatternOf(trailer.left(8));
        strEvidence += QStringLiteral("；每张前 %1 字节长度 (%2%3) 等于 JPEG 大小")
                           .arg(best->m_nBytes)
                           .arg(best->m_bBig ? QStringLiteral("be") : QStringLiteral("le"))
                           .arg(best->m_nBytes * 8);
        if (!sync.isEmpty()) {
            strEvidence += QStringLiteral("，前有 %1").arg(WirePatternText(WirePatternOf(sync)));
        }
        if (!trailer.isEmpty()) {
            strEvidence +=
                QStringLiteral("，后有 %1").arg(WirePatternText(WirePatternOf(trailer.left(8))));
        }
    }
    drafts.push_back({format, 0.97, strEvidence});
    if (best) {
        // The same JPEGs found by their own structure, should the lengths be a coincidence.
        CWireFormat plain;
        plain.m_pixel = EPixelFormat::Jpeg;
        plain.m_framing = EFraming::Jpeg;
        plain.m_bHex = bHex;
        drafts.push_back(
            {plain, 0.8, QStringLiteral("%1 张 JPEG (FF D8 FF … FF D9)").arg(jpegs.size())});
    }
}

struct CFramingOption {
    CWireFormat m_format;  // framing fields only
    int64_t m_nPayloadAt;  // offset of the payload in a cycle
    int64_t m_nPayload;    // payload bytes (0: any factor of what remains)
    QString m_strEvidence;
    double m_dPrior = 1;  // how strongly the framing itself is shown
};

// Text lines a device prints before and after a frame, at the cycle's ends: a printable run up
// to a line end at the start, and one ending in a line end at the end.
QByteArray StripTextLines(const QByteArray& part) {
    int nFrom = 0;
    while (true) {
        const int nEnd = part.indexOf('\n', nFrom);
        if (nEnd < 0 || nEnd - nFrom > 200) break;
        bool bText = nEnd - nFrom >= 3;
        for (int i = nFrom; bText && i < nEnd; ++i) bText = IsPrintable(At(part, i));
        if (!bText) break;
        nFrom = nEnd + 1;
    }
    int nTo = part.size();
    while (nTo > nFrom && part[nTo - 1] == '\n') {
        int nStart = nTo - 1;
        while (nStart > nFrom && nTo - nStart <= 200 && IsPrintable(At(part, nStart - 1))) --nStart;
        if (nTo - nStart > 200 || nTo - nStart < 4) break;
        nTo = nStart;
    }
    return part.mid(nFrom, nTo - nFrom);
}

void AddRawDrafts(const QByteArray& bytes, const CCycles& cycles, bool bHex,
                  std::vector<CDraft>& drafts) {
    std::vector<QByteArray> parts;
    QByteArray firstWithTail;  // the first cycle, text before it dropped, text after it kept
    for (const int64_t nStart : cycles.m_starts) {
        if (firstWithTail.isEmpty() && nStart + cycles.m_nPeriod <= bytes.size()) {
            const QByteArray whole = bytes.mid(nStart, cycles.m_nPeriod);
            const QByteArray stripped = StripTextLines(whole);
            firstWithTail = whole.mid(whole.indexOf(stripped.left(8)));
        }
        if (nStart + cycles.m_nPeriod <= bytes.size()) {
            parts.push_back(StripTextLines(bytes.mid(nStart, cycles.m_nPeriod)));
        }
        if (parts.size() >= 16) break;
    }
    if (parts.empty()) return;
    // Cycles whose text lines differ in length still hold frames of one size.
    std::map<int64_t, int> lengths;
    for (const QByteArray& part : parts) ++lengths[part.size()];
    const int64_t nPeriod =
        std::max_element(lengths.begin(), lengths.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    const bool bText = nPeriod != cycles.m_nPeriod;
    parts.erase(std::remove_if(parts.begin(), parts.end(),
                               [&](const QByteArray& part) { return part.size() != nPeriod; }),
                parts.end());
    const QByteArray prefix = CommonPrefix(parts, kMaxSkipFound + kMaxPatternFound);
    const QByteArray suffix = CommonSuffix(parts, 16);
    const bool bRepeats = parts.size() >= 2;
    QString strEvery;
    if (cycles.m_nPauseMs > 0) {
        strEvery = QStringLiteral("帧间停 %1 ms").arg(cycles.m_nPauseMs);
    } else if (bHex) {
        strEvery = QStringLiteral("文本行分隔");
    }
    if (bText) strEvery += QStringLiteral("%1帧间有文本行").arg(strEvery.isEmpty() ? "" : "，");

    std::vector<CFramingOption> options;
    const QByteArray trailer = bRepeats ? NonZeroTail(suffix) : QByteArray();
    const QByteArray lead = bRepeats ? NonZeroLead(prefix) : QByteArray();
    // A length in the repeating head equal to the rest of the cycle.
    for (int nAt = 0; bRepeats && nAt <= std::min<int>(16, prefix.size()); ++nAt) {
        for (const int nLength : {4, 3, 2}) {
            if (nAt + nLength > prefix.size()) continue;
            for (const bool bBig : {true, false}) {
                const int64_t nValue = ReadLength(prefix, nAt, nLength, bBig);
                if (nValue < kMinFrameBytes) continue;
                const int64_t nRest = nPeriod - nAt - nLength - nValue;
                if (nRest < 0 || nRest > 24) continue;
                const int64_t nTrailer = std::min<int64_t>(trailer.size(), nRest);
                const int64_t nSkip = nRest - nTrailer;
                if (nSkip > 8) continue;
                CFramingOption option;
                option.m_format.m_framing = EFraming::Length;
                if (nAt > 0) option.m_format.m_sync = WirePatternOf(prefix.left(nAt));
                option.m_format.m_nLengthBytes = nLength;
                option.m_format.m_bLengthBigEndian = bBig;
                option.m_format.m_nSkip = static_cast<int32_t>(nSkip);
                if (nTrailer > 0)
                    option.m_format.m_trailer = WirePatternOf(trailer.right(nTrailer));
                option.m_nPayloadAt = nAt + nLength + nSkip;
                option.m_nPayload = nValue;
                // A length that matches is strong evidence; the nearest to the start the best.
                option.m_dPrior = 1.1 - 0.002 * nAt - 0.002 * nSkip - 0.01 * (4 - nLength);
                option.m_strEvidence =
                    QStringLiteral("每 %1 字节一帧，第 %2 字节起的长度 (%3%4) = %5")
                        .arg(GroupedNumber(nPeriod))
                        .arg(nAt)
                        .arg(bBig ? QStringLiteral("be") : QStringLiteral("le"))
                        .arg(nLength * 8)
                        .arg(GroupedNumber(nValue));
                options.push_back(option);
                // Text right after the payload may have swallowed a printable trailer; as long
                // as the sync is a guess worth listing.
                const QByteArray after = firstWithTail.mid(option.m_nPayloadAt + nValue);
                if (bText && nRest == 0 && nAt > 0 && after.size() > nAt) {
                    CFramingOption guess = option;
                    guess.m_format.m_trailer = WirePatternOf(after.left(nAt));
                    guess.m_dPrior = option.m_dPrior - 0.005;
                    options.push_back(guess);
                }
            }
        }
    }
    // A marker: the bytes every cycle starts with, a skip, and a trailer. Where the marker ends
    // and constant pixels begin the sizes tell.
    std::vector<int> leadSizes;
    for (int nLead = 2; nLead <= lead.size(); ++nLead) leadSizes.push_back(nLead);
    for (const int nLead : leadSizes)
        for (const bool bWithTrailer : {true, false}) {
            if (lead.isEmpty() || (!bWithTrailer && trailer.isEmpty())) continue;
            const QByteArray marker = lead.left(nLead);
            const int64_t nTrailer = bWithTrailer ? trailer.size() : 0;
            const int64_t nRemain = nPeriod - marker.size() - nTrailer;
            const int64_t nMaxSkip =
                std::min<int64_t>(kMaxSkipFound, prefix.size() - marker.size());
            std::vector<int64_t> payloads{nRemain};
            for (const auto& size : kSensorSizes) {
                for (int nBpp = 1; nBpp <= 3; ++nBpp) {
                    const int64_t nFrame = int64_t{size[0]} * size[1] * nBpp;
                    if (nFrame < nRemain && nRemain - nFrame <= nMaxSkip)
                        payloads.push_back(nFrame);
                }
            }
            for (const int64_t nPayload : payloads) {
                CFramingOption option;
                option.m_format.m_framing = EFraming::Marker;
                option.m_format.m_marker = WirePatternOf(marker);
                option.m_format.m_nSkip = static_cast<int32_t>(nRemain - nPayload);
                if (nTrailer > 0) option.m_format.m_trailer = WirePatternOf(trailer);
                option.m_nPayloadAt = marker.size() + option.m_format.m_nSkip;
                option.m_nPayload = nPayload;
                // The whole recurring run as the marker, no skip where none is needed, the trailer.
                option.m_dPrior = 1.0 - 0.002 * (lead.size() - nLead) -
                                  (option.m_format.m_nSkip > 0 ? 0.004 : 0) -
                                  (bWithTrailer ? 0 : 0.08);
                option.m_strEvidence =
                    QStringLiteral("每 %1 字节一个 %2")
                        .arg(GroupedNumber(nPeriod), WirePatternText(option.m_format.m_marker));
                if (!strEvery.isEmpty()) option.m_strEvidence += QStringLiteral("，") + strEvery;
                options.push_back(option);
            }
        }
    // Bare frames between pauses (or text lines).
    if (!cycles.m_bFromRepeats || !bRepeats || lead.isEmpty()) {
        CFramingOption option;
        option.m_format.m_framing = EFraming::Gap;
        if (cycles.m_nPauseMs > 0) {
            // Longer than any pause inside a frame, shorter than those between frames.
            option.m_format.m_nGapMs = static_cast<int32_t>(
                std::max<int64_t>(1, (cycles.m_nPauseMs + cycles.m_nInnerPauseMs) / 2));
        }
        option.m_nPayloadAt = 0;
        option.m_nPayload = nPeriod;
        option.m_dPrior = 0.97;
        option.m_strEvidence =
            cycles.m_nPauseMs > 0 ? QStringLiteral("停顿之间 %1 字节 (停 %2 ms)")
                                        .arg(GroupedNumber(nPeriod))
                                        .arg(cycles.m_nPauseMs)
            : bHex ? QStringLiteral("文本行之间 %1 字节").arg(GroupedNumber(nPeriod))
                   : QStringLiteral("每 %1 字节重复").arg(GroupedNumber(nPeriod));
        options.push_back(option);
    }

    for (const CFramingOption& option : options) {
        const QByteArray payload = parts.front().mid(option.m_nPayloadAt, option.m_nPayload);
        if (payload.size() != option.m_nPayload) continue;
        const std::vector<CPicture> pictures = ScorePictures(payload);
        int nTaken = 0;
        for (const CPicture& picture : pictures) {
            if (picture.m_dCost > kNoiseCost || nTaken >= 6) break;
            ++nTaken;
            CDraft draft;
            draft.m_format = option.m_format;
            draft.m_format.m_pixel = picture.m_pixel;
            draft.m_format.m_nWidth = picture.m_nWidth;
            draft.m_format.m_nHeight = picture.m_nHeight;
            draft.m_format.m_bHex = bHex;
            draft.m_dQuality = std::clamp(1 - picture.m_dCost, 0.0, 1.0) * option.m_dPrior;
            draft.m_strEvidence = QStringLiteral("%1；%2 宽时行最相似 (%3)")
                                      .arg(option.m_strEvidence)
                                      .arg(picture.m_nWidth)
                                      .arg(picture.m_dRowLikeness, 0, 'f', 2);
            if (!picture.m_strNote.isEmpty())
                draft.m_strEvidence += QStringLiteral("；") + picture.m_strNote;
            drafts.push_back(draft);
        }
    }
}

// Characters a UART at the wrong rate reads. Read faster than sent, two of a character's samples
// fall in the same sent bit: the read bits they give are always equal (the lowest bit always 0
// when both fall in the start bit); far faster, a character is the start bit's zeros and then
// ones, or a framing error. Read slower, samples skip sent bits and some land on a stop bit, so
// a middle bit is always 1, and many characters miss their stop bit. A tty reads each framing
// error as a zero byte: zeros alone or in short runs, and many of them. Pictures show none of
// this: their zeros come in long runs (black areas), and only their high bits stay fixed (a
// dark or bright picture).
struct CMisreadSigns {
    bool m_bSigns = false;    // characters cut as a wrong rate cuts them
    bool m_bAllZero = false;  // nothing but zero bytes: a fast UART on a slow line
};

CMisreadSigns MisreadSigns(const QByteArray& bytes) {
    CMisreadSigns signs;
    const int64_t n = std::min<int64_t>(bytes.size(), 1 << 18);
    // A slow rate reading a fast line gets few characters: a few dozen still tell.
    if (n < 48) return signs;
    int64_t nNonZero = 0;
    int64_t nEven = 0;
    int64_t nZero = 0;
    int64_t nZeroRuns = 0;
    int64_t nNonZeroRuns = 0;
    int64_t nShortRunZeros = 0;  // zeros in runs of up to 8
    int64_t nRun = 0;
    int64_t nOneRun = 0;  // non-zero bytes whose ones are one run (0x80, 0xF8, 0x1C)
    std::array<int64_t, 256> nCount{};
    std::array<bool, 256> seen{};
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t c = At(bytes, i);
        seen[c] = true;
        if (c == 0) {
            ++nZero;
            ++nRun;
            if (i == 0 || At(bytes, i - 1) != 0) ++nZeroRuns;
            if (i + 1 < n && At(bytes, i + 1) == 0) continue;
            nShortRunZeros += nRun <= 8 ? nRun : 0;
            nRun = 0;
            continue;
        }
        ++nNonZero;
        if (i == 0 || At(bytes, i - 1) == 0) ++nNonZeroRuns;
        nEven += (c & 1) == 0 ? 1 : 0;
        const unsigned nShifted = c >> std::countr_zero(c);
        nOneRun += (nShifted & (nShifted + 1)) == 0 ? 1 : 0;
        ++nCount[c];
    }
    // Counted over distinct values too: a black 4:2:2 picture is all 10 and 80 bytes.
    int nDistinct = 0;
    int nDistinctEven = 0;
    for (int c = 1; c < 256; ++c) {
        nDistinct += seen[c] ? 1 : 0;
        nDistinctEven += seen[c] && (c & 1) == 0 ? 1 : 0;
    }
    signs.m_bAllZero = n >= 1024 && nZero * 100 >= n * 95;
    const bool bLowBitStuck = nNonZero >= 256 && nEven * 100 >= nNonZero * 90 && nDistinct >= 8 &&
                              nDistinctEven * 100 >= nDistinct * 90;
    // Few values could agree by chance; many cannot. A tie from samples in one sent bit holds
    // for every character; a stop bit read as a data bit only for those read from their real
    // start (a data edge taken for a start shifts the rest), so 90 %. Counted without the
    // commonest value as well: a picture's background may have any bits.
    bool bMiddleBitsTied = false;
    if (nNonZero >= 64 && nDistinct >= 12) {
        // The two commonest values: 4:2:2's flat chroma and luma, a Bayer picture's two sites.
        std::array<int, 2> top{1, 1};
        for (int c = 1; c < 256; ++c) top[0] = nCount[c] > nCount[top[0]] ? c : top[0];
        top[1] = top[0] == 1 ? 2 : 1;
        for (int c = 1; c < 256; ++c) {
            if (c != top[0] && nCount[c] > nCount[top[1]]) top[1] = c;
        }
        const int64_t nRest = nNonZero - nCount[top[0]] - nCount[top[1]];
        const auto Holds = [&](const auto& bHolds, int nPercent) {
            int64_t nAll = 0;
            int nValues = 0;
            for (int c = 1; c < 256; ++c) {
                nAll += bHolds(c) ? nCount[c] : 0;
                nValues += seen[c] && bHolds(c) ? 1 : 0;
            }
            int64_t nOthers = nAll;
            for (const int c : top) nOthers -= bHolds(c) ? nCount[c] : 0;
            return nAll * 100 >= nNonZero * nPercent && nRest >= 16 &&
                   nOthers * 100 >= nRest * (nPercent - 10) &&
                   nValues * 100 >= nDistinct * (nPercent - 25);
        };
        for (int b = 0; b < 5 && !bMiddleBitsTied; ++b) {
            bMiddleBitsTied =
                Holds([b](int c) { return ((c >> b) & 1) == ((c >> (b + 1)) & 1); }, 99);
            if (b < 4) {
                bMiddleBitsTied = bMiddleBitsTied ||
                                  Holds([b](int c) { return ((c >> (b + 1)) & 1) != 0; }, 90) ||
                                  Holds([b](int c) { return ((c >> (b + 1)) & 1) == 0; }, 90);
            }
        }
    }
    // Framing errors cut the characters into short pieces; a picture's dark parts lie between
    // longer bright ones.
    const bool bManyZeros =
        (nZero * 100 >= n * 15 && nZero <= nZeroRuns * 4) || nShortRunZeros * 100 >= n * 30 ||
        (nZero * 100 >= n * 30 && nNonZero <= nNonZeroRuns * 5 && nZero <= nZeroRuns * 16) ||
        (nZero * 100 >= n * 30 && nNonZero * 2 <= nNonZeroRuns * 3);
    const bool bStartBitRuns = nNonZero >= 64 && nOneRun * 100 >= nNonZero * 90 &&
                               nZero * 100 >= n * 15 && nZero <= nZeroRuns * 12;
    signs.m_bSigns = bLowBitStuck || bMiddleBitsTied || bManyZeros || bStartBitRuns;
    return signs;
}

CDetectResult Detect(const QByteArray& raw, const std::vector<CWireDetector::CPause>& pauses,
                     int nMost) {
    CDetectResult result;
    if (raw.isEmpty()) {
        result.m_strSeen = QStringLiteral("没有收到字节");
        return result;
    }
    QStringList seen{SizeText(raw.size())};
    QByteArray bytes = raw;
    std::vector<CWireDetector::CPause> bounds = pauses;
    bool bHex = false;
    const bool bText = IsTextHexStream(raw);
    if (bText) {
        CHexText hex = ReadHexText(raw);
        if (hex.m_bytes.size() >= kMinFrameBytes && hex.m_nHexLines > hex.m_nTextLines) {
            bHex = true;
            bytes = hex.m_bytes;
            bounds.clear();
            for (const int64_t nAt : hex.m_boundaries) bounds.push_back({nAt, 0});
            seen << QStringLiteral("十六进制文本 (%1 字节)").arg(GroupedNumber(bytes.size()));
        } else {
            seen << QStringLiteral("文本 (%1 行, 不是十六进制)").arg(hex.m_nTextLines);
        }
    }

    std::vector<CDraft> drafts;
    const std::vector<CSpan> jpegs = FindJpegs(bytes);
    int64_t nJpegBytes = 0;
    for (const CSpan& span : jpegs) nJpegBytes += span.m_nEnd - span.m_nStart;
    if (!jpegs.empty() && (nJpegBytes * 2 >= bytes.size() || jpegs.size() >= 2)) {
        AddJpegDrafts(bytes, jpegs, bHex, drafts);
    } else if (!bText || bHex) {
        if (!jpegs.empty()) seen << QStringLiteral("%1 张 JPEG 只占少数字节").arg(jpegs.size());
        CCycles cycles = CyclesFromBoundaries(bounds, bytes.size());
        if (cycles.m_nPeriod == 0 && !bHex) cycles = CyclesFromRepeats(bytes);
        if (cycles.m_nPeriod > 0) {
            AddRawDrafts(bytes, cycles, bHex, drafts);
            if (drafts.empty()) {
                seen << QStringLiteral("每 %1 字节重复, 但没有一种像素格式与尺寸成图")
                            .arg(GroupedNumber(cycles.m_nPeriod));
            }
        } else {
            seen << (pauses.empty() ? QStringLiteral("无停顿") : QStringLiteral("停顿不成周期"));
            seen << QStringLiteral("无重复");
        }
        if (!bText) seen << QStringLiteral("无文本");
    }

    // Each line as the framer reads it: a line only counts as far as it frames the bytes.
    std::vector<CDetectCandidate> candidates;
    for (const CDraft& draft : drafts) {
        const QString strLine = WireLine(draft.m_format);
        QString strError;
        const std::optional<CWireFormat> parsed = ParseWireLine(strLine, &strError);
        if (!parsed) continue;
        if (std::any_of(candidates.begin(), candidates.end(),
                        [&](const CDetectCandidate& c) { return c.m_strLine == strLine; })) {
            continue;
        }
        const CCheck check = CheckWithFramer(*parsed, raw, pauses, bytes.size());
        if (check.m_nFrames == 0 || check.m_dExplained < 0.3) continue;
        CDetectCandidate candidate;
        candidate.m_format = *parsed;
        candidate.m_strLine = strLine;
        // Lost bytes cost a length framing more frames than others: the framer's share
        // confirms a line more than it ranks one.
        candidate.m_dScore = draft.m_dQuality * (0.8 + 0.2 * check.m_dExplained);
        candidate.m_strEvidence = draft.m_strEvidence;
        if (!DecodeWireFrame(*parsed, check.m_frame, candidate.m_frame, nullptr)) {
            candidate.m_frame.release();
            candidate.m_dScore *= 0.5;
        }
        candidates.push_back(candidate);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CDetectCandidate& a, const CDetectCandidate& b) {
                         return a.m_dScore > b.m_dScore;
                     });
    // A marker cut shorter with the rest skipped frames the same bytes: only the best stays.
    std::vector<CDetectCandidate> distinct;
    for (CDetectCandidate& candidate : candidates) {
        const CWireFormat& f = candidate.m_format;
        const bool bSame = std::any_of(distinct.begin(), distinct.end(), [&](const auto& kept) {
            const CWireFormat& g = kept.m_format;
            return f.m_framing == EFraming::Marker && g.m_framing == EFraming::Marker &&
                   f.m_pixel == g.m_pixel && f.m_nWidth == g.m_nWidth &&
                   f.m_nHeight == g.m_nHeight && f.m_trailer == g.m_trailer &&
                   f.m_marker.Size() + f.m_nSkip == g.m_marker.Size() + g.m_nSkip;
        });
        if (!bSame) distinct.push_back(std::move(candidate));
    }
    candidates = std::move(distinct);
    if (candidates.size() > static_cast<size_t>(nMost)) candidates.resize(nMost);
    result.m_candidates = std::move(candidates);
    const CMisreadSigns signs = MisreadSigns(raw);
    // A black picture is all zeros too, but at a sensor's size.
    const bool bSensorSized =
        std::any_of(result.m_candidates.begin(), result.m_candidates.end(), [](const auto& c) {
            return c.m_format.m_pixel == EPixelFormat::Jpeg ||
                   IsSensorSize(c.m_format.m_nWidth, c.m_format.m_nHeight);
        });
    result.m_bWrongBaud = !bText && (signs.m_bSigns || (signs.m_bAllZero && !bSensorSized));
    if (result.m_bWrongBaud) {
        // Pictures seen in mis-read characters are chance: only a sensor's size or a JPEG's
        // own structure stays believable.
        std::erase_if(result.m_candidates, [](const CDetectCandidate& candidate) {
            const CWireFormat& f = candidate.m_format;
            return f.m_pixel != EPixelFormat::Jpeg && !IsSensorSize(f.m_nWidth, f.m_nHeight);
        });
    }
    if (result.m_bWrongBaud) seen << QStringLiteral("看起来波特率不对");
    result.m_strSeen = seen.join(QStringLiteral(", "));
    return result;
}

bool SamePattern(const CWirePattern& got, const CWirePattern& want) {
    if (got.Size() != want.Size()) return false;
    for (int i = 0; i < want.Size(); ++i) {
        if (want.m_any[i] == '\0' && got.m_bytes[i] != want.m_bytes[i]) return false;
    }
    return true;
}

}  // namespace

void CWireDetector::Feed(const char* pBytes, int64_t nBytes, int64_t nNowMs) {
    if (nBytes <= 0) return;
    if (m_nLastMs >= 0 && nNowMs - m_nLastMs >= kMinPauseMs && !m_bytes.isEmpty()) {
        m_pauses.push_back({m_bytes.size(), nNowMs - m_nLastMs});
    }
    if (m_nFirstMs < 0) m_nFirstMs = nNowMs;
    m_nLastMs = nNowMs;
    m_bytes.append(pBytes, static_cast<int>(nBytes));
    if (m_bytes.size() > kMaxDetectBytes) {
        const int64_t nDrop = m_bytes.size() - kMaxDetectBytes / 2;
        m_bytes.remove(0, static_cast<int>(nDrop));
        std::vector<CPause> kept;
        for (const CPause& pause : m_pauses) {
            if (pause.m_nOffset > nDrop) kept.push_back({pause.m_nOffset - nDrop, pause.m_nMs});
        }
        m_pauses = std::move(kept);
    }
}

void CWireDetector::Clear() {
    m_bytes.clear();
    m_pauses.clear();
    m_nLastMs = -1;
    m_nFirstMs = -1;
}

CDetectResult CWireDetector::Detect(int nMost) const {
    return ::Detect(m_bytes, m_pauses, nMost);
}

CDetectResult DetectWireBytes(const QByteArray& bytes, int nMost) {
    return Detect(bytes, {}, nMost);
}

bool SameWireBytes(const CWireFormat& got, const CWireFormat& want) {
    return got.m_pixel == want.m_pixel && got.m_nWidth == want.m_nWidth &&
           got.m_nHeight == want.m_nHeight && got.m_framing == want.m_framing &&
           SamePattern(got.m_marker, want.m_marker) && SamePattern(got.m_sync, want.m_sync) &&
           got.m_nLengthBytes == want.m_nLengthBytes &&
           (want.m_nLengthBytes == 0 || got.m_bLengthBigEndian == want.m_bLengthBigEndian) &&
           got.m_nSkip == want.m_nSkip && SamePattern(got.m_trailer, want.m_trailer) &&
           got.m_bHex == want.m_bHex;
}

double SweepScore(const CDetectResult& result) {
    if (result.m_candidates.empty() || result.m_bWrongBaud) return 0;
    // Mis-read characters can still pass for a picture of some odd size between pauses; a
    // sensor's size and framing bytes that recur are what a right rate shows.
    const CDetectCandidate& first = result.m_candidates.front();
    double dScore = first.m_dScore;
    if (first.m_format.m_framing == EFraming::Gap) dScore *= 0.9;
    // Sensor widths are multiples of 16 (HM01B0's 324 aside).
    const int nWidth = first.m_format.m_nWidth;
    if (first.m_format.m_pixel != EPixelFormat::Jpeg && nWidth % 16 != 0 && nWidth != 324) {
        dScore *= 0.8;
    }
    return dScore;
}

namespace {

int64_t LineMs(int64_t nBytes, int nBaud) {
    return nBaud > 0 ? nBytes * 10 * 1000 / nBaud : 0;
}

}  // namespace

int64_t SweepFirstMs(int nBaud, double dSeconds) {
    // A slow rate reading a fast line gets a trickle of characters: some dozens are needed.
    constexpr int64_t kFirstBytes = 2 << 10;
    return std::max(static_cast<int64_t>(dSeconds * 1000), LineMs(kFirstBytes, nBaud));
}

int64_t SweepMostMs(int nBaud, double dSeconds) {
    // Room for two whole frames of a 96 x 96 grey sensor, a part frame before them and the
    // pauses between them.
    constexpr int64_t kMostBytes = 40 << 10;
    constexpr int64_t kPausesMs = 1000;
    constexpr int64_t kCapMs = 45000;
    return std::max(SweepFirstMs(nBaud, dSeconds),
                    std::min(LineMs(kMostBytes, nBaud) + kPausesMs, kCapMs));
}

int64_t CSweepListen::NextMs(const CWireDetector& detector) {
    if (!m_bStarted) {
        m_bStarted = true;
        m_nLastMs = SweepFirstMs(m_nBaud, m_dSeconds);
        m_nListenedMs = m_nLastMs;
        if (m_nLastMs > 0) return m_nLastMs;
    }
    m_result = detector.Detect(m_nMost);
    const int64_t nRecentBytes = detector.Bytes() - m_nBytesBefore;
    m_nBytesBefore = detector.Bytes();
    // A line found early may be chance in a part frame (a gradient's rows): the whole frames
    // still coming settle it. A quarter of the line's 8N1 capacity is frames under way, not a
    // trickle of mis-read characters.
    const bool bBusy = nRecentBytes * 10 * 1000 * 4 >= int64_t{m_nBaud} * m_nLastMs;
    const int64_t nMostMs = SweepMostMs(m_nBaud, m_dSeconds);
    if (m_result.m_bWrongBaud || !bBusy || m_nListenedMs >= nMostMs) return 0;
    m_nLastMs = std::min(kSweepStepMs, nMostMs - m_nListenedMs);
    m_nListenedMs += m_nLastMs;
    return m_nLastMs;
}
