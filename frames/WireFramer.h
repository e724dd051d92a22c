// Cuts the bytes of a wire format into frames as they arrive, piece by piece: each byte is looked
// at once, memory stays bounded, and what is not a frame is counted with its reason.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "frames/WireFormat.h"

// Why a frame was dropped.
enum class EWireBad : uint8_t {
    Incomplete,   // the line went quiet, or the stream ended, inside the frame
    NoTrailer,    // the bytes after the payload are not the trailer
    TooLong,      // longer than kMaxWireFrameBytes: a JPEG that never ends, a length that lies
    Broken,       // not the structure it should have (a JPEG's segment, a text line inside it)
    Undecodable,  // framed, but the decoder refused it (counted by the caller, CountBad)
};
inline constexpr int kWireBadReasons = 5;

// A remark about the stream that may explain wrong pictures.
enum class EWireNote : uint8_t {
    // Gap framing: a frame began right after the last one with no pause of the gap's length
    // between them, so nothing shows where frames start (said once).
    NoPauseBetweenFrames,
    // Gap framing: a pause of m_nValue ms, shorter than the gap, at byte m_nOffset of a frame;
    // said when frames keep pausing at the same place other than their end.
    PauseInsideFrame,
    // Gap framing: two frames in a row were cut short by a pause at the same byte count
    // (m_nValue): frames of that size are on the line, not of the size given.
    SameShortFrame,
};

struct CWireEvent {
    enum class EKind : uint8_t { Frame, Text, Bad, Note };
    EKind m_kind = EKind::Frame;
    // Frame: the payload as framed (pixels, or the JPEG file itself); Text: one line between
    // frames without its line end; Bad: empty.
    QByteArray m_bytes;
    // Frame: the skip bytes between the marker or length and the payload (a BMP header), empty
    // when the format skips none.
    QByteArray m_header;
    EWireBad m_bad = EWireBad::Incomplete;               // Bad
    EWireNote m_note = EWireNote::NoPauseBetweenFrames;  // Note
    int64_t m_nOffset = 0;  // stream offset (of the line's bytes) where it began
    int64_t m_nValue = 0;   // Bad: bytes of the frame lost; Note: see EWireNote
};

struct CWireStats {
    int64_t m_nBytes = 0;      // bytes fed (before hex text became bytes)
    int64_t m_nFrames = 0;     // frames given out
    int64_t m_nSkipped = 0;    // bytes neither in a frame given out nor in its framing
    int64_t m_nTextLines = 0;  // text lines given out
    std::array<int64_t, kWireBadReasons> m_nBad{};
    int64_t BadFrames() const;
};

class CWireFramer {
public:
    // format must come from ParseWireLine (or be as valid). For Gap framing, format.m_nGapMs is
    // the pause that starts a frame (0: frames back to back, no times looked at).
    explicit CWireFramer(const CWireFormat& format);
    ~CWireFramer();
    CWireFramer(const CWireFramer&) = delete;
    CWireFramer& operator=(const CWireFramer&) = delete;

    // nBytes that arrived at nNowMs (any monotonic clock, never going back); appends what they
    // complete to events, in stream order.
    void Feed(const char* pBytes, int64_t nBytes, int64_t nNowMs, std::vector<CWireEvent>& events);
    void Feed(const QByteArray& bytes, int64_t nNowMs, std::vector<CWireEvent>& events) {
        Feed(bytes.constData(), bytes.size(), nNowMs, events);
    }
    // Nothing arrived up to nNowMs: Gap framing drops a frame the line went quiet in.
    void Idle(int64_t nNowMs, std::vector<CWireEvent>& events);
    // The stream ended (a file's end, Ctrl-C): a frame in progress is dropped as incomplete (its
    // bytes are searched again for a whole frame); a text line without its line end is not one.
    void Finish(std::vector<CWireEvent>& events);
    // A framed frame the caller could not decode (EWireBad::Undecodable).
    void CountBad(EWireBad reason);

    const CWireStats& Stats() const { return m_stats; }
    // Bytes of the frame in progress (payload, after the framing before it), for progress.
    int64_t PendingBytes() const;
    // Bytes held inside, whatever the state: bounded by the frame size or kMaxWireFrameBytes.
    int64_t HeldBytes() const;
    const CWireFormat& Format() const { return m_format; }

private:
    class CImpl;
    CWireFormat m_format;
    CWireStats m_stats;
    std::unique_ptr<CImpl> m_pImpl;
};

// "不完整", "尾部不符", ... a short Chinese name of the reason, for counts shown to the user.
const char* WireBadName(EWireBad reason);
// "保存了 3 帧, 丢弃了 2 个坏帧 (1 个不完整, 1 个无法解码), 跳过 120 字节, 文本 4 行" style
// details: the bad counts by reason, empty when there are none.
QString WireBadSummary(const CWireStats& stats);
