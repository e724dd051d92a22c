// Where a frame stands: the share received or sent, the rate, and the tooltip texts about it.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

// 38400 -> "38,400".
QString GroupedNumber(int64_t n);

// The line has been quiet this long: an odd count is then a lost or extra byte, not a frame
// still on its way.
inline constexpr int64_t kQuietMs = 300;

// The raw buffer against the frame size in the width and height fields.
struct CReceiveProgress {
    int64_t nBytes = 0;         // in the raw buffer
    int64_t nFrameBytes = 0;    // width x height x 2; 0 when the fields hold no valid size
    int64_t nSinceLastMs = -1;  // since the last byte arrived; -1: nothing arrived yet

    // The share of the frame in, 0 to 1; full once a whole frame is in.
    double Fill() const;
    // An odd count on a quiet line, or more than one frame: 保存 would not decode what the
    // device meant.
    bool Warns() const;
};

// Bytes per second over the last second, from the running count of received bytes.
class CRateMeter {
public:
    // nTotal: bytes received so far (never goes down), at nMs on a steady clock.
    void Add(int64_t nMs, int64_t nTotal);
    double BytesPerSecond(int64_t nNowMs) const;

private:
    std::deque<std::pair<int64_t, int64_t>> m_samples;
};

// 保存's tooltip: the bytes as whole frames and the rest, the rate, the time since the last
// byte and, when it warns, what that means. nWidth/nHeight as the fields hold them (nothing
// when a field is not a number).
QString ReceiveTip(const CReceiveProgress& progress, std::optional<int32_t> nWidth,
                   std::optional<int32_t> nHeight, double dBytesPerSecond);

// 发送: nTotal bytes handed to the port for this send, nPending of them still to go.
double SendFill(int64_t nTotal, int64_t nPending);
// 发送's tooltip; empty when nothing was sent yet. nDropped of the nTotal bytes were thrown away
// unsent (a port fault, a closing port that gave up).
QString SendTip(int64_t nTotal, int64_t nPending, int64_t nPendingMs, const QString& strSettings,
                int64_t nDropped = 0);

// The width and height fields' tooltip: what one frame takes each way, in bytes and in time
// at the baud rate of the settings text (start, parity and stop bits counted).
QString FrameSizeTip(std::optional<int32_t> nWidth, std::optional<int32_t> nHeight,
                     const QString& strSettings);
