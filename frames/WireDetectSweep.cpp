// The sweep over the common baud rates: how long each rate is listened to and how its bytes
// score.
#include <algorithm>

#include "frames/WireDetect.h"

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
