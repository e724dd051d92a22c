// The framers: one state machine per framing over the byte stream, a hex text reader in front of
// them when the device sends text, and the pause rules of the line. This file holds the stream,
// its pauses and events; the framings' own steps and their shared resync are in
// WireFramerMarker.cpp, WireFramerJpeg.cpp and WireFramerResync.cpp.
#include "frames/WireFramer.h"

#include <QStringList>
#include <algorithm>

#include "frames/FrameProgress.h"
#include "frames/WireFramerImpl.h"

int64_t CWireStats::BadFrames() const {
    int64_t nSum = 0;
    for (int64_t n : m_nBad) nSum += n;
    return nSum;
}

CWireFramer::CImpl::CImpl(const CWireFormat& format, CWireStats& stats)
    : m_format(format), m_stats(stats) {
    m_bJpegPayload = format.m_pixel == EPixelFormat::Jpeg;
    switch (format.m_framing) {
        case EFraming::Gap:
            m_state = EState::Payload;
            break;
        case EFraming::Marker:
            m_matcher.Init(format.m_marker);
            m_state = EState::Hunt;
            break;
        case EFraming::Jpeg:
            m_matcher.Init(WirePatternOf(QByteArray("\xFF\xD8\xFF", 3)));
            m_state = EState::Hunt;
            break;
        case EFraming::Length:
            m_matcher.Init(format.m_sync);
            m_state = format.m_sync.IsEmpty() ? EState::Length : EState::Hunt;
            break;
    }
    m_bResyncJpeg = format.m_framing == EFraming::Length && format.m_sync.IsEmpty() &&
                    m_bJpegPayload && format.m_nSkip <= kMaxResyncSkip;
    if (m_bResyncJpeg) m_resync.Init(WirePatternOf(QByteArray("\xFF\xD8\xFF", 3)));
    // What must follow a frame: the next one's marker or sync (JPEG looks at the bytes
    // after its EOI instead).
    if (m_format.m_framing == EFraming::Marker) m_pNext = &m_format.m_marker;
    if (m_format.m_framing == EFraming::Length && !m_bJpegPayload && !format.m_sync.IsEmpty()) {
        m_pNext = &m_format.m_sync;
    }
    if (m_pNext != nullptr) m_inner.Init(*m_pNext);
    m_bTrailerHunt =
        format.m_framing == EFraming::Marker && !format.m_trailer.IsEmpty() && !format.m_bHex;
    m_nFrameSpan =
        format.m_marker.Size() + format.m_nSkip + format.FrameBytes() + format.m_trailer.Size();
}

void CWireFramer::CImpl::Feed(const uint8_t* p, int64_t n, int64_t nNowMs,
                              std::vector<CWireEvent>& events) {
    if (n <= 0) return;
    m_stats.m_nBytes += n;
    if (m_format.m_nGapMs > 0 && m_bSeenBytes) {
        const int64_t nPauseMs = nNowMs - m_nLastMs;
        if (nPauseMs >= m_format.m_nGapMs) {
            if (!m_bQuietHandled) OnQuiet(events, true);
            if (nPauseMs >= kStalledGaps * m_format.m_nGapMs) OnStalled(events);
        } else if (nPauseMs * 2 >= m_format.m_nGapMs) {
            OnShortPause(nPauseMs, events);
        }
    }
    m_bSeenBytes = true;
    m_bQuietHandled = false;
    m_nLastMs = nNowMs;
    if (m_format.m_bHex) {
        FeedHex(p, n, events);
    } else {
        FeedBytes(p, n, events);
    }
    UpdateSkipped();
}

void CWireFramer::CImpl::Idle(int64_t nNowMs, std::vector<CWireEvent>& events) {
    if (m_format.m_nGapMs <= 0 || !m_bSeenBytes) return;
    if (nNowMs - m_nLastMs < m_format.m_nGapMs) return;
    if (!m_bQuietHandled) {
        m_bQuietHandled = true;
        OnQuiet(events, true);
    }
    if (nNowMs - m_nLastMs >= kStalledGaps * m_format.m_nGapMs) OnStalled(events);
    UpdateSkipped();
}

void CWireFramer::CImpl::Finish(std::vector<CWireEvent>& events) {
    if (m_format.m_bHex) {
        m_hexText.Finish(m_hexPieces);
        TakeHexPieces(events);
    }
    OnQuiet(events, false);
    UpdateSkipped();
}

int64_t CWireFramer::CImpl::Pending() const {
    if (m_state == EState::Hunt && !m_cands.empty()) {
        return std::max<int64_t>(
            0, m_nPos - m_cands.front() - m_format.m_marker.Size() - m_format.m_nSkip);
    }
    switch (m_state) {
        case EState::Payload:
        case EState::Trailer:
        case EState::Scan:
        case EState::ScanFF:
        case EState::AfterFF:
        case EState::ExpectFF:
        case EState::SegLength:
        case EState::SegBody:
        case EState::Confirm:
        case EState::GapHold:
            return m_nHave;
        default:
            return 0;
    }
}

int64_t CWireFramer::CImpl::Held() const {
    return m_frame.capacity() + m_hexText.Held() + ReplayHeld() +
           static_cast<int64_t>(m_win.capacity()) + m_vouched.capacity();
}

int64_t CWireFramer::CImpl::ReplayHeld() const {
    int64_t nHeld = m_back.capacity();
    for (const CReplay& replay : m_replays) nHeld += replay.m_bytes.capacity();
    return nHeld;
}

void CWireFramer::CImpl::UpdateSkipped() {
    const int64_t nInFrame = InFrame()          ? m_nPos - m_nFrameStart
                             : !m_cands.empty() ? m_nPos - m_cands.front()
                                                : 0;
    m_stats.m_nSkipped = m_nHexSkipped + std::max<int64_t>(0, m_nPos - m_nFramed - nInFrame);
}

// ----- pauses -------------------------------------------------------------------------
// The line went quiet for the gap (bTimed), or the stream ended. Gap framing keeps a frame
// the line paused in (a stall is no cut; the bytes decide once they reach a frame's size) and
// gives out a whole frame that waited for this pause; the other framings drop the frame in
// progress, search its bytes again, and give out a frame found by hunting that waited for
// its confirmation.
void CWireFramer::CImpl::OnQuiet(std::vector<CWireEvent>& events, bool bTimed) {
    DropCandidates(events);  // before the text line in progress is let go
    if (!m_format.m_bHex) {
        m_nLine = 0;  // a text line needs its line end
        m_bLineOverlong = false;
        m_bLineOk = true;
    } else if (bTimed) {
        // A pause ends a hex text line too: a prompt is not glued to the frame after it.
        m_hexText.EndLine(m_hexPieces);
        TakeHexPieces(events);
    }
    if (m_format.m_framing == EFraming::Gap) {
        if (m_state == EState::GapHold) {
            Emit(events);
        } else if (m_nHave > 0 && bTimed) {
            m_nPausedAt = m_nHave;
        } else if (m_nHave > 0) {
            Bad(EWireBad::Incomplete, events);
        }
    } else {
        for (;;) {
            if (m_state == EState::Confirm) {
                // Bytes that are not the next start came before the pause: it does not
                // confirm the frame.
                if (m_format.m_framing == EFraming::Jpeg || LookAgrees()) {
                    Confirmed(events);
                } else {
                    Contradicted(events);
                }
            } else if (m_state == EState::AfterVouched) {
                ResolveAfterVouched();  // with what came before the pause
            } else if (InFrame()) {
                Bad(EWireBad::Incomplete, events);
            } else if (!ReplayLeft()) {
                DropCandidates(events);
                break;
            }
            FeedBytes(nullptr, 0, events);  // what the drop or the frame gave back
        }
    }
    if (bTimed) {
        m_bPauseSinceFrame = true;
        if (!InFrame()) m_nCleanPos = m_nPos;
    }
}

void CWireFramer::CImpl::OnShortPause(int64_t nPauseMs, std::vector<CWireEvent>& events) {
    if (m_format.m_framing != EFraming::Gap || m_nHave == 0) return;
    if (m_nHave == m_nLastPauseAt && !m_bPauseNoted) {
        m_bPauseNoted = true;
        Note(EWireNote::PauseInsideFrame, m_nHave, nPauseMs, events);
    }
    m_nLastPauseAt = m_nHave;
}

// Gap framing: the line stayed quiet for many gaps inside a frame. That is no stall of a
// busy line but a frame that came short: dropped now rather than when the next one comes.
void CWireFramer::CImpl::OnStalled(std::vector<CWireEvent>& events) {
    if (m_format.m_framing != EFraming::Gap || m_state != EState::Payload || m_nHave == 0 ||
        m_nPausedAt != m_nHave) {
        return;
    }
    const int64_t nShort = m_nHave;
    Bad(EWireBad::Incomplete, events);
    if (nShort == m_nLastShortFrame && !m_bSameShortNoted) {
        m_bSameShortNoted = true;
        Note(EWireNote::SameShortFrame, m_nPos, nShort, events);
    }
    m_nLastShortFrame = nShort;
}

// Gap framing: bytes with no pause after a frame that paused inside it. That pause was where
// a frame began, so what came before it was short.
int64_t CWireFramer::CImpl::StepGapHold(std::vector<CWireEvent>& events) {
    const int64_t nAfter = m_nHave - m_nPausedAt;
    QByteArray back(m_frame.constData() + m_nPausedAt, static_cast<int>(nAfter));
    m_nPos -= nAfter;
    const int64_t nShort = m_nPausedAt;
    m_nHave = nShort;
    Bad(EWireBad::Incomplete, events);
    if (nShort == m_nLastShortFrame && !m_bSameShortNoted) {
        m_bSameShortNoted = true;
        Note(EWireNote::SameShortFrame, m_nPos, nShort, events);
    }
    m_nLastShortFrame = nShort;
    m_bPauseSinceFrame = true;
    PushBack(std::move(back));
    return 0;
}

// ----- events -------------------------------------------------------------------------
void CWireFramer::CImpl::Note(EWireNote note, int64_t nOffset, int64_t nValue,
                              std::vector<CWireEvent>& events) {
    CWireEvent event;
    event.m_kind = CWireEvent::EKind::Note;
    event.m_note = note;
    event.m_nOffset = nOffset;
    event.m_nValue = nValue;
    events.push_back(std::move(event));
}

void CWireFramer::CImpl::Emit(std::vector<CWireEvent>& events) {
    if (m_format.m_framing == EFraming::Gap && m_format.m_nGapMs > 0 && m_stats.m_nFrames > 0 &&
        !m_bPauseSinceFrame && !m_bNoPauseNoted) {
        m_bNoPauseNoted = true;
        Note(EWireNote::NoPauseBetweenFrames, m_nFrameStart, 0, events);
    }
    m_bPauseSinceFrame = false;
    m_nLastShortFrame = -1;
    CWireEvent event;
    event.m_kind = CWireEvent::EKind::Frame;
    if (m_format.m_nSkip > 0 && m_nPayloadAt >= m_format.m_nSkip) {
        event.m_header = m_frame.mid(m_nPayloadAt - m_format.m_nSkip, m_format.m_nSkip);
    }
    if (m_nPayloadAt == 0) {
        m_frame.resize(m_nHave);
        event.m_bytes = std::move(m_frame);
    } else {
        event.m_bytes = m_frame.mid(m_nPayloadAt, m_nHave);
    }
    m_frame = QByteArray();
    event.m_nOffset = m_nFrameStart;
    events.push_back(std::move(event));
    ++m_stats.m_nFrames;
    m_nFramed += m_nPos - m_nFrameStart;
    Restart();
    m_nCleanPos = m_nPos;
    m_nLine = 0;
    m_bLineOverlong = false;
    m_bLineOk = true;
}

void CWireFramer::CImpl::Text(const QByteArray& line, int64_t nOffset,
                              std::vector<CWireEvent>& events) {
    CWireEvent event;
    event.m_kind = CWireEvent::EKind::Text;
    event.m_bytes = line;
    event.m_nOffset = nOffset;
    events.push_back(std::move(event));
    ++m_stats.m_nTextLines;
}

// Back to looking for the next frame; the frame's buffer is dropped unless it is reused.
void CWireFramer::CImpl::Restart() {
    m_nHave = 0;
    m_nRaw = 0;
    m_nPayloadAt = 0;
    m_nLook = 0;
    m_nPausedAt = 0;
    m_nLengthHave = 0;
    m_nLength = 0;
    m_nTrailerHave = 0;
    m_nFrameStart = m_nPos;
    switch (m_format.m_framing) {
        case EFraming::Gap:
            m_state = EState::Payload;
            break;
        case EFraming::Marker:
        case EFraming::Jpeg:
            m_state = EState::Hunt;
            break;
        case EFraming::Length:
            m_state = !m_format.m_sync.IsEmpty() ? EState::Hunt
                      : m_bResyncJpeg && m_bLost ? EState::HuntJpeg
                                                 : EState::Length;
            break;
    }
    if (m_format.m_framing == EFraming::Jpeg) {
        m_frame = QByteArray();  // JPEGs differ in size: let a large one go
    }
}

// Starts a frame whose framing, the bytes at p, began nBack bytes before the current position.
void CWireFramer::CImpl::Begin(const uint8_t* p, int64_t nBack) {
    m_nFrameStart = m_nPos - nBack;
    m_nHave = 0;
    m_nRaw = 0;
    m_nPayloadAt = 0;
    m_bSof = false;
    m_bSos = false;
    // A start right after a frame, a pause or a text line is the line's own; one found
    // among skipped bytes must be confirmed by what follows.
    m_bTrusted = m_format.m_bHex || m_nFrameStart == m_nCleanPos;
    if (nBack > 0) {
        AppendRaw(p, nBack);
        m_nPayloadAt = nBack;
        m_nLine = 0;  // the framing's bytes were looked at as text
        m_bLineOverlong = false;
        m_bLineOk = false;
    }
}

// ----- the byte stream ---------------------------------------------------------------
// Bytes given back (a dropped frame's, what followed a frame) are read before the rest of
// p[0, n); a loop, not recursion, however often that happens.
void CWireFramer::CImpl::FeedBytes(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
    for (;;) {
        while (!m_replays.empty() && m_replays.back().m_nAt >= m_replays.back().m_bytes.size()) {
            m_replays.pop_back();
        }
        if (!m_back.isEmpty()) {
            m_replays.push_back({std::move(m_back), 0});  // before the rest of what is read
            m_back = QByteArray();
        }
        if (m_replays.empty()) {
            if (n <= 0) break;
            const int64_t nUsed = Step(p, n, events);
            p += nUsed;
            n -= nUsed;
        } else {
            CReplay& replay = m_replays.back();  // Step only adds to m_back
            replay.m_nAt +=
                Step(reinterpret_cast<const uint8_t*>(replay.m_bytes.constData()) + replay.m_nAt,
                     replay.m_bytes.size() - replay.m_nAt, events);
        }
    }
}

bool CWireFramer::CImpl::ReplayLeft() const {
    if (!m_back.isEmpty()) return true;
    for (const CReplay& replay : m_replays) {
        if (replay.m_nAt < replay.m_bytes.size()) return true;
    }
    return false;
}

// Takes what it can from p[0, n) in the current state; returns how many bytes it used
// (0 only when the state changed without using a byte).
int64_t CWireFramer::CImpl::Step(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
    switch (m_state) {
        case EState::Hunt:
            return StepHunt(p, n, events);
        case EState::HuntJpeg:
            return StepHuntJpeg(p, n, events);
        case EState::Length:
            return StepLength(p, n, events);
        case EState::Skip:
            return StepSkip(p, n);
        case EState::Payload:
            return StepPayload(p, n, events);
        case EState::Trailer:
            return StepTrailer(p[0], events);
        case EState::Confirm:
            return StepConfirm(p[0], events);
        case EState::AfterVouched:
            return StepAfterVouched(p[0]);
        case EState::GapHold:
            return StepGapHold(events);
        case EState::AfterFF:
        case EState::ExpectFF:
        case EState::SegLength:
        case EState::SegBody:
        case EState::Scan:
        case EState::ScanFF:
            return StepJpeg(p, n, events);
    }
    return n;
}

// ----- hex text ----------------------------------------------------------------------
void CWireFramer::CImpl::FeedHex(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
    m_hexText.Feed(p, n, m_hexPieces);
    TakeHexPieces(events);
}

void CWireFramer::CImpl::TakeHexPieces(std::vector<CWireEvent>& events) {
    for (const CWireHexText::CPiece& piece : m_hexPieces) {
        if (piece.m_kind == CWireHexText::CPiece::EKind::Bytes) {
            FeedBytes(reinterpret_cast<const uint8_t*>(piece.m_bytes.constData()),
                      piece.m_bytes.size(), events);
            continue;
        }
        m_nHexSkipped += piece.m_nChars;
        // An unexpanded "*" goes out as the line it is, so that it can be explained.
        Text(piece.m_bytes, piece.m_nOffset, events);
        // Text between hex runs, or lines left out, end a frame as a pause would.
        if (m_format.m_framing == EFraming::Gap && InFrame()) Bad(EWireBad::Incomplete, events);
        m_bPauseSinceFrame = true;
    }
    m_hexPieces.clear();
}

CWireFramer::CWireFramer(const CWireFormat& format)
    : m_format(format), m_pImpl(std::make_unique<CImpl>(m_format, m_stats)) {}

CWireFramer::~CWireFramer() = default;

void CWireFramer::Feed(const char* pBytes, int64_t nBytes, int64_t nNowMs,
                       std::vector<CWireEvent>& events) {
    m_pImpl->Feed(reinterpret_cast<const uint8_t*>(pBytes), nBytes, nNowMs, events);
}

void CWireFramer::Idle(int64_t nNowMs, std::vector<CWireEvent>& events) {
    m_pImpl->Idle(nNowMs, events);
}

void CWireFramer::Finish(std::vector<CWireEvent>& events) {
    m_pImpl->Finish(events);
}

void CWireFramer::CountBad(EWireBad reason) {
    ++m_stats.m_nBad[static_cast<int>(reason)];
}

int64_t CWireFramer::PendingBytes() const {
    return m_pImpl->Pending();
}

int64_t CWireFramer::HeldBytes() const {
    return m_pImpl->Held();
}

const char* WireBadName(EWireBad reason) {
    switch (reason) {
        case EWireBad::Incomplete:
            return "不完整";
        case EWireBad::NoTrailer:
            return "尾部不符";
        case EWireBad::TooLong:
            return "过长";
        case EWireBad::Broken:
            return "结构错误";
        case EWireBad::Undecodable:
            return "无法解码";
    }
    return "";
}

QString WireBadSummary(const CWireStats& stats) {
    QStringList parts;
    for (int i = 0; i < kWireBadReasons; ++i) {
        if (stats.m_nBad[i] == 0) continue;
        parts << QStringLiteral("%1 个%2")
                     .arg(GroupedNumber(stats.m_nBad[i]))
                     .arg(QString::fromUtf8(WireBadName(static_cast<EWireBad>(i))));
    }
    return parts.join(QStringLiteral(", "));
}
