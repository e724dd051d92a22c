// Progress of the frame being received or sent, and the texts that explain it.
#include "frames/FrameProgress.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "frames/FrameCodec.h"
#include "serial/LineTime.h"
#include "serial/SerialSettings.h"

namespace {

// Turns the byte counts of a transfer into fill shares, a warning, a byte rate and the Chinese
// tooltip texts. CReceiveProgress judges one snapshot of the receive side, and ReceiveTip words
// that snapshot together with a rate its caller passes in. SendFill, SendTip and FrameSizeTip work
// from their arguments alone. The one history kept between calls is CRateMeter's sample queue,
// which Add must feed in time order before BytesPerSecond can measure anything.
QString Percent(int64_t nPart, int64_t nWhole) {
    // Rounded down, so 100% means all of it.
    return QStringLiteral("%1%").arg(nWhole > 0 ? nPart * 100 / nWhole : 0);
}

// "10" or "10.5": bits of a character from its half bits.
QString HalfBitsText(int64_t nHalves) {
    // Integer division drops the odd half and the text puts it back: 21 halves give 10 and then
    // "10.5".
    return nHalves % 2 == 0 ? QString::number(nHalves / 2)
                            : QStringLiteral("%1.5").arg(nHalves / 2);
}

QString StopBitsText(CSerialPort::StopBits stopBits) {
    switch (stopBits) {
        case CSerialPort::OneAndHalfStop:
            return QStringLiteral("1.5");
        case CSerialPort::TwoStop:
            return QStringLiteral("2");
        default:
            return QStringLiteral("1");
    }
}

}  // namespace

// The sign comes off first so that the comma loop counts digits only; otherwise -123 would become
// "-,123".
QString GroupedNumber(int64_t n) {
    const bool bNegative = n < 0;
    QString strDigits = QString::number(bNegative ? -n : n);
    // Going from right to left keeps the positions still to visit valid after each insert: 1234567
    // gets commas at 4 and then 1, giving "1,234,567". Stopping above 0 avoids a leading comma.
    for (int i = strDigits.size() - 3; i > 0; i -= 3) strDigits.insert(i, QLatin1Char(','));
    return bNegative ? QLatin1Char('-') + strDigits : strDigits;
}

double CReceiveProgress::Fill() const {
    if (nFrameBytes <= 0 || nBytes <= 0) return 0;
    if (nBytes >= nFrameBytes) return 1;
    return static_cast<double>(nBytes) / static_cast<double>(nFrameBytes);
}

bool CReceiveProgress::Warns() const {
    if (nFrameBytes <= 0) return false;
    // The -1 for "nothing arrived yet" is below the limit, so it does not count as quiet.
    const bool bQuiet = nSinceLastMs >= kQuietMs;
    // Surplus bytes warn at once, while an odd count waits for the quiet line because the second
    // byte of a pixel may still be coming. With a frame of 38400, 38401 bytes warn immediately but
    // 101 only after 300 ms.
    return nBytes > nFrameBytes || (nBytes % 2 == 1 && bQuiet);
}

void CRateMeter::Add(int64_t nMs, int64_t nTotal) {
    // Totals are cumulative, so a later one in the same millisecond replaces the earlier without
    // losing bytes.
    if (!m_samples.empty() && m_samples.back().first == nMs) {
        m_samples.back().second = nTotal;
    } else {
        m_samples.emplace_back(nMs, nTotal);
    }
    // Keep the newest sample at or before the window's start as its base.
    while (m_samples.size() >= 2 && m_samples[1].first <= nMs - 1000) m_samples.pop_front();
}

double CRateMeter::BytesPerSecond(int64_t nNowMs) const {
    if (m_samples.empty()) return 0;
    // The base: the newest sample at or before the window's start, else the oldest there is
    // (a meter younger than a second counts from its first sample).
    auto base = m_samples.front();
    // Add does the pruning, so when no bytes come several samples may have left the window by now.
    // Once the newest has left it too, it becomes the base and the rate falls to 0.
    for (const auto& sample : m_samples) {
        if (sample.first > nNowMs - 1000) break;
        base = sample;
    }
    const int64_t nLatest = m_samples.back().second;
    // The window is one second long, so the difference is the rate without a division. Samples of
    // 100 at 0 ms and 400 at 300 ms give 300.
    return std::max<double>(0, static_cast<double>(nLatest - base.second));
}

QString ReceiveTip(const CReceiveProgress& progress, std::optional<int32_t> nWidth,
                   std::optional<int32_t> nHeight, double dBytesPerSecond) {
    QStringList lines;
    QString strFrame;
    if (!nWidth || !nHeight) {
        strFrame = QStringLiteral("宽和高须为整数, 无法按帧计算。");
    } else if (!CheckFrameSize(*nWidth, *nHeight).isEmpty()) {
        strFrame = QStringLiteral("帧尺寸 %1 × %2 无效, 无法按帧计算。").arg(*nWidth).arg(*nHeight);
    }
    const int64_t nBytes = progress.nBytes;
    // A size that was just explained as unusable counts as 0, whatever progress holds. The
    // divisions below, and the reads of nWidth and nHeight, depend on nFrame > 0.
    const int64_t nFrame = strFrame.isEmpty() ? progress.nFrameBytes : 0;
    const QString strEach = nFrame > 0 ? QStringLiteral("每帧 %1 × %2 × 2 = %3 字节")
                                             .arg(*nWidth)
                                             .arg(*nHeight)
                                             .arg(GroupedNumber(nFrame))
                                       : QString();

    if (nBytes == 0) {
        lines << (nFrame > 0 ? QStringLiteral("还没有收到数据 (%1)。").arg(strEach)
                             : QStringLiteral("还没有收到数据。"));
    } else if (nFrame > 0) {
        // For example, 80000 bytes with a frame of 38400 read as 2 frames + 3200 bytes.
        lines << QStringLiteral("已收到 %1 字节 = %2 帧 + %3 字节 (%4)")
                     .arg(GroupedNumber(nBytes), GroupedNumber(nBytes / nFrame),
                          GroupedNumber(nBytes % nFrame), strEach);
        if (nBytes < nFrame)
            lines << QStringLiteral("本帧已收到 %1。").arg(Percent(nBytes, nFrame));
    } else {
        lines << QStringLiteral("已收到 %1 字节。").arg(GroupedNumber(nBytes));
    }
    if (!strFrame.isEmpty()) lines << strFrame;

    if (progress.nSinceLastMs >= 0) {
        lines << QStringLiteral("最近 1 秒: %1 字节/秒")
                     .arg(GroupedNumber(std::llround(dBytesPerSecond)));
        lines
            << QStringLiteral("最后一个字节在 %1前收到。").arg(DurationText(progress.nSinceLastMs));
    }

    // Judged with the same frame size as the text above, so a tip without a usable size carries no
    // warning.
    CReceiveProgress judged = progress;
    judged.nFrameBytes = nFrame;
    if (judged.Warns()) {
        // Surplus is tested first and hides an odd count; the other branch can then only be the
        // odd count.
        if (nBytes > nFrame) {
            lines << QStringLiteral(
                         "注意: 多于一帧: 保存 从第一个字节起解码一帧, 其后的 %1 字节随缓冲区"
                         "丢弃。若设备只发了一帧, 说明多收了字节, 或宽、高与设备的帧不符。")
                         .arg(GroupedNumber(nBytes - nFrame));
        } else {
            lines << QStringLiteral(
                "注意: 字节数为奇数: 有一个字节丢失或多余。保存 从第一个字节起每两字节"
                "解码一个像素, 丢失或多余处之后的像素颜色都会错。");
        }
    }
    return lines.join(QLatin1Char('\n'));
}

double SendFill(int64_t nTotal, int64_t nPending) {
    // A finished send gives 0, not 1, so the fill empties once nothing is pending.
    if (nTotal <= 0 || nPending <= 0) return 0;
    nPending = std::min(nPending, nTotal);
    return static_cast<double>(nTotal - nPending) / static_cast<double>(nTotal);
}

QString SendTip(int64_t nTotal, int64_t nPending, int64_t nPendingMs, const QString& strSettings,
                int64_t nDropped) {
    if (nTotal <= 0) return {};
    // Pending is clamped first because it sets the upper bound for nDropped: a byte still waiting
    // cannot also have been dropped.
    nPending = std::clamp<int64_t>(nPending, 0, nTotal);
    nDropped = std::clamp<int64_t>(nDropped, 0, nTotal - nPending);
    if (nPending == 0 && nDropped > 0) {
        // What left this program is known; whether the device got it all is not.
        return QStringLiteral(
                   "上一次发送没有完成: %1 字节中只有 %2 字节交给了系统发出, 其余 %3 字节在串口"
                   "出错或放弃发送时被丢弃。设备收到的帧不完整。")
            .arg(GroupedNumber(nTotal), GroupedNumber(nTotal - nDropped), GroupedNumber(nDropped));
    }
    if (nPending == 0)
        return QStringLiteral("上一次发送的 %1 字节已全部发出。").arg(GroupedNumber(nTotal));
    return QStringLiteral("已发出 %1 / %2 字节 (%3)\n剩余 %4 字节, 按 %5 还需约 %6。")
        .arg(GroupedNumber(nTotal - nPending), GroupedNumber(nTotal),
             Percent(nTotal - nPending, nTotal), GroupedNumber(nPending), strSettings,
             DurationText(nPendingMs));
}

QString FrameSizeTip(std::optional<int32_t> nWidth, std::optional<int32_t> nHeight,
                     const QString& strSettings) {
    if (!nWidth || !nHeight) return QStringLiteral("宽和高须为整数。");
    const QString strSizeError = CheckFrameSize(*nWidth, *nHeight);
    if (!strSizeError.isEmpty()) return strSizeError;

    // Widened before multiplying, so the product is computed in 64 bits.
    const int64_t nPixels = int64_t{*nWidth} * *nHeight;
    QString strError;
    // Settings that do not parse cost only the time estimates; the byte counts are still shown,
    // and strError ends the tip.
    const std::optional<CSerialSettings> settings = ParseSerialSettings(strSettings, &strError);
    auto Time = [&](int64_t nBytes) {
        return settings ? QStringLiteral(", 约 %1").arg(DurationText(LineTimeMs(*settings, nBytes)))
                        : QString();
    };
    QStringList lines;
    lines << QStringLiteral("一帧 %1 × %2 像素:").arg(*nWidth).arg(*nHeight);
    // Receiving takes two bytes a pixel and sending one: 160 × 120 is 38,400 bytes in and 19,200
    // out.
    lines << QStringLiteral("接收 %1 × %2 × 2 = %3 字节%4")
                 .arg(*nWidth)
                 .arg(*nHeight)
                 .arg(GroupedNumber(2 * nPixels), Time(2 * nPixels));
    lines << QStringLiteral("发送 %1 × %2 = %3 字节%4")
                 .arg(*nWidth)
                 .arg(*nHeight)
                 .arg(GroupedNumber(nPixels), Time(nPixels));
    if (settings) {
        const QString strParity =
            settings->parity == CSerialPort::NoParity ? QString() : QStringLiteral(" + 校验位 1");
        // Each arg call fills the lowest markers left, so the calls must stay in this order.
        // Parity and 1.5 stop bits with 8 data bits make 1 + 8 + 1 + 1.5 = 11.5, hence the count
        // in halves.
        lines << QStringLiteral(
                     "按设置 %1: 每字节在线上占 %2 位 (起始位 1 + 数据位 %3%4 + 停止位 %5)")
                     .arg(strSettings.trimmed(), HalfBitsText(CharacterHalfBits(*settings)))
                     .arg(static_cast<int>(settings->dataBits))
                     .arg(strParity, StopBitsText(settings->stopBits));
    } else {
        lines << strError + QStringLiteral(" 无法估算时间。");
    }
    return lines.join(QLatin1Char('\n'));
}
