// CLiveStream: the live view's own stream of received bytes, cut into frames and decoded.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "frames/WireFormat.h"
#include "frames/WireFramer.h"

// One frame as it came off the line and as it decoded.
struct CLiveStreamFrame {
    QByteArray bytes;     // the payload as framed (for JPEG the JPEG file itself)
    cv::Mat image;        // 8-bit B, G, R or grey
    QDateTime time;       // local time of its last byte
    int64_t nNumber = 0;  // 1 for the first good frame since the line was applied
};

// Feeds the bytes to a framer of the wire line, decodes every frame (so a broken JPEG is counted
// the moment it arrives) and keeps the newest one, the bytes of the one forming, the text lines
// between frames and the rate. Memory stays bounded whatever arrives: the framer holds at most a
// frame, the text keeps its last lines, the rate its last seconds.
class CLiveStream {
public:
    // Text lines kept for the pane.
    static constexpr int kMaxTextLines = 500;

    // format must come from ParseWireLine. nGapMs is the pause when the line gives none.
    CLiveStream(const CWireFormat& format, int32_t nGapMs);
    ~CLiveStream();

    // bArrived: nNowMs is when the bytes came off the line (the port's own thread took them), so
    // a pause between two feeds is the line's even when nothing looked in between.
    void Feed(const QByteArray& bytes, int64_t nNowMs, bool bArrived = false);
    // Nothing arrived up to nNowMs: a frame the line went quiet in is dropped as incomplete.
    // Only such a call makes a pause: bytes fed later without one count as coming on time.
    void Idle(int64_t nNowMs);
    // The port closed: the frame in progress ends here, whatever comes after the next open.
    void Cut();

    // Called for each good frame, in order, after it became Newest().
    // The frame's image is empty for raw formats, which Decode() can turn into one.
    std::function<void(const CLiveStreamFrame&)> m_pfnFrame;

    const CWireFormat& Format() const { return m_format; }
    const CWireStats& Stats() const { return m_pFramer->Stats(); }
    // The newest good frame; its image is empty before the first one. Raw frames are decoded
    // here, when they are looked at: a frame that a newer one replaced before anyone looked
    // costs nothing, and the picture is fresh in the cache when it is drawn.
    const CLiveStreamFrame& Newest();
    // Counts the good frames, so a view knows when Newest() changed.
    int64_t Frames() const { return m_newest.nNumber; }
    // Frames per second over the last seconds, or over the last frames when they are slower
    // (0 before two frames); a pause longer than the usual interval lowers it gradually.
    double FramesPerSecond(int64_t nNowMs) const;
    // Milliseconds since the newest frame, -1 before the first.
    int64_t SinceFrameMs(int64_t nNowMs) const;
    // The last reason a frame did not decode (the decoder's text), empty before one.
    const QString& LastDecodeError() const { return m_strDecodeError; }

    // Payload bytes of the frame being received (raw formats: its first bytes; hex text and
    // JPEG: only their count, in PendingBytes).
    QByteArray Forming() const;
    int64_t PendingBytes() const { return m_pFramer->PendingBytes(); }

    // Text lines that arrived since the last call (at most kMaxTextLines, the newest).
    QStringList TakeText();

    // The line changed in a way the frame shown can be read again: another pixel order, or the
    // payload nShift bytes later (skip=). Counts and the frame go on; the framer starts anew
    // only when the framing changed.
    void SetLine(const CWireFormat& format, int nShift);
    // Byte nudges for raw formats: frames are read from byte nSlip of their payload on (the
    // missing end taken as zero), and with bSwap each pair of bytes (each three-byte pixel)
    // reversed. They apply from the next frame on and to the one shown.
    void SetNudge(int nSlip, bool bSwap);
    // Decodes bytes as a frame of the line with the nudges applied.
    bool Decode(const QByteArray& bytes, cv::Mat& image, QString* pError) const;

private:
    void Handle(std::vector<CWireEvent>& events, int64_t nNowMs);
    QByteArray Nudged(const QByteArray& bytes) const;
    // Raw formats decode whatever they are given at their size; JPEG may not decode at all.
    bool DecodesLazily() const;

    CWireFormat m_format;
    std::unique_ptr<CWireFramer> m_pFramer;
    std::vector<CWireEvent> m_events;
    CLiveStreamFrame m_newest;
    // The newest frame's bytes as they came, once a line change re-read them m_nNewestShift
    // bytes later.
    QByteArray m_newestReceived;
    int64_t m_nNewestShift = 0;
    QByteArray m_header;  // the newest frame's skipped bytes (a BMP header, or nothing)
    QString m_strDecodeError;
    std::deque<int64_t> m_frameTimes;  // ms of the frames of the last seconds
    int64_t m_nLastFrameMs = -1;
    int64_t m_nLastFeedMs = 0;
    bool m_bQuietSeen = true;  // Idle saw the line quiet since the last bytes
    int32_t m_nGapMs = 0;
    QByteArray m_tail;  // the last bytes fed, as much as a frame's payload
    int64_t m_nTailMax = 0;
    bool m_bKeepTail = true;
    std::deque<QString> m_text;
    int m_nSlip = 0;
    bool m_bSwap = false;
};

// A line that the old way of the live view shows: empty, or 5-6-5 high byte first without
// framing, followed in the main window's buffer from its first byte as 保存 decodes it.
bool FollowsBuffer(const CWireFormat& format);
