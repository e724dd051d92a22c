// The live view's stream: framing, decoding, rate and text lines of the bytes it is given.
#include "app/LiveStream.h"

#include <algorithm>

#include "frames/WirePixels.h"

namespace {

// The rate looks this far back.
constexpr int64_t kRateWindowMs = 3000;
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
    if (framed.m_framing == EFraming::Gap && framed.m_nGapMs == 0) framed.m_nGapMs = nGapMs;
    m_pFramer = std::make_unique<CWireFramer>(framed);
    // Only raw formats sent as bytes show the frame that is forming.
    if (!format.m_bHex && format.m_pixel != EPixelFormat::Jpeg) m_nTailMax = format.FrameBytes();
}

CLiveStream::~CLiveStream() = default;

void CLiveStream::Feed(const QByteArray& bytes, int64_t nNowMs) {
    if (m_nTailMax > 0 && m_bKeepTail) {
        m_tail.append(bytes.right(static_cast<qsizetype>(m_nTailMax)));
        // Trimmed in steps, so each byte is moved a bounded number of times.
        if (m_tail.size() > 2 * m_nTailMax) m_tail.remove(0, m_tail.size() - m_nTailMax);
    }
    m_events.clear();
    m_pFramer->Feed(bytes, nNowMs, m_events);
    Handle(m_events, nNowMs);
}

void CLiveStream::Idle(int64_t nNowMs) {
    m_events.clear();
    m_pFramer->Idle(nNowMs, m_events);
    Handle(m_events, nNowMs);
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
        if (!DecodesLazily() && !Decode(event.m_bytes, image, &strError)) {
            m_pFramer->CountBad(EWireBad::Undecodable);
            m_strDecodeError = strError;
            continue;
        }
        m_newest.bytes = std::move(event.m_bytes);
        m_newest.image = image;
        m_newest.time = QDateTime::currentDateTime();
        ++m_newest.nNumber;
        // Frames in quick succession are not watched forming: their bytes are not kept twice.
        m_bKeepTail = m_nLastFrameMs < 0 || nNowMs - m_nLastFrameMs >= kQuickFrameMs;
        if (!m_bKeepTail) m_tail = QByteArray();
        m_nLastFrameMs = nNowMs;
        m_frameTimes.push_back(nNowMs);
        while (m_frameTimes.size() > kMaxFrameTimes ||
               (!m_frameTimes.empty() && m_frameTimes.front() < nNowMs - kRateWindowMs))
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
    // Frames of the window that are still in it, over the time they span up to now.
    auto it = std::lower_bound(m_frameTimes.begin(), m_frameTimes.end(), nNowMs - kRateWindowMs);
    const auto nCount = std::distance(it, m_frameTimes.end());
    if (nCount < 2) return 0;
    const int64_t nSpan = m_frameTimes.back() - *it;
    if (nSpan <= 0) return 0;
    return static_cast<double>(nCount - 1) * 1000.0 / static_cast<double>(nSpan);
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
        return DecodeWireFrame(m_format, Nudged(bytes), image, pError);
    } catch (const std::exception&) {
        // Memory for the picture: the frame is counted as not decoded, the stream goes on.
        *pError = QStringLiteral("内存不足");
        return false;
    }
}
