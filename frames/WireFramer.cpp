// The framers: one state machine per framing over the byte stream, a hex text reader in front of
// them when the device sends text, and the pause rules of the line.
#include "frames/WireFramer.h"

#include <QStringList>
#include <algorithm>
#include <cstring>

#include "frames/WireHexText.h"

namespace {

constexpr int kMaxTextLine = 256;   // longer runs of text are junk, not a line
constexpr int kMaxResyncSkip = 16;  // skip bytes a length hunt may look back over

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
    // Scans p[0, n); the index just past the first match's end, or -1 (state kept).
    int64_t Scan(const uint8_t* p, int64_t n) {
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
                m_nState = 0;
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
    }

    void Feed(const uint8_t* p, int64_t n, int64_t nNowMs, std::vector<CWireEvent>& events) {
        if (n <= 0) return;
        m_stats.m_nBytes += n;
        if (m_format.m_nGapMs > 0 && m_bSeenBytes) {
            const int64_t nPauseMs = nNowMs - m_nLastMs;
            if (nPauseMs >= m_format.m_nGapMs) {
                if (!m_bQuietHandled) OnQuiet(events, true);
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
        if (m_format.m_nGapMs <= 0 || !m_bSeenBytes || m_bQuietHandled) return;
        if (nNowMs - m_nLastMs < m_format.m_nGapMs) return;
        m_bQuietHandled = true;
        OnQuiet(events, true);
        UpdateSkipped();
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
        switch (m_state) {
            case EState::Payload:
            case EState::Trailer:
            case EState::Scan:
            case EState::ScanFF:
            case EState::AfterFF:
            case EState::ExpectFF:
            case EState::SegLength:
            case EState::SegBody:
                return m_nHave;
            default:
                return 0;
        }
    }

    int64_t Held() const { return m_frame.capacity() + m_hexText.Held(); }

private:
    enum class EState : uint8_t {
        Hunt,       // looking for the marker, the sync or FF D8 FF
        HuntJpeg,   // length without sync lost its place: FF D8 FF with the length before it
        Skip,       // bytes after the marker or length
        Length,     // the length's bytes
        Payload,    // the frame's bytes (fixed size or length)
        Trailer,    // the trailer's bytes
        AfterFF,    // JPEG: a marker's code comes next (FF fill allowed)
        ExpectFF,   // JPEG: a marker must come next
        SegLength,  // JPEG: the two length bytes of a segment
        SegBody,    // JPEG: a segment's bytes
        Scan,       // JPEG: entropy-coded data up to a marker
        ScanFF,     // JPEG: FF inside entropy-coded data
    };

    bool InFrame() const {
        if (m_format.m_framing == EFraming::Gap) return m_nHave > 0;
        return m_state != EState::Hunt && m_state != EState::HuntJpeg &&
               !(m_format.m_framing == EFraming::Length && m_format.m_sync.IsEmpty() &&
                 m_state == EState::Length && m_nLengthHave == 0);
    }

    void UpdateSkipped() {
        const int64_t nInFrame = InFrame() ? m_nPos - m_nFrameStart : 0;
        m_stats.m_nSkipped = m_nHexSkipped + std::max<int64_t>(0, m_nPos - m_nFramed - nInFrame);
    }

    // ----- pauses -------------------------------------------------------------------------

    // The line went quiet for the gap (bTimed), or the stream ended: a frame in progress is lost.
    void OnQuiet(std::vector<CWireEvent>& events, bool bTimed) {
        if (!m_format.m_bHex) {
            FlushTextLine(events);
        } else if (bTimed) {
            // A pause ends a hex text line too: a prompt is not glued to the frame after it.
            m_hexText.EndLine(m_hexPieces);
            TakeHexPieces(events);
        }
        if (InFrame()) {
            const int64_t nHad = m_nHave;
            Bad(EWireBad::Incomplete, events);
            if (m_format.m_framing == EFraming::Gap && bTimed) {
                if (nHad == m_nLastShortFrame && !m_bSameShortNoted) {
                    m_bSameShortNoted = true;
                    Note(EWireNote::SameShortFrame, m_nPos, nHad, events);
                }
                m_nLastShortFrame = nHad;
            }
        }
        if (bTimed) m_bPauseSinceFrame = true;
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

    void Bad(EWireBad reason, std::vector<CWireEvent>& events) {
        CWireEvent event;
        event.m_kind = CWireEvent::EKind::Bad;
        event.m_bad = reason;
        event.m_nOffset = m_nFrameStart;
        event.m_nValue = m_nHave;
        events.push_back(std::move(event));
        ++m_stats.m_nBad[static_cast<int>(reason)];
        Restart();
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
        m_frame.resize(m_nHave);
        event.m_bytes = std::move(m_frame);
        m_frame = QByteArray();
        event.m_nOffset = m_nFrameStart;
        event.m_header = m_header;  // what the skip took (a BMP header)
        events.push_back(std::move(event));
        ++m_stats.m_nFrames;
        m_nFramed += m_nPos - m_nFrameStart;
        Restart();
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

    // Starts a frame whose framing began nBack bytes before the current position.
    void Begin(int64_t nBack) {
        m_nFrameStart = m_nPos - nBack;
        m_nHave = 0;
        m_nLine = 0;
        m_bLineOverlong = false;
    }

    // ----- junk and text between frames -----------------------------------------------------

    void Junk(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        if (m_format.m_bHex) return;  // text lines come from the hex reader
        const int64_t nBase = m_nPos - n;
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t c = p[i];
            if (kPrintable[c]) {
                if (m_nLine == 0) m_nLineStart = nBase + i;
                if (m_nLine < kMaxTextLine) {
                    m_lineText[m_nLine++] = static_cast<char>(c);
                } else {
                    m_bLineOverlong = true;
                }
            } else if (c == '\n') {
                FlushTextLine(events);
            } else if (c != '\r') {
                m_nLine = 0;  // binary junk, not text
                m_bLineOverlong = false;
            }
        }
    }

    void FlushTextLine(std::vector<CWireEvent>& events) {
        if (m_nLine > 0 && !m_bLineOverlong)
            Text(QByteArray(m_lineText.data(), m_nLine), m_nLineStart, events);
        m_nLine = 0;
        m_bLineOverlong = false;
    }

    // ----- the byte stream ---------------------------------------------------------------

    void FeedBytes(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        while (n > 0) {
            const int64_t nUsed = Step(p, n, events);
            p += nUsed;
            n -= nUsed;
        }
    }

    // Takes what it can from p[0, n) in the current state; returns how many bytes it used
    // (0 only when the state changed without using a byte).
    int64_t Step(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        switch (m_state) {
            case EState::Hunt: {
                const int64_t nEnd = m_matcher.Scan(p, n);
                const int64_t nUsed = nEnd < 0 ? n : nEnd;
                m_nPos += nUsed;
                Junk(p, nUsed, events);
                if (nEnd < 0) return nUsed;
                Begin(m_matcher.Size());
                if (m_format.m_framing == EFraming::Jpeg) {
                    AppendFrame(reinterpret_cast<const uint8_t*>("\xFF\xD8\xFF"), 3);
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
                if (m_nLengthHave == 0 && m_format.m_sync.IsEmpty()) Begin(0);
                int64_t i = 0;
                while (i < n && m_nLengthHave < m_format.m_nLengthBytes) {
                    const uint64_t nByte = p[i++];
                    m_nLength = m_format.m_bLengthBigEndian
                                    ? (m_nLength << 8) | nByte
                                    : m_nLength | (nByte << (8 * m_nLengthHave));
                    ++m_nLengthHave;
                }
                m_nPos += i;
                if (m_nLengthHave == m_format.m_nLengthBytes) CheckLength(events);
                return i;
            }
            case EState::Skip: {
                const int64_t nTake = std::min<int64_t>(n, m_nSkipLeft);
                if (m_nSkipLeft == m_format.m_nSkip) m_header.clear();
                m_header.append(reinterpret_cast<const char*>(p), nTake);
                m_nSkipLeft -= nTake;
                m_nPos += nTake;
                if (m_nSkipLeft == 0) StartPayload(static_cast<int64_t>(m_nLength));
                return nTake;
            }
            case EState::Payload:
                return StepPayload(p, n, events);
            case EState::Trailer: {
                if (!Matches(m_format.m_trailer, m_nTrailerHave, p[0])) {
                    m_bLost = true;
                    Bad(EWireBad::NoTrailer, events);
                    return 0;  // the byte may begin the next frame
                }
                ++m_nPos;
                if (++m_nTrailerHave == m_format.m_trailer.Size()) Emit(events);
                return 1;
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

    void StartPayload(int64_t nBytes) {
        m_nLength = nBytes;
        m_nHave = 0;
        if (m_frame.size() != nBytes) m_frame = QByteArray(nBytes, Qt::Uninitialized);
        m_state = EState::Payload;
    }

    void CheckLength(std::vector<CWireEvent>& events) {
        const int64_t nLength = static_cast<int64_t>(m_nLength);
        const bool bTooLong = nLength > kMaxWireFrameBytes;
        const bool bWrongSize = !m_bJpegPayload && nLength != m_format.FrameBytes();
        if (nLength == 0 || bTooLong || bWrongSize) {
            m_bLost = true;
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
            Begin(0);
            if (m_frame.size() != m_format.FrameBytes()) StartPayload(m_format.FrameBytes());
        }
        const int64_t nWant = m_format.m_framing == EFraming::Gap ? m_format.FrameBytes()
                                                                  : static_cast<int64_t>(m_nLength);
        // A length-framed JPEG must start as one; otherwise the length was not a length.
        if (m_bJpegPayload && m_format.m_framing == EFraming::Length && m_nHave < 2) {
            const uint8_t nExpected = m_nHave == 0 ? 0xFF : 0xD8;
            if (p[0] != nExpected) {
                m_bLost = true;
                Bad(EWireBad::Broken, events);
                return 0;
            }
            m_frame.data()[m_nHave++] = static_cast<char>(p[0]);
            ++m_nPos;
            if (m_nHave == nWant) FinishPayload(events);
            return 1;
        }
        const int64_t nTake = std::min<int64_t>(n, nWant - m_nHave);
        std::memcpy(m_frame.data() + m_nHave, p, static_cast<size_t>(nTake));
        m_nHave += nTake;
        m_nPos += nTake;
        if (m_nHave == nWant) FinishPayload(events);
        return nTake;
    }

    void FinishPayload(std::vector<CWireEvent>& events) {
        if (m_format.m_trailer.IsEmpty()) {
            Emit(events);
        } else {
            m_nTrailerHave = 0;
            m_state = EState::Trailer;
        }
    }

    // Length without sync, after a bad length: the next FF D8 FF, and the length bytes (and
    // skip bytes) just before it, put the stream back in step.
    int64_t StepHuntJpeg(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        const int64_t nEnd = m_resync.Scan(p, n);
        const int64_t nUsed = nEnd < 0 ? n : nEnd;
        for (int64_t i = 0; i < nUsed; ++i) {
            m_history[m_nHistory % m_history.size()] = p[i];
            ++m_nHistory;
        }
        m_nPos += nUsed;
        Junk(p, nUsed, events);
        if (nEnd < 0) return nUsed;
        const int nBack = 3 + m_format.m_nSkip + m_format.m_nLengthBytes;
        if (m_nHistory < nBack) return nUsed;
        uint64_t nLength = 0;
        for (int k = 0; k < m_format.m_nLengthBytes; ++k) {
            const uint64_t nByte = m_history[(m_nHistory - nBack + k) % m_history.size()];
            nLength =
                m_format.m_bLengthBigEndian ? (nLength << 8) | nByte : nLength | (nByte << (8 * k));
        }
        if (nLength < 3 || static_cast<int64_t>(nLength) > kMaxWireFrameBytes) return nUsed;
        Begin(nBack);
        m_bLost = false;
        StartPayload(static_cast<int64_t>(nLength));
        std::memcpy(m_frame.data(), "\xFF\xD8\xFF", 3);
        m_nHave = 3;
        if (m_nHave == static_cast<int64_t>(m_nLength)) FinishPayload(events);
        return nUsed;
    }

    // ----- JPEG by its segments -------------------------------------------------------------

    void AppendFrame(const uint8_t* p, int64_t n) {
        if (m_nHave + n > m_frame.size()) {
            // Grow by doubling, but not past the limit the caller checks.
            const int64_t nGrown = std::max<int64_t>(
                m_nHave + n,
                std::min<int64_t>(std::max<int64_t>(2 * m_frame.size(), 4096), kMaxWireFrameBytes));
            m_frame.reserve(nGrown);  // exactly: resize alone would round the block up
            m_frame.resize(nGrown);
        }
        std::memcpy(m_frame.data() + m_nHave, p, static_cast<size_t>(n));
        m_nHave += n;
    }

    bool OverLimit(int64_t nMore) const { return m_nHave + nMore > kMaxWireFrameBytes; }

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
                if (c == 0xD8 || c == 0x00) {
                    Bad(EWireBad::Broken, events);
                    if (c == 0xD8) m_matcher.Reset(1);  // FF D8: maybe the next frame
                    return 0;
                }
                if (OverLimit(1)) {
                    Bad(EWireBad::TooLong, events);
                    return 0;
                }
                AppendJpegByte(c);
                if (c == 0xFF) return 1;  // fill
                if (c == 0xD9) {
                    Emit(events);
                } else if ((c >= 0xD0 && c <= 0xD7) || c == 0x01) {
                    m_state = EState::ExpectFF;
                } else {
                    StartSegment(c);
                }
                return 1;
            }
            case EState::SegLength: {
                AppendJpegByte(p[0]);
                m_nLength = (m_nLength << 8) | p[0];
                if (++m_nLengthHave < 2) return 1;
                if (m_nLength < 2) {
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
                const int64_t nTake = std::min<int64_t>(n, m_nSkipLeft);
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
                if (c == 0xD8) {
                    // A new start inside the scan: this frame was cut off.
                    m_nPos -= 1;  // the FF belongs to the next frame
                    --m_nHave;
                    Bad(EWireBad::Broken, events);
                    m_nPos += 1;
                    m_matcher.Reset(1);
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
                    Emit(events);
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

    QByteArray m_frame;  // the frame in progress; its first m_nHave bytes are real
    int64_t m_nHave = 0;
    uint64_t m_nLength = 0;  // payload length, or a JPEG segment's length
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

    QByteArray m_header;  // the skip bytes of the frame in progress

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
                     .arg(stats.m_nBad[i])
                     .arg(QString::fromUtf8(WireBadName(static_cast<EWireBad>(i))));
    }
    return parts.join(QStringLiteral(", "));
}
