// The live view's stream: framing, decoding, rate and text lines of the bytes it is given.
#include "app/LiveStream.h"

#include <algorithm>

#include "frames/WirePixels.h"

namespace {

// The rate looks this far back.
constexpr int64_t kRateWindowMs = 3000;
// Or over this many frames at least, when they come slower.
constexpr size_t kRateFrames = 5;
// And keeps at most this many frame times, whatever the rate.
constexpr size_t kMaxFrameTimes = 4096;
// Frames closer together than this are too quick to watch one forming.
constexpr int64_t kQuickFrameMs = 200;

}  // namespace

bool FollowsBuffer(const CWireFormat& format) {
    return format.m_pixel == EPixelFormat::Bgr565Be && format.m_framing == EFraming::Gap &&
           format.m_nGapMs == 0 && !format.m_bHex;
}

CLiveStream::CLiveStream(const CWireFormat& format, int32_t nGapMs) : m_format(format) {
    CWireFormat framed = format;
    // As pixlane-cli: every framing takes the port's pause when the line gives none, so a frame
    // the line went quiet in is dropped as incomplete instead of waiting for bytes forever.
    if (framed.m_nGapMs == 0) framed.m_nGapMs = nGapMs;
    m_pFramer = std::make_unique<CWireFramer>(framed);
    m_nGapMs = framed.m_nGapMs;
    // Only raw formats sent as bytes show the frame that is forming.
    if (!format.m_bHex && format.m_pixel != EPixelFormat::Jpeg) m_nTailMax = format.FrameBytes();
}

CLiveStream::~CLiveStream() = default;

void CLiveStream::Feed(const QByteArray& bytes, int64_t nNowMs, bool bArrived) {
    if (m_nTailMax > 0 && m_bKeepTail) {
        m_tail.append(bytes.right(static_cast<qsizetype>(m_nTailMax)));
        // Trimmed in steps, so each byte is moved a bounded number of times.
        if (m_tail.size() > 2 * m_nTailMax) m_tail.remove(0, m_tail.size() - m_nTailMax);
    }
    // As pixlane-cli: only a quiet line seen by Idle is a pause. Bytes the system held while
    // the window was busy arrive late, but they came without one.
    // Times taken as the bytes arrived need no such care; they only never go back.
    const int64_t nFeedMs = bArrived ? std::max(nNowMs, m_nLastFeedMs)
                            : m_bQuietSeen || m_nGapMs <= 0
                                ? nNowMs
                                : std::min(nNowMs, m_nLastFeedMs + m_nGapMs - 1);
    m_bQuietSeen = false;
    m_nLastFeedMs = nFeedMs;
    m_events.clear();
    m_pFramer->Feed(bytes, nFeedMs, m_events);
    Handle(m_events, nNowMs);
}

void CLiveStream::Idle(int64_t nNowMs) {
    if (m_nGapMs > 0 && nNowMs - m_nLastFeedMs >= m_nGapMs) m_bQuietSeen = true;
    m_events.clear();
    m_pFramer->Idle(nNowMs, m_events);
    Handle(m_events, nNowMs);
}

void CLiveStream::Cut() {
    // As if the line had gone quiet: the frame in progress is dropped as incomplete, and the
    // next bytes are looked at as the start of a frame.
    if (m_nGapMs > 0) Idle(m_nLastFeedMs + m_nGapMs);
    m_tail = QByteArray();
}

void CLiveStream::Handle(std::vector<CWireEvent>& events, int64_t nNowMs) {
    for (CWireEvent& event : events) {
        if (event.m_kind == CWireEvent::EKind::Text) {
            m_text.push_back(QString::fromLatin1(event.m_bytes));
            if (m_text.size() > kMaxTextLines) m_text.pop_front();
            continue;
        }
        if (event.m_kind != CWireEvent::EKind::Frame) continue;
        // A JPEG is decoded at once, so one that does not decode is counted now and leaves the
        // last good picture on screen.
        cv::Mat image;
        QString strError;
        // A BMP header in the skipped bytes says how this frame's pixels lie.
        m_header = std::move(event.m_header);
        if (!DecodesLazily() && !Decode(event.m_bytes, image, &strError)) {
            m_pFramer->CountBad(EWireBad::Undecodable);
            m_strDecodeError = strError;
            continue;
        }
        m_newest.bytes = std::move(event.m_bytes);
        m_newestReceived = QByteArray();
        m_nNewestShift = 0;
        m_newest.image = image;
        m_newest.time = QDateTime::currentDateTime();
        ++m_newest.nNumber;
        // Frames in quick succession are not watched forming: their bytes are not kept twice.
        m_bKeepTail = m_nLastFrameMs < 0 || nNowMs - m_nLastFrameMs >= kQuickFrameMs;
        if (!m_bKeepTail) m_tail = QByteArray();
        m_nLastFrameMs = nNowMs;
        m_frameTimes.push_back(nNowMs);
        while (m_frameTimes.size() > kMaxFrameTimes ||
               (m_frameTimes.size() > kRateFrames && m_frameTimes.front() < nNowMs - kRateWindowMs))
            m_frameTimes.pop_front();
        if (m_pfnFrame) m_pfnFrame(m_newest);
    }
}

bool CLiveStream::DecodesLazily() const {
    return m_format.m_pixel != EPixelFormat::Jpeg;
}

const CLiveStreamFrame& CLiveStream::Newest() {
    if (m_newest.image.empty() && !m_newest.bytes.isEmpty()) {
        QString strError;
        if (!Decode(m_newest.bytes, m_newest.image, &strError)) m_strDecodeError = strError;
    }
    return m_newest;
}

double CLiveStream::FramesPerSecond(int64_t nNowMs) const {
    // The frames of the last seconds, or the last few when they come slower than that.
    auto it = std::lower_bound(m_frameTimes.begin(), m_frameTimes.end(), nNowMs - kRateWindowMs);
    if (std::distance(it, m_frameTimes.end()) < static_cast<std::ptrdiff_t>(kRateFrames))
        it = m_frameTimes.end() -
             static_cast<std::ptrdiff_t>(std::min(kRateFrames, m_frameTimes.size()));
    const auto nCount = std::distance(it, m_frameTimes.end());
    if (nCount < 2) return 0;
    const double dSpan = static_cast<double>(m_frameTimes.back() - *it);
    if (dSpan <= 0) return 0;
    const double dInterval = dSpan / static_cast<double>(nCount - 1);
    // A pause longer than the usual interval counts as one more interval in progress: the rate
    // sinks with it smoothly instead of dropping to 0 when the window empties.
    const double dSince = static_cast<double>(nNowMs - m_frameTimes.back());
    if (dSince > dInterval) return static_cast<double>(nCount) * 1000.0 / (dSpan + dSince);
    return static_cast<double>(nCount - 1) * 1000.0 / dSpan;
}

int64_t CLiveStream::SinceFrameMs(int64_t nNowMs) const {
    return m_nLastFrameMs < 0 ? -1 : nNowMs - m_nLastFrameMs;
}

QByteArray CLiveStream::Forming() const {
    const int64_t nPending = std::min<int64_t>(PendingBytes(), m_tail.size());
    if (m_nTailMax == 0 || !m_bKeepTail || nPending <= 0) return {};
    return m_tail.right(static_cast<qsizetype>(nPending));
}

QStringList CLiveStream::TakeText() {
    QStringList lines(m_text.begin(), m_text.end());
    m_text.clear();
    return lines;
}

void CLiveStream::SetLine(const CWireFormat& format, int nShift) {
    CWireFormat framed = format;
    if (framed.m_nGapMs == 0) framed.m_nGapMs = m_nGapMs;
    CWireFormat old = m_format;
    if (old.m_nGapMs == 0) old.m_nGapMs = m_nGapMs;
    old.m_pixel = framed.m_pixel;
    // Another framing (a skip=) cuts frames anew from the next bytes.
    if (!(old == framed)) {
        m_pFramer = std::make_unique<CWireFramer>(framed);
        m_tail = QByteArray();
    }
    m_format = format;
    if (m_newest.bytes.isEmpty()) return;
    // Read again from the bytes as they came, so shifting there and back shows the frame as it
    // was; a byte outside them reads as zero.
    const QByteArray& received = m_newestReceived.isEmpty() ? m_newest.bytes : m_newestReceived;
    const int64_t nShifted = m_nNewestShift + nShift;
    const int nSize = received.size();
    QByteArray bytes(nSize, '\0');
    for (int i = 0; i < nSize; ++i) {
        const int64_t nFrom = i + nShifted;
        if (nFrom >= 0 && nFrom < nSize) bytes[i] = received[static_cast<int>(nFrom)];
    }
    cv::Mat image;
    QString strError;
    if (Decode(bytes, image, &strError)) {
        if (m_newestReceived.isEmpty()) m_newestReceived = m_newest.bytes;
        m_nNewestShift = nShifted;
        m_newest.bytes = bytes;
        m_newest.image = image;
    }
}

void CLiveStream::SetNudge(int nSlip, bool bSwap) {
    m_nSlip = nSlip;
    m_bSwap = bSwap;
    if (m_newest.bytes.isEmpty()) return;
    cv::Mat image;
    QString strError;
    if (Decode(m_newest.bytes, image, &strError)) m_newest.image = image;
}

QByteArray CLiveStream::Nudged(const QByteArray& bytes) const {
    const int nPixel = PixelFormatBytes(m_format.m_pixel);
    if (nPixel == 0 || (m_nSlip == 0 && !m_bSwap)) return bytes;
    QByteArray nudged = bytes.mid(std::min<qsizetype>(m_nSlip, bytes.size()));
    nudged.append(QByteArray(bytes.size() - nudged.size(), '\0'));
    if (m_bSwap && nPixel > 1) {
        char* p = nudged.data();
        for (qsizetype i = 0; i + nPixel <= nudged.size(); i += nPixel)
            std::reverse(p + i, p + i + nPixel);
    }
    return nudged;
}

bool CLiveStream::Decode(const QByteArray& bytes, cv::Mat& image, QString* pError) const {
    try {
        return DecodeWireFrame(m_format, Nudged(bytes), m_header, image, pError);
    } catch (const std::exception&) {
        // Memory for the picture: the frame is counted as not decoded, the stream goes on.
        *pError = QStringLiteral("内存不足");
        return false;
    }
}
