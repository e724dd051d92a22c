// The framers' one state: the stream and its pauses, junk and text and the resync all framings
// share (WireFramer.cpp, WireFramerResync.cpp), marker, sync, length and gap framing
// (WireFramerMarker.cpp) and JPEG by its segments (WireFramerJpeg.cpp). Private to them.
#pragma once

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "frames/WireFramer.h"
#include "frames/WireHexText.h"
#include "frames/WireMatcher.h"

class CWireFramer::CImpl {
public:
    CImpl(const CWireFormat& format, CWireStats& stats);
    void Feed(const uint8_t* p, int64_t n, int64_t nNowMs, std::vector<CWireEvent>& events);
    void Idle(int64_t nNowMs, std::vector<CWireEvent>& events);
    void OnStalled(std::vector<CWireEvent>& events);
    void Finish(std::vector<CWireEvent>& events);
    int64_t Pending() const;
    int64_t Held() const;

private:
    static constexpr int kMaxTextLine = 256;   // longer runs of text are junk, not a line
    static constexpr int kMaxResyncSkip = 16;  // skip bytes a length hunt may look back over
    static constexpr int64_t kMaxLook = 32;    // bytes looked at after a frame to confirm it
    // Gap framing: a frame the line stays quiet in for this many gaps is short, not stalled.
    static constexpr int64_t kStalledGaps = 4;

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

    static bool Matches(const CWirePattern& pattern, int i, uint8_t nByte) {
        return pattern.m_any[i] != '\0' || static_cast<uint8_t>(pattern.m_bytes[i]) == nByte;
    }

    // The stream, its pauses and events (WireFramer.cpp).
    int64_t ReplayHeld() const;
    void UpdateSkipped();
    void OnQuiet(std::vector<CWireEvent>& events, bool bTimed);
    void OnShortPause(int64_t nPauseMs, std::vector<CWireEvent>& events);
    int64_t StepGapHold(std::vector<CWireEvent>& events);
    void Note(EWireNote note, int64_t nOffset, int64_t nValue, std::vector<CWireEvent>& events);
    void Emit(std::vector<CWireEvent>& events);
    void Text(const QByteArray& line, int64_t nOffset, std::vector<CWireEvent>& events);
    void Restart();
    void Begin(const uint8_t* p, int64_t nBack);
    void FeedBytes(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events);
    bool ReplayLeft() const;
    int64_t Step(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events);
    void FeedHex(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events);
    void TakeHexPieces(std::vector<CWireEvent>& events);

    // Junk, text and the resync every framing shares (WireFramerResync.cpp).
    void Bad(EWireBad reason, std::vector<CWireEvent>& events);
    void JunkAt(const uint8_t* p, int64_t n, int64_t nBase, std::vector<CWireEvent>& events);
    bool FlushTextLine(std::vector<CWireEvent>& events);
    int64_t StepConfirm(uint8_t c, std::vector<CWireEvent>& events);
    bool LookAgrees() const;
    void Contradicted(std::vector<CWireEvent>& events);
    int64_t StepAfterVouched(uint8_t c);
    void ResolveAfterVouched();
    void ReadFrameAgain(int64_t nAgain);
    void Confirmed(std::vector<CWireEvent>& events);

    // Marker, sync, length and gap framing (WireFramerMarker.cpp).
    int64_t StepHunt(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events);
    int64_t StepTrailerHunt(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events);
    void JunkUpTo(int64_t nTo, std::vector<CWireEvent>& events);
    void DropCandidates(std::vector<CWireEvent>& events);
    void PushTail(const uint8_t* p, int64_t n);
    int64_t StepLength(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events);
    void CheckLength(std::vector<CWireEvent>& events);
    int64_t StepSkip(const uint8_t* p, int64_t n);
    void StartPayload(int64_t nBytes);
    int64_t StepPayload(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events);
    void FinishPayload(std::vector<CWireEvent>& events);
    int64_t StepTrailer(uint8_t c, std::vector<CWireEvent>& events);
    void Complete(std::vector<CWireEvent>& events);
    int64_t StepHuntJpeg(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events);
    void PushHistory(const uint8_t* p, int64_t n);

    // JPEG by its segments (WireFramerJpeg.cpp).
    int64_t StepJpeg(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events);
    void StartSegment(uint8_t nMarker);
    void EndJpeg(std::vector<CWireEvent>& events);
    bool HoldsThumbnail() const;
    EState AfterSegment() const;

    // Small steps taken per byte, kept where the compiler can inline them.
    bool InFrame() const {
        if (m_format.m_framing == EFraming::Gap) return m_nHave > 0;
        return m_state != EState::Hunt && m_state != EState::HuntJpeg &&
               m_state != EState::AfterVouched &&
               !(m_format.m_framing == EFraming::Length && m_format.m_sync.IsEmpty() &&
                 m_state == EState::Length && m_nLengthHave == 0);
    }

    // Bytes the current step took from the stream that belong after it: they are read again,
    // before what follows.
    void PushBack(QByteArray bytes) {
        if (bytes.isEmpty()) return;
        m_back += bytes;
    }

    // Text is a run of more than two printable characters that ends in a line break, after a
    // frame, a pause or another such line; other bytes are skipped.
    void Junk(const uint8_t* p, int64_t n, std::vector<CWireEvent>& events) {
        JunkAt(p, n, m_nPos - n, events);
    }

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

    void AppendJpegByte(uint8_t c) {
        AppendFrame(&c, 1);
        ++m_nPos;
    }

    const CWireFormat& m_format;
    CWireStats& m_stats;
    bool m_bJpegPayload = false;
    bool m_bResyncJpeg = false;
    bool m_bLost = false;  // Length without sync: the last length was wrong
    EState m_state = EState::Hunt;
    CWireMatcher m_matcher;
    CWireMatcher m_resync;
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
    CWireMatcher m_inner;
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
