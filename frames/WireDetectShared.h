// What the detector's files share: sensor sizes and limits, the evidence the bytes give
// (WireDetectEvidence.cpp) and the pictures each format and size makes (WireDetectPictures.cpp),
// for the candidates and their ranking in WireDetect.cpp. Private to them.
#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "frames/WireDetect.h"
#include "frames/WireFormat.h"

namespace wire_detect {

// Sizes sensors send, tried first and preferred when the bytes allow several.
inline constexpr std::array<std::array<int, 2>, 18> kSensorSizes{{{96, 96},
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

inline constexpr int64_t kMinFrameBytes = 64;
inline constexpr int kMaxSkipFound = 1100;  // a BMP header and then some
inline constexpr int kMaxPatternFound = 16;
// Above this a picture is noise: neighbours differ as much as far-apart pixels.
inline constexpr double kNoiseCost = 0.72;
// Quiet time that separates frames when nothing shorter stands out.
inline constexpr int64_t kMinPauseMs = 30;

inline bool IsSensorSize(int nW, int nH) {
    return std::any_of(kSensorSizes.begin(), kSensorSizes.end(),
                       [&](const auto& size) { return size[0] == nW && size[1] == nH; });
}

inline uint8_t At(const QByteArray& bytes, int64_t i) {
    return static_cast<uint8_t>(bytes.constData()[i]);
}

inline bool IsPrintable(uint8_t c) {
    return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
}

QString SizeText(int64_t nBytes);

// Hex dump text as bytes; a line that is not hex ends a run, as a pause does (boundaries).
struct CHexText {
    QByteArray m_bytes;
    std::vector<int64_t> m_boundaries;
    bool m_bWords = false;
    int64_t m_nHexLines = 0;
    int64_t m_nTextLines = 0;
};

struct CSpan {
    int64_t m_nStart = 0;
    int64_t m_nEnd = 0;
};

struct CPicture {
    EPixelFormat m_pixel = EPixelFormat::Grey8;
    int m_nWidth = 0;
    int m_nHeight = 0;
    double m_dCost = 1;  // lower is better
    double m_dRowLikeness = 0;
    QString m_strNote;
};

struct CCycles {
    int64_t m_nPeriod = 0;
    std::vector<int64_t> m_starts;  // where whole cycles begin
    int64_t m_nPauseMs = 0;         // the shortest pause before a cycle (0: not timed)
    int64_t m_nInnerPauseMs = 0;    // the longest pause inside one
    bool m_bFromRepeats = false;    // found by a recurring byte string, not by pauses or text
};

// What the bytes show of a UART at the wrong rate (MisreadSigns).
struct CMisreadSigns {
    bool m_bSigns = false;    // characters cut as a wrong rate cuts them
    bool m_bAllZero = false;  // nothing but zero bytes: a fast UART on a slow line
};

// The evidence (WireDetectEvidence.cpp).
double PrintableShare(const QByteArray& bytes);
CHexText ReadHexText(const QByteArray& text);
std::vector<CSpan> FindJpegs(const QByteArray& bytes);
QByteArray CommonPrefix(const std::vector<QByteArray>& parts, int nMost);
QByteArray CommonSuffix(const std::vector<QByteArray>& parts, int nMost);
QByteArray CutAtText(QByteArray bytes, bool bFromFront);
QByteArray NonZeroLead(const QByteArray& bytes);
QByteArray NonZeroTail(const QByteArray& bytes);
int64_t ReadLength(const QByteArray& bytes, int64_t nAt, int nBytes, bool bBigEndian);
CCycles CyclesFromBoundaries(const std::vector<CWireDetector::CPause>& bounds, int64_t nTotal);
CCycles CyclesFromRepeats(const QByteArray& bytes);
CMisreadSigns MisreadSigns(const QByteArray& bytes);

// The pictures (WireDetectPictures.cpp).
std::vector<CPicture> ScorePictures(const QByteArray& payload);

}  // namespace wire_detect
