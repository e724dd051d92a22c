// The framers: one state machine per framing over the byte stream, a hex text reader in front of
// them when the device sends text, and the pause rules of the line.
#include "frames/WireFramer.h"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

#include "frames/FrameProgress.h"
#include "frames/WireHexText.h"

namespace {

constexpr int kMaxTextLine = 256;   // longer runs of text are junk, not a line
constexpr int kMaxResyncSkip = 16;  // skip bytes a length hunt may look back over
constexpr int64_t kMaxLook = 32;    // bytes looked at after a frame to confirm it
// Gap framing: a frame the line stays quiet in for this many gaps is short, not stalled.
constexpr int64_t kStalledGaps = 4;

// Finds a pattern (with wildcards) in a stream fed piece by piece: one bit per pattern byte
// matched so far (shift-and), so nothing seen is ever looked at again.
class CMatcher {
public:
    void Init(const CWirePattern& pattern) {
        m_nSize = static_cast<int>(pattern.Size());
        m_masks.fill(0);
        for (int i = 0; i < m_nSize; ++i) {
            const uint32_t nBit = uint32_t{1} << i;
            if (pattern.m_any[i] != '\0') {
                for (uint32_t& nMask : m_masks) nMask |= nBit;
            } else {
                m_masks[static_cast<uint8_t>(pattern.m_bytes[i])] |= nBit;
            }
        }
        m_nFirst = m_nSize > 0 ? static_cast<uint8_t>(pattern.m_bytes[0]) : 0;
        m_nAccept = m_nSize > 0 ? uint32_t{1} << (m_nSize - 1) : 0;
        m_nState = 0;
    }
    // Scans p[0, n); the index just past the first match's end, or -1 (state kept). With
    // bOverlap a match that begins inside the one found is found next.
    int64_t Scan(const uint8_t* p, int64_t n, bool bOverlap = false) {
        int64_t i = 0;
        while (i < n) {
            if (m_nState == 0) {
                const void* pFound = std::memchr(p + i, m_nFirst, static_cast<size_t>(n - i));
                if (pFound == nullptr) return -1;
                i = static_cast<const uint8_t*>(pFound) - p;
            }
            m_nState = ((m_nState << 1) | 1) & m_masks[p[i]];
            ++i;
            if ((m_nState & m_nAccept) != 0) {
                m_nState = bOverlap ? m_nState & ~m_nAccept : 0;
                return i;
            }
        }
        return -1;
    }
    void Reset(uint32_t nState = 0) { m_nState = nState; }
    int Size() const { return m_nSize; }

private:
    std::array<uint32_t, 256> m_masks{};
    uint32_t m_nAccept = 0;
    uint32_t m_nState = 0;
    int m_nSize = 0;
    uint8_t m_nFirst = 0;
};

constexpr std::array<bool, 256> MakePrintable() {
    std::array<bool, 256> printable{};
    for (int c = 0x20; c <= 0x7E; ++c) printable[c] = true;
    printable['\t'] = true;
    return printable;
}
constexpr std::array<bool, 256> kPrintable = MakePrintable();

bool Matches(const CWirePattern& pattern, int i, uint8_t nByte) {
    return pattern.m_any[i] != '\0' || static_cast<uint8_t>(pattern.m_bytes[i]) == nByte;
}

}  // namespace

int64_t CWireStats::BadFrames() const {
    int64_t nSum = 0;
    for (int64_t n : m_nBad) nSum += n;
    return nSum;
}

class CWireFramer::CImpl {
public:
    CImpl(const CWireFormat& format, CWireStats& stats) : m_format(format), m_stats(stats) {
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

    void Feed(const uint8_t* p, int64_t n, int64_t nNowMs, std::vector<CWireEvent>& events) {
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

    void Idle(int64_t nNowMs, std::vector<CWireEvent>& events) {
        if (m_format.m_nGapMs <= 0 || !m_bSeenBytes) return;
        if (nNowMs - m_nLastMs < m_format.m_nGapMs) return;
        if (!m_bQuietHandled) {
            m_bQuietHandled = true;
            OnQuiet(events, true);
        }
        if (nNowMs - m_nLastMs >= kStalledGaps * m_format.m_nGapMs) OnStalled(events);
        UpdateSkipped();
    }

    // Gap framing: the line stayed quiet for many gaps inside a frame. That is no stall of a
    // busy line but a frame that came short: dropped now rather than when the next one comes.
    void OnStalled(std::vector<CWireEvent>& events) {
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

    void Finish(std::vector<CWireEvent>& events) {
        if (m_format.m_bHex) {
            m_hexText.Finish(m_hexPieces);
            TakeHexPieces(events);
        }
        OnQuiet(events, false);
        UpdateSkipped();
    }

    int64_t Pending() const {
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

    int64_t Held() const {
        return m_frame.capacity() + m_hexText.Held() + ReplayHeld() +
               static_cast<int64_t>(m_win.capacity()) + m_vouched.capacity();
    }

private:
    int64_t ReplayHeld() const {
        int64_t nHeld = m_back.capacity();
        for (const CReplay& replay : m_replays) nHeld += replay.m_bytes.capacity();
        return nHeld;
    }

    enum class EState : uint8_t {
        Hunt,          // looking for the marker, the sync or FF D8 FF
        HuntJpeg,      // length without sync lost its place: FF D8 FF with the length before it
        Skip,          // bytes after the marker or length
        Length,        // the length's bytes
        Payload,       // the frame's bytes (fixed size or length)
        Trailer,       // the trailer's bytes
        AfterFF,       // JPEG: a marker's code comes next (FF fill allowed)
        ExpectFF,      // JPEG: a marker must come next
        SegLength,     // JPEG: the two length bytes of a segment
        SegBody,       // JPEG: a segment's bytes
        Scan,          // JPEG: entropy-coded data up to a marker
        ScanFF,        // JPEG: FF inside entropy-coded data
        Confirm,       // a whole frame found by hunting: what follows says whether it is one
        GapHold,       // gap framing: a whole frame that paused inside, waiting for a pause
        AfterVouched,  // a look at what follows a frame its trailer vouched for
    };

    bool InFrame() const {
        if (m_format.m_framing == EFraming::Gap) return m_nHave > 0;
        return m_state != EState::Hunt && m_state != EState::HuntJpeg &&
               m_state != EState::AfterVouched &&
               !(m_format.m_framing == EFraming::Length && m_format.m_sync.IsEmpty() &&
                 m_state == EState::Length && m_nLengthHave == 0);
    }

    void UpdateSkipped() {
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
    void OnQuiet(std::vector<CWireEvent>& events, bool bTimed) {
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

    void OnShortPause(int64_t nPauseMs, std::vector<CWireEvent>& events) {
        if (m_format.m_framing != EFraming::Gap || m_nHave == 0) return;
        if (m_nHave == m_nLastPauseAt && !m_bPauseNoted) {
            m_bPauseNoted = true;
            Note(EWireNote::PauseInsideFrame, m_nHave, nPauseMs, events);
        }
        m_nLastPauseAt = m_nHave;
    }

    // ----- events -------------------------------------------------------------------------

    void Note(EWireNote note, int64_t nOffset, int64_t nValue, std::vector<CWireEvent>& events) {
        CWireEvent event;
        event.m_kind = CWireEvent::EKind::Note;
        event.m_note = note;
        event.m_nOffset = nOffset;
        event.m_nValue = nValue;
        events.push_back(std::move(event));
    }

    // Drops the frame in progress. Its bytes, from one after where it began, are searched again
    // before the stream goes on (a good frame may be among them); gap framing has nothing to
    // search for.
    void Bad(EWireBad reason, std::vector<CWireEvent>& events) {
        // A start found among a dropped frame's bytes that fails too was no frame the device
        // sent: its bytes are skipped, not counted as another bad frame.
        if (m_format.m_framing == EFraming::Gap || m_nFrameStart >= m_nRefedEnd) {
            CWireEvent event;
            event.m_kind = CWireEvent::EKind::Bad;
            event.m_bad = reason;
            event.m_nOffset = m_nFrameStart;
            event.m_nValue = m_nHave;
            events.push_back(std::move(event));
            ++m_stats.m_nBad[static_cast<int>(reason)];
        }
        if (m_format.m_framing == EFraming::Gap) {
            Restart();
            return;
        }
        const int64_t nRaw = m_nPos - m_nFrameStart;
        m_nRefedEnd = std::max(m_nRefedEnd, m_nPos);
        QByteArray back;
        if (nRaw > 1) back = QByteArray(m_frame.constData() + 1, static_cast<int>(nRaw - 1));
        const uint8_t nFirst = nRaw > 0 ? static_cast<uint8_t>(m_frame[0]) : 0;
        m_bLost = true;
        if (nRaw > 0) m_nPos = m_nFrameStart + 1;
        m_nHistory = 0;  // a frame found again begins after this one began
        m_matcher.Reset();
        m_resync.Reset();
        m_nTail = 0;
        Restart();
        if (nRaw > 0) Junk(&nFirst, 1, events);
        PushBack(std::move(back));
    }

    void Emit(std::vector<CWireEvent>& events) {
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

    void Text(const QByteArray& line, int64_t nOffset, std::vector<CWireEvent>& events) {
        CWireEvent event;
        event.m_kind = CWireEvent::EKind::Text;
        event.m_bytes = line;
        event.m_nOffset = nOffset;
        events.push_back(std::move(event));
        ++m_stats.m_nTextLines;
    }

    // Back to looking for the next frame; the frame's buffer is dropped unless it is reused.
    void Restart() {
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
    void Begin(const uint8_t* p, int64_t nBack) {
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

    // Bytes the current step took from the stream that belong after it: they are read again,
    // before what follows.
    void PushBack(QByteArray bytes) {
        if (bytes.isEmpty()) return;
        m_back += bytes;
    }

    // ----- junk and text between frames -----------------------------------------------------

    // Text is a run of more than two printable characters that ends in a line break, after a
    // frame, a pause or another such line; other bytes are skipped.
    void Junk(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        JunkAt(p, n, m_nPos - n, events);
    }

    // Junk whose first byte is at nBase in the stream.
    void JunkAt(const uint8_t* p, int64_t n, int64_t nBase, std::vector<CWireEvent>& events) {
        if (m_format.m_bHex) return;  // text lines come from the hex reader
        if (nBase < m_nNoTextBefore) {
            const int64_t nSkip = std::min(n, m_nNoTextBefore - nBase);
            p += nSkip;
            n -= nSkip;
            nBase += nSkip;
        }
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t c = p[i];
            if (kPrintable[c]) {
                if (m_bLineOk) {
                    if (m_nLine == 0) m_nLineStart = nBase + i;
                    if (m_nLine < kMaxTextLine) {
                        m_lineText[m_nLine++] = static_cast<char>(c);
                    } else {
                        m_bLineOverlong = true;
                    }
                }
            } else if (c == '\n') {
                const bool bBlank = m_nLine == 0 && m_bLineOk;
                const bool bText = FlushTextLine(events);
                if (bText || (bBlank && m_nCleanPos >= nBase + i - 1)) m_nCleanPos = nBase + i + 1;
                // After binary bytes no line starts until a frame or a pause: a line break
                // among them is one more random byte.
            } else if (c != '\r') {
                m_nLine = 0;  // binary junk, not text
                m_bLineOverlong = false;
                m_bLineOk = false;
            }
        }
    }

    // Gives out the line in progress if it is text; whether it was.
    bool FlushTextLine(std::vector<CWireEvent>& events) {
        const QByteArray line(m_lineText.data(), m_nLine);
        const bool bText = m_bLineOk && !m_bLineOverlong && line.trimmed().size() > 2;
        if (bText) Text(line, m_nLineStart, events);
        m_nLine = 0;
        m_bLineOverlong = false;
        return bText;
    }

    // ----- the byte stream ---------------------------------------------------------------

    // Bytes given back (a dropped frame's, what followed a frame) are read before the rest of
    // p[0, n); a loop, not recursion, however often that happens.
    void FeedBytes(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        for (;;) {
            while (!m_replays.empty() &&
                   m_replays.back().m_nAt >= m_replays.back().m_bytes.size()) {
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
                replay.m_nAt += Step(
                    reinterpret_cast<const uint8_t*>(replay.m_bytes.constData()) + replay.m_nAt,
                    replay.m_bytes.size() - replay.m_nAt, events);
            }
        }
    }

    bool ReplayLeft() const {
        if (!m_back.isEmpty()) return true;
        for (const CReplay& replay : m_replays) {
            if (replay.m_nAt < replay.m_bytes.size()) return true;
        }
        return false;
    }

    // Takes what it can from p[0, n) in the current state; returns how many bytes it used
    // (0 only when the state changed without using a byte).
    int64_t Step(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        switch (m_state) {
            case EState::Hunt: {
                if (m_bTrailerHunt) return StepTrailerHunt(p, n, events);
                const int64_t nEnd = m_matcher.Scan(p, n);
                const int64_t nUsed = nEnd < 0 ? n : nEnd;
                m_nPos += nUsed;
                Junk(p, nUsed, events);
                const int nSize = m_matcher.Size();
                if (nEnd < 0) {
                    PushTail(p, nUsed);
                    return nUsed;
                }
                // The marker's bytes as they came (wildcards too), part of them maybe in an
                // earlier piece.
                std::array<uint8_t, 32> marker{};
                const int64_t nHere = std::min<int64_t>(nSize, nEnd);
                const int64_t nBefore = nSize - nHere;
                for (int64_t k = 0; k < nBefore; ++k) marker[k] = m_tail[m_nTail - nBefore + k];
                std::memcpy(marker.data() + nBefore, p + nEnd - nHere, static_cast<size_t>(nHere));
                m_nTail = 0;
                Begin(marker.data(), nSize);
                if (m_format.m_framing == EFraming::Jpeg) {
                    m_nHave = m_nRaw;  // the JPEG's own bytes
                    m_nPayloadAt = 0;
                    m_state = EState::AfterFF;
                } else if (m_format.m_framing == EFraming::Length) {
                    m_state = EState::Length;
                } else if (m_format.m_nSkip > 0) {
                    m_nLength = static_cast<uint64_t>(m_format.FrameBytes());
                    m_nSkipLeft = m_format.m_nSkip;
                    m_state = EState::Skip;
                } else {
                    StartPayload(m_format.FrameBytes());
                }
                return nUsed;
            }
            case EState::HuntJpeg:
                return StepHuntJpeg(p, n, events);
            case EState::Length: {
                if (m_nLengthHave == 0 && m_format.m_sync.IsEmpty()) Begin(p, 0);
                int64_t i = 0;
                while (i < n && m_nLengthHave < m_format.m_nLengthBytes) {
                    const uint64_t nByte = p[i++];
                    m_nLength = m_format.m_bLengthBigEndian
                                    ? (m_nLength << 8) | nByte
                                    : m_nLength | (nByte << (8 * m_nLengthHave));
                    ++m_nLengthHave;
                }
                AppendRaw(p, i);
                m_nPayloadAt = m_nRaw;
                m_nPos += i;
                if (m_nLengthHave == m_format.m_nLengthBytes) CheckLength(events);
                return i;
            }
            case EState::Skip: {
                const int64_t nTake = std::min<int64_t>(n, m_nSkipLeft);
                AppendRaw(p, nTake);
                m_nPayloadAt = m_nRaw;
                m_nSkipLeft -= nTake;
                m_nPos += nTake;
                if (m_nSkipLeft == 0) StartPayload(static_cast<int64_t>(m_nLength));
                return nTake;
            }
            case EState::Payload:
                return StepPayload(p, n, events);
            case EState::Trailer: {
                if (!Matches(m_format.m_trailer, m_nTrailerHave, p[0])) {
                    Bad(EWireBad::NoTrailer, events);
                    return 0;  // the byte may begin the next frame
                }
                AppendRaw(p, 1);
                ++m_nPos;
                if (++m_nTrailerHave == m_format.m_trailer.Size()) Complete(events);
                return 1;
            }
            case EState::Confirm:
                return StepConfirm(p[0], events);
            case EState::AfterVouched:
                return StepAfterVouched(p[0]);
            case EState::GapHold: {
                // Bytes with no pause after a frame that paused inside it: that pause was where
                // a frame began, so what came before it was short.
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

    // ----- marker framing with a trailer: the hunt -------------------------------------------

    // A marker found by hunting begins a frame only if the trailer lies where the frame's size
    // puts it. Every marker found is a candidate, checked when the stream reaches its trailer:
    // one pass, so a stream full of false markers (damage, markers in the pixels) costs no copy
    // of a frame per marker. A marker at a boundary is taken at once, as in the other framings.
    int64_t StepTrailerHunt(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        const int nSize = m_matcher.Size();
        if (m_nWin + static_cast<int64_t>(m_win.size()) != m_nPos) {
            // The stream went on inside a frame, or back: a new hunt begins here.
            m_win.clear();
            m_cands.clear();
            m_nWin = m_nPos;
            m_nJunked = m_nPos;
            m_matcher.Reset();
        }
        // Up to the first candidate's trailer at most: it is decided before the next byte.
        int64_t nDone = 0;
        int64_t nLimit = n;
        while (nDone < nLimit) {
            if (!m_cands.empty()) {
                nLimit = std::min<int64_t>(n, nDone + m_cands.front() + m_nFrameSpan - m_nPos);
            }
            const int64_t nEnd = m_matcher.Scan(p + nDone, nLimit - nDone, true);
            const int64_t nTo = nEnd < 0 ? nLimit : nDone + nEnd;
            m_win.insert(m_win.end(), p + nDone, p + nTo);
            m_nPos += nTo - nDone;
            nDone = nTo;
            if (nEnd < 0) break;
            const int64_t nAt = m_nPos - nSize;
            if (m_cands.empty()) {
                JunkUpTo(nAt, events);
                if (nAt == m_nCleanPos || nAt == m_nCommit) {
                    JunkUpTo(m_nPos, events);  // the marker's bytes, as any hunt reads them
                    m_nCommit = -1;
                    m_matcher.Reset();
                    const uint8_t* pMarker = m_win.data() + (nAt - m_nWin);
                    Begin(pMarker, nSize);
                    if (m_format.m_nSkip > 0) {
                        m_nLength = static_cast<uint64_t>(m_format.FrameBytes());
                        m_nSkipLeft = m_format.m_nSkip;
                        m_state = EState::Skip;
                    } else {
                        StartPayload(m_format.FrameBytes());
                    }
                    return nDone;
                }
            }
            m_cands.push_back(nAt);
        }
        const int nTrailer = static_cast<int>(m_format.m_trailer.Size());
        while (!m_cands.empty() && m_cands.front() + m_nFrameSpan <= m_nPos) {
            const int64_t nAt = m_cands.front();
            const uint8_t* pTrailer = m_win.data() + (nAt + m_nFrameSpan - nTrailer - m_nWin);
            bool bTrailer = true;
            for (int i = 0; i < nTrailer && bTrailer; ++i) {
                bTrailer = Matches(m_format.m_trailer, i, pTrailer[i]);
            }
            if (bTrailer) {
                // Read again from its marker, which is then taken as a frame.
                JunkUpTo(nAt, events);
                const int64_t nFrom = nAt - m_nWin;
                QByteArray back(reinterpret_cast<const char*>(m_win.data()) + nFrom,
                                static_cast<int>(m_nPos - nAt));
                m_win.resize(static_cast<size_t>(nFrom));
                m_cands.clear();
                m_nPos = nAt;
                m_nCommit = nAt;
                m_matcher.Reset();
                PushBack(std::move(back));
                return nDone;
            }
            m_cands.pop_front();
        }
        // What no candidate holds is junk; without one, the last bytes may begin a marker.
        JunkUpTo(m_cands.empty() ? m_nPos - (nSize - 1) : m_cands.front(), events);
        const int64_t nKeep = std::min(m_nJunked, m_cands.empty() ? m_nPos : m_cands.front());
        const int64_t nDrop = nKeep - m_nWin;
        if (nDrop > 4096 && nDrop * 2 > static_cast<int64_t>(m_win.size())) {
            m_win.erase(m_win.begin(), m_win.begin() + nDrop);
            m_nWin = nKeep;
        }
        return nDone;
    }

    // Reads the hunt's bytes up to stream position nTo as junk (text lines among them).
    void JunkUpTo(int64_t nTo, std::vector<CWireEvent>& events) {
        if (nTo <= m_nJunked) return;
        JunkAt(m_win.data() + (m_nJunked - m_nWin), nTo - m_nJunked, m_nJunked, events);
        m_nJunked = nTo;
    }

    // The stream paused or ended: candidates still waiting for their trailer are junk.
    void DropCandidates(std::vector<CWireEvent>& events) {
        if (!m_bTrailerHunt || m_state != EState::Hunt ||
            m_nWin + static_cast<int64_t>(m_win.size()) != m_nPos) {
            return;
        }
        JunkUpTo(m_nPos, events);
        m_cands.clear();
    }

    // Room for a payload of nBytes after the framing already held, its trailer and a look at
    // what follows.
    void StartPayload(int64_t nBytes) {
        m_nLength = nBytes;
        m_nHave = 0;
        // A length may lie: its payload's room grows as bytes come.
        const int64_t nRoom = m_format.m_framing == EFraming::Length
                                  ? std::min<int64_t>(nBytes, int64_t{64} << 10)
                                  : nBytes;
        const int64_t nNeed = m_nRaw + nRoom + m_format.m_trailer.Size() + kMaxLook;
        if (m_frame.size() < nNeed || m_frame.size() > nNeed + 4096) {
            QByteArray fresh(nNeed, Qt::Uninitialized);
            if (m_nRaw > 0) std::memcpy(fresh.data(), m_frame.constData(), m_nRaw);
            m_frame = std::move(fresh);
        }
        m_nPayloadAt = m_nRaw;
        m_state = EState::Payload;
    }

    void CheckLength(std::vector<CWireEvent>& events) {
        const int64_t nLength = static_cast<int64_t>(m_nLength);
        const bool bTooLong = nLength > kMaxWireFrameBytes;
        const bool bWrongSize = !m_bJpegPayload && nLength != m_format.FrameBytes();
        if (nLength == 0 || bTooLong || bWrongSize || (m_bJpegPayload && nLength < 4)) {
            Bad(bTooLong ? EWireBad::TooLong : EWireBad::Broken, events);
            return;
        }
        m_bLost = false;
        if (m_format.m_nSkip > 0) {
            m_nSkipLeft = m_format.m_nSkip;
            m_state = EState::Skip;
        } else {
            StartPayload(nLength);
        }
    }

    int64_t StepPayload(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        if (m_format.m_framing == EFraming::Gap && m_nHave == 0) {
            Begin(p, 0);
            StartPayload(m_format.FrameBytes());
        }
        const int64_t nWant = m_format.m_framing == EFraming::Gap ? m_format.FrameBytes()
                                                                  : static_cast<int64_t>(m_nLength);
        // A length-framed JPEG must start as one; otherwise the length was not a length.
        if (m_bJpegPayload && m_format.m_framing == EFraming::Length && m_nHave < 2) {
            const uint8_t nExpected = m_nHave == 0 ? 0xFF : 0xD8;
            if (p[0] != nExpected) {
                Bad(EWireBad::Broken, events);
                return 0;
            }
            m_frame.data()[m_nRaw++] = static_cast<char>(p[0]);
            ++m_nHave;
            ++m_nPos;
            if (m_nHave == nWant) FinishPayload(events);
            return 1;
        }
        const int64_t nTake = std::min<int64_t>(n, nWant - m_nHave);
        Room(nTake);
        std::memcpy(m_frame.data() + m_nRaw, p, static_cast<size_t>(nTake));
        m_nRaw += nTake;
        m_nHave += nTake;
        m_nPos += nTake;
        if (m_nHave == nWant) FinishPayload(events);
        return nTake;
    }

    void FinishPayload(std::vector<CWireEvent>& events) {
        if (m_format.m_framing == EFraming::Gap) {
            if (m_nPausedAt > 0) {
                m_state = EState::GapHold;  // the next pause, or the next byte, decides
            } else {
                Emit(events);
            }
            return;
        }
        // A length-framed JPEG must end as one: a length too short or too long shows here.
        if (m_bJpegPayload && m_format.m_framing == EFraming::Length &&
            !(m_nHave >= 4 && static_cast<uint8_t>(m_frame.constData()[m_nRaw - 2]) == 0xFF &&
              static_cast<uint8_t>(m_frame.constData()[m_nRaw - 1]) == 0xD9)) {
            Bad(EWireBad::Broken, events);
            return;
        }
        if (m_format.m_trailer.IsEmpty()) {
            Complete(events);
        } else {
            m_nTrailerHave = 0;
            m_state = EState::Trailer;
        }
    }

    // A frame with its framing is whole. Without a trailer only the next marker (or sync) right
    // after it, or a pause, says that no byte was lost or added inside it.
    void Complete(std::vector<CWireEvent>& events) {
        // A frame that began where the last one ended and whose trailer matches is vouched for:
        // out at once, so a device that waits for the next poll is asked without a pause.
        const bool bVouched = m_bTrusted && !m_format.m_trailer.IsEmpty();
        if (m_pNext == nullptr || bVouched) {
            // What follows still has a say (ResolveAfterVouched): the frame's bytes are kept
            // (shared, not copied) until it has.
            if (m_pNext != nullptr) {
                m_vouched = m_frame;
                m_nVouchedRaw = m_nRaw;
            }
            Emit(events);
            if (m_pNext != nullptr) {
                m_nAfter = 0;
                m_state = EState::AfterVouched;
            }
            return;
        }
        m_nLook = 0;
        m_state = EState::Confirm;
    }

    int64_t StepConfirm(uint8_t c, std::vector<CWireEvent>& events) {
        if (m_nRaw + 1 > m_frame.size()) m_frame.resize(m_nRaw + kMaxLook);
        m_frame.data()[m_nRaw++] = static_cast<char>(c);
        ++m_nPos;
        ++m_nLook;
        if (m_format.m_framing == EFraming::Jpeg) {
            // FF and a segment's marker right after the EOI: the JPEG was one inside another
            // (an EXIF thumbnail), not a frame.
            if (m_nLook == 1) {
                if (c != 0xFF) Confirmed(events);
            } else if (c >= 0xC0 && c != 0xFF && c != 0xD8 && c != 0xD9 &&
                       !(c >= 0xD0 && c <= 0xD7)) {
                Bad(EWireBad::Broken, events);
            } else {
                Confirmed(events);
            }
            return 1;
        }
        if (m_nLook < m_pNext->Size()) return 1;
        if (LookAgrees()) {
            Confirmed(events);
        } else {
            Contradicted(events);
        }
        return 1;
    }

    // Whether the bytes looked at after the frame begin the next start (all of it, or as much
    // as came before a pause).
    bool LookAgrees() const {
        if (m_pNext == nullptr) return true;
        for (int i = 0; i < m_nLook; ++i) {
            if (!Matches(*m_pNext, i,
                         static_cast<uint8_t>(m_frame.constData()[m_nRaw - m_nLook + i]))) {
                return false;
            }
        }
        return true;
    }

    void Contradicted(std::vector<CWireEvent>& events) {
        // Something else follows. A marker inside the frame's bytes may be where a frame really
        // began: one found by hunting is dropped for it (it may have begun inside another
        // frame's pixels); one that began at a boundary goes out, and the bytes from that marker
        // on are searched again (a frame cut short, or pixels that look like a marker).
        // With a trailer the frame goes out either way (its trailer matched), and the bytes
        // from the marker are searched again: a false start whose trailer matched by chance ran
        // into the frame that marker begins.
        const bool bTrailer = !m_format.m_trailer.IsEmpty();
        const int64_t nFrom = 1;
        m_inner.Reset();
        int64_t nEnd = m_inner.Scan(reinterpret_cast<const uint8_t*>(m_frame.constData()) + nFrom,
                                    m_nRaw - nFrom);
        if (nEnd >= 0) nEnd += nFrom - 1;
        if (nEnd < 0) {
            Confirmed(events);
        } else if (!m_bTrusted && !bTrailer) {
            Bad(EWireBad::Broken, events);
        } else {
            const int64_t nInner = 1 + nEnd - m_pNext->Size();
            const int64_t nFrameEnd = m_nRaw - m_nLook;
            QByteArray back(m_frame.constData() + nInner, static_cast<int>(m_nRaw - nInner));
            m_nPos -= m_nLook;
            m_nRaw = nFrameEnd;
            m_nLook = 0;
            Emit(events);
            ReadFrameAgain(nFrameEnd - nInner);
            PushBack(std::move(back));
        }
    }

    int64_t StepAfterVouched(uint8_t c) {
        m_after[m_nAfter++] = c;
        if (m_nAfter == m_pNext->Size()) ResolveAfterVouched();
        return 1;
    }

    // What followed a frame its trailer vouched for (a start's length of bytes, or fewer before
    // a pause) decides whether all was as it looked: the next start right there, or nothing
    // that says otherwise. Else a start may begin inside the frame: in its trailer (a byte lost,
    // the next start's first bytes taken as the trailer's last) or in its pixels (the frame
    // began at a false start and its trailer matched by chance). The bytes from that start on
    // are read again, found by hunting; the looked bytes are read again in every case.
    void ResolveAfterVouched() {
        m_state = EState::Hunt;
        const CWirePattern& next = *m_pNext;
        const int64_t nRaw = m_nVouchedRaw;
        const auto* pFrame = reinterpret_cast<const uint8_t*>(m_vouched.constData());
        bool bAgrees = true;
        for (int i = 0; i < m_nAfter && bAgrees; ++i) bAgrees = Matches(next, i, m_after[i]);
        int64_t nInner = -1;
        if (!bAgrees) {
            m_inner.Reset();
            int64_t nEnd = m_inner.Scan(pFrame + 1, nRaw - 1, true);
            if (nEnd >= 0) {
                nEnd += 1;
            } else {
                nEnd = m_inner.Scan(m_after.data(), m_nAfter);
                if (nEnd >= 0) nEnd += nRaw;
            }
            // One that begins after the frame is the hunt's to find.
            if (nEnd >= 0 && nEnd - next.Size() < nRaw) nInner = nEnd - next.Size();
        }
        QByteArray back;
        if (nInner >= 0) {
            const int64_t nAgain = nRaw - nInner;
            back = m_vouched.mid(static_cast<int>(nInner), static_cast<int>(nAgain));
            ReadFrameAgain(nAgain);
        }
        back.append(reinterpret_cast<const char*>(m_after.data()), m_nAfter);
        m_nAfter = 0;
        m_vouched = QByteArray();
        PushBack(std::move(back));
    }

    // The last nAgain bytes of the frame just given out are read again (the caller pushes them
    // back), and what begins there is found by hunting.
    void ReadFrameAgain(int64_t nAgain) {
        m_nPos -= nAgain;
        m_nFramed -= nAgain;
        m_nFrameStart = m_nPos;
        m_nCleanPos = -1;
        // They were a frame's: no text among them, and the line after them is still one.
        m_nNoTextBefore = m_nPos + nAgain;
    }

    // The frame waiting in Confirm is one: out it goes, and what was looked at after it is read
    // again.
    void Confirmed(std::vector<CWireEvent>& events) {
        QByteArray back(m_frame.constData() + m_nRaw - m_nLook, static_cast<int>(m_nLook));
        m_nRaw -= m_nLook;
        m_nPos -= m_nLook;
        m_nLook = 0;
        Emit(events);
        PushBack(std::move(back));
    }

    void PushHistory(const uint8_t* p, int64_t n) {
        for (int64_t i = std::max<int64_t>(0, n - static_cast<int64_t>(m_history.size())); i < n;
             ++i) {
            m_history[m_nHistory % m_history.size()] = p[i];
            ++m_nHistory;
        }
    }

    void PushTail(const uint8_t* p, int64_t n) {
        const int64_t nKeep = static_cast<int64_t>(m_tail.size());
        if (n >= nKeep) {
            std::memcpy(m_tail.data(), p + n - nKeep, static_cast<size_t>(nKeep));
            m_nTail = nKeep;
            return;
        }
        const int64_t nOld = std::min<int64_t>(m_nTail, nKeep - n);
        std::memmove(m_tail.data(), m_tail.data() + m_nTail - nOld, static_cast<size_t>(nOld));
        std::memcpy(m_tail.data() + nOld, p, static_cast<size_t>(n));
        m_nTail = nOld + n;
    }

    // Length without sync, after a bad length: the next FF D8 FF, and the length bytes (and
    // skip bytes) just before it, put the stream back in step.
    int64_t StepHuntJpeg(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        const int64_t nEnd = m_resync.Scan(p, n);
        const int64_t nUsed = nEnd < 0 ? n : nEnd;
        PushHistory(p, nUsed);
        m_nPos += nUsed;
        Junk(p, nUsed, events);
        if (nEnd < 0) return nUsed;
        const int nBack = 3 + m_format.m_nSkip + m_format.m_nLengthBytes;
        if (m_nHistory < nBack) return nUsed;
        std::array<uint8_t, 3 + kMaxResyncSkip + 4> framing{};
        for (int k = 0; k < nBack; ++k) {
            framing[k] = m_history[(m_nHistory - nBack + k) % m_history.size()];
        }
        uint64_t nLength = 0;
        for (int k = 0; k < m_format.m_nLengthBytes; ++k) {
            const uint64_t nByte = framing[k];
            nLength =
                m_format.m_bLengthBigEndian ? (nLength << 8) | nByte : nLength | (nByte << (8 * k));
        }
        if (nLength < 4 || static_cast<int64_t>(nLength) > kMaxWireFrameBytes) return nUsed;
        Begin(framing.data(), nBack);
        m_nRaw -= 3;  // FF D8 FF is the payload's
        m_bLost = false;
        StartPayload(static_cast<int64_t>(nLength));
        AppendRaw(framing.data() + nBack - 3, 3);
        m_nHave = 3;
        return nUsed;
    }

    // ----- JPEG by its segments -------------------------------------------------------------

    // Room for n more bytes, the trailer and a look after it: doubling, up to the frame's end.
    void Room(int64_t n) {
        const int64_t nExtra = m_format.m_trailer.Size() + kMaxLook;
        if (m_nRaw + n + nExtra <= m_frame.size()) return;
        const int64_t nEnd = m_nPayloadAt + static_cast<int64_t>(m_nLength) + nExtra;
        m_frame.resize(std::min<int64_t>(std::max<int64_t>(2 * m_frame.size(), m_nRaw + n + nExtra),
                                         std::max<int64_t>(nEnd, m_nRaw + n + nExtra)));
    }

    // Appends to the frame's bytes as they came, growing by doubling but not past the limit the
    // caller checks.
    void AppendRaw(const uint8_t* p, int64_t n) {
        if (n <= 0) return;
        if (m_nRaw + n > m_frame.size()) {
            const int64_t nGrown = std::max<int64_t>(
                m_nRaw + n,
                std::min<int64_t>(std::max<int64_t>(2 * m_frame.size(), 4096), kMaxWireFrameBytes));
            m_frame.reserve(nGrown);  // exactly: resize alone would round the block up
            m_frame.resize(nGrown);
        }
        std::memcpy(m_frame.data() + m_nRaw, p, static_cast<size_t>(n));
        m_nRaw += n;
    }

    void AppendFrame(const uint8_t* p, int64_t n) {
        AppendRaw(p, n);
        m_nHave += n;
    }

    bool OverLimit(int64_t nMore) const { return m_nHave + nMore > kMaxWireFrameBytes; }

    static bool IsSof(uint8_t c) {
        return c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
    }

    // FF D8 FF inside a table, a frame header or a scan header: the header was cut and the next
    // JPEG began.
    bool CutHeader(uint8_t c) {
        m_nCut = c == 0xFF ? (m_nCut == 2 ? 3 : 1) : (c == 0xD8 && m_nCut == 1 ? 2 : 0);
        return m_nCut == 3;
    }

    int64_t StepJpeg(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        switch (m_state) {
            case EState::ExpectFF:
                if (p[0] != 0xFF) {
                    Bad(EWireBad::Broken, events);
                    return 0;
                }
                AppendJpegByte(p[0]);
                m_state = EState::AfterFF;
                return 1;
            case EState::AfterFF: {
                const uint8_t c = p[0];
                // 00 and 02-BF are no markers; D8 is the next start.
                if ((c < 0xC0 && c != 0x01) || c == 0xD8) {
                    Bad(EWireBad::Broken, events);
                    return 0;
                }
                if (OverLimit(1)) {
                    Bad(EWireBad::TooLong, events);
                    return 0;
                }
                AppendJpegByte(c);
                if (c == 0xFF) return 1;  // fill
                if (c == 0xD9) {
                    EndJpeg(events);
                } else if ((c >= 0xD0 && c <= 0xD7) || c == 0x01) {
                    m_state = EState::ExpectFF;
                } else {
                    StartSegment(c);
                }
                return 1;
            }
            case EState::SegLength: {
                AppendJpegByte(p[0]);
                const bool bCut = m_bCheckCut && CutHeader(p[0]);
                m_nLength = (m_nLength << 8) | p[0];
                if (++m_nLengthHave < 2) return 1;
                // FF D8 as a length is the next JPEG's start after a header that broke off.
                if (m_nLength < 2 || m_nLength == 0xFFD8 || bCut) {
                    Bad(EWireBad::Broken, events);
                    return 1;
                }
                m_nSkipLeft = static_cast<int64_t>(m_nLength) - 2;
                if (OverLimit(m_nSkipLeft)) {
                    Bad(EWireBad::TooLong, events);
                    return 1;
                }
                m_state = m_nSkipLeft > 0 ? EState::SegBody : AfterSegment();
                return 1;
            }
            case EState::SegBody: {
                int64_t nTake = std::min<int64_t>(n, m_nSkipLeft);
                if (m_bCheckCut) {
                    for (int64_t i = 0; i < nTake; ++i) {
                        if (CutHeader(p[i])) {
                            AppendFrame(p, i + 1);
                            m_nPos += i + 1;
                            Bad(EWireBad::Broken, events);
                            return i + 1;
                        }
                        if (m_nSegBody < 4) m_segId[m_nSegBody] = static_cast<char>(p[i]);
                        if (++m_nSegBody == 4 && HoldsThumbnail()) {
                            m_bCheckCut = false;
                            break;
                        }
                    }
                }
                AppendFrame(p, nTake);
                m_nPos += nTake;
                m_nSkipLeft -= nTake;
                if (m_nSkipLeft == 0) m_state = AfterSegment();
                return nTake;
            }
            case EState::Scan: {
                const void* pFF = std::memchr(p, 0xFF, static_cast<size_t>(n));
                const int64_t nTake = pFF == nullptr ? n : static_cast<const uint8_t*>(pFF) - p + 1;
                if (OverLimit(nTake)) {
                    Bad(EWireBad::TooLong, events);
                    return 0;
                }
                AppendFrame(p, nTake);
                m_nPos += nTake;
                if (pFF != nullptr) m_state = EState::ScanFF;
                return nTake;
            }
            case EState::ScanFF: {
                const uint8_t c = p[0];
                if ((c < 0xC0 && c != 0x00) || c == 0xD8) {
                    // Not a marker, or a new start inside the scan: this frame was cut off.
                    Bad(EWireBad::Broken, events);
                    return 0;
                }
                if (OverLimit(1)) {
                    Bad(EWireBad::TooLong, events);
                    return 0;
                }
                AppendJpegByte(c);
                if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) {
                    m_state = EState::Scan;
                } else if (c == 0xFF) {
                    // fill before a marker
                } else if (c == 0xD9) {
                    EndJpeg(events);
                } else {
                    StartSegment(c);  // another table or scan (progressive JPEG)
                }
                return 1;
            }
            default:
                return n;
        }
    }

    // A marker with a length: its two length bytes come next.
    void StartSegment(uint8_t nMarker) {
        m_nSegmentMarker = nMarker;
        m_nLengthHave = 0;
        m_nLength = 0;
        m_state = EState::SegLength;
        if (IsSof(nMarker)) m_bSof = true;
        if (nMarker == 0xDA) m_bSos = true;
        // Only EXIF, JFIF extension and Photoshop segments may hold a whole JPEG (a thumbnail);
        // that shows in their first bytes.
        m_bCheckCut = true;
        m_nCut = 0;
        m_nSegBody = 0;
    }

    // The EOI: a JPEG with a frame and a scan is a frame; one found by hunting waits for a look
    // at what follows it.
    void EndJpeg(std::vector<CWireEvent>& events) {
        if (!m_bSof || !m_bSos) {
            Bad(EWireBad::Broken, events);
        } else if (m_bTrusted) {
            Emit(events);
        } else {
            m_nLook = 0;
            m_state = EState::Confirm;
        }
    }

    bool HoldsThumbnail() const {
        const std::string_view id(m_segId.data(), m_segId.size());
        return (m_nSegmentMarker == 0xE1 && id == "Exif") ||
               (m_nSegmentMarker == 0xE0 && id == "JFXX") ||
               (m_nSegmentMarker == 0xED && id == "Phot");
    }

    EState AfterSegment() const {
        return m_nSegmentMarker == 0xDA ? EState::Scan : EState::ExpectFF;
    }

    void AppendJpegByte(uint8_t c) {
        AppendFrame(&c, 1);
        ++m_nPos;
    }

    // ----- hex text ----------------------------------------------------------------------

    void FeedHex(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        m_hexText.Feed(p, n, m_hexPieces);
        TakeHexPieces(events);
    }

    void TakeHexPieces(std::vector<CWireEvent>& events) {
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

    const CWireFormat& m_format;
    CWireStats& m_stats;
    bool m_bJpegPayload = false;
    bool m_bResyncJpeg = false;
    bool m_bLost = false;  // Length without sync: the last length was wrong
    EState m_state = EState::Hunt;
    CMatcher m_matcher;
    CMatcher m_resync;
    std::array<uint8_t, 3 + kMaxResyncSkip + 4> m_history{};
    int64_t m_nHistory = 0;

    // The frame in progress as it came: framing, payload (from m_nPayloadAt, m_nHave bytes),
    // trailer, and bytes looked at after it; its first m_nRaw bytes are real.
    QByteArray m_frame;
    int64_t m_nRaw = 0;
    int64_t m_nPayloadAt = 0;
    int64_t m_nHave = 0;
    int64_t m_nLook = 0;
    bool m_bTrusted = true;  // the frame began where the line put a boundary
    bool m_bSof = false;     // JPEG: a frame header and a scan seen
    bool m_bSos = false;
    bool m_bCheckCut = false;  // JPEG: the segment may not hold FF D8 FF
    int m_nCut = 0;
    int64_t m_nSegBody = 0;  // JPEG: bytes of the segment's body seen, its first four kept
    std::array<char, 4> m_segId{};
    const CWirePattern* m_pNext = nullptr;  // what must follow a hunted frame, if anything
    CMatcher m_inner;
    // Marker framing with a trailer: the hunt's candidates (where their markers begin) and the
    // bytes from the first of them (or the last few), m_win[0] being at m_nWin in the stream.
    bool m_bTrailerHunt = false;
    int64_t m_nFrameSpan = 0;  // marker, skip, pixels and trailer
    std::deque<int64_t> m_cands;
    std::vector<uint8_t> m_win;
    int64_t m_nWin = 0;
    int64_t m_nJunked = 0;   // read as junk up to here
    int64_t m_nCommit = -1;  // a candidate whose trailer matched, read again from here
    QByteArray m_vouched;    // AfterVouched: the frame's bytes as they came
    int64_t m_nVouchedRaw = 0;
    int64_t m_nNoTextBefore = 0;        // bytes read again that were a frame's: never text
    std::array<uint8_t, 32> m_after{};  // AfterVouched: the bytes looked at
    int m_nAfter = 0;
    std::array<uint8_t, 32> m_tail{};  // the last bytes the hunt went over
    int64_t m_nTail = 0;
    // Bytes given back, read before the rest of the stream.
    struct CReplay {
        QByteArray m_bytes;
        int64_t m_nAt = 0;
    };
    std::vector<CReplay> m_replays;  // the newest is read first
    QByteArray m_back;
    int64_t m_nCleanPos = 0;  // where the last frame, pause or text line ended
    int64_t m_nRefedEnd = 0;  // where the bytes of the last dropped frame end
    int64_t m_nPausedAt = 0;  // gap framing: bytes of the frame when the line last paused
    uint64_t m_nLength = 0;   // payload length, or a JPEG segment's length
    int m_nLengthHave = 0;
    int64_t m_nSkipLeft = 0;
    int m_nTrailerHave = 0;
    uint8_t m_nSegmentMarker = 0;

    int64_t m_nPos = 0;         // bytes of the (decoded) stream taken
    int64_t m_nFrameStart = 0;  // where the frame in progress began, its framing included
    int64_t m_nFramed = 0;      // bytes of frames given out, their framing included

    // Text between frames.
    std::array<char, kMaxTextLine> m_lineText{};
    int m_nLine = 0;
    bool m_bLineOverlong = false;
    bool m_bLineOk = true;  // the run began a line
    int64_t m_nLineStart = 0;

    // Pauses.
    bool m_bSeenBytes = false;
    bool m_bQuietHandled = false;
    int64_t m_nLastMs = 0;
    bool m_bPauseSinceFrame = true;  // the stream's start counts as one
    bool m_bNoPauseNoted = false;
    int64_t m_nLastPauseAt = -1;
    bool m_bPauseNoted = false;
    int64_t m_nLastShortFrame = -1;
    bool m_bSameShortNoted = false;

    // Hex text.
    CWireHexText m_hexText;
    std::vector<CWireHexText::CPiece> m_hexPieces;
    int64_t m_nHexSkipped = 0;
};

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
