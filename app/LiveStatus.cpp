// What the live view says: the counts, the pixel under the pointer, the status and message lines.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStackedWidget>

#include "app/FrameMeter.h"
#include "app/LiveDetect.h"
#include "app/LivePicture.h"
#include "app/LiveStream.h"
#include "app/LiveView.h"
#include "app/LiveViewShared.h"
#include "app/LiveZoom.h"
#include "app/MainDlg.h"
#include "frames/FrameProgress.h"
#include "frames/WireFramer.h"
#include "frames/WirePixels.h"

using LiveViewShared::Hex;

// Composes the texts the live view shows and hands them to its labels. The numbers come either
// from m_pStream, when frames are being received, or from the single picture in m_frame, whose
// bytes are in m_pRaw. OnHover turns a pixel into m_strHover through HoverText and calls
// UpdateStatus, which joins it with CountsText and the port, zoom and shift details. During a
// recording UpdateStatus also rewrites the message line, so a message set by SetMessage lasts only
// until the next update.
QString CLiveView::StatusText() const {
    return m_strHover.isEmpty() ? CountsText() : m_strHover;
}

QString CLiveView::CountsText() const {
    if (m_pStream) {
        const CWireStats& stats = m_pStream->Stats();
        const int64_t nNow = NowMs();
        const double dFps = m_pStream->FramesPerSecond(nNow);
        // Slow boards read better as the time between frames than as 0.2 帧/秒.
        const QString strRate = dFps > 0 && dFps < 1
                                    ? QStringLiteral("每 %1 秒一帧").arg(1 / dFps, 0, 'f', 1)
                                    : QStringLiteral("%1 帧/秒").arg(dFps, 0, 'f', 1);
        QString strText = QStringLiteral("%1 帧, %2, 跳过 %3 字节, 坏帧 %4")
                              .arg(GroupedNumber(m_pStream->Frames()), strRate)
                              .arg(GroupedNumber(stats.m_nSkipped))
                              .arg(GroupedNumber(stats.BadFrames()));
        // A bad frame counts as an answer too: 10 requests with 8 good frames and 1 bad one show
        // as 10 / 9.
        if (m_nPollsSent > 0)
            strText += QStringLiteral(", 请求 %1 次 / 回应 %2")
                           .arg(GroupedNumber(m_nPollsSent))
                           .arg(GroupedNumber(m_pStream->Frames() + stats.BadFrames()));
        const QString strBad = WireBadSummary(stats);
        if (!strBad.isEmpty()) strText += QStringLiteral(" (%1)").arg(strBad);
        if (m_pStream->Frames() > 0)
            strText += QStringLiteral(", 最后一帧 %1")
                           .arg(m_pStream->Newest().time.toString(QStringLiteral("HH:mm:ss.zzz")));
        if (m_pStream->PendingBytes() > 0)
            strText +=
                QStringLiteral(", 正在接收 %1 字节").arg(GroupedNumber(m_pStream->PendingBytes()));
        return strText;
    }
    if (!m_frame.Fault().isEmpty()) return m_frame.Fault();
    if (m_frame.Image().empty()) return QStringLiteral("宽和高无效, 无法显示。");
    // Widened before multiplying, so the product of a large width and height is not cut to 32
    // bits.
    const int64_t nPixels = int64_t{m_frame.Width()} * m_frame.Height();
    const int64_t nIn = m_frame.Pixels();
    if (nIn >= nPixels)
        return QStringLiteral("一帧已收齐 (%1 × %2)。").arg(m_frame.Width()).arg(m_frame.Height());
    // Row and column count from 0 and name the next pixel to arrive: with a width of 640, 1500
    // pixels give row 2, column 220.
    return QStringLiteral("已到第 %1 行第 %2 列 (%3 / %4 像素)。")
        .arg(nIn / m_frame.Width())
        .arg(nIn % m_frame.Width())
        .arg(GroupedNumber(nIn), GroupedNumber(nPixels));
}

double CLiveView::CpuSeconds() const {
    return m_dCpuSeconds + m_pPicture->CpuSeconds();
}

// isHidden tells whether the label itself was hidden, unlike isVisible, which is also false while
// its window is not shown. The text can therefore be read before the view appears.
QString CLiveView::LineError() const {
    return m_ctrlLineError->isHidden() ? QString() : m_ctrlLineError->text();
}

QString CLiveView::StatusLine() const {
    return m_ctrlStatus->toolTip();
}

QString CLiveView::MessageText() const {
    return m_strMessage;
}

void CLiveView::UpdateStatus() {
    // The pixel under the pointer goes before the counts, not over them.
    QString strText =
        m_strHover.isEmpty() ? CountsText() : m_strHover + QStringLiteral("    ") + CountsText();
    // The zoom factor and then the port state are put in front, so the port state ends up
    // leftmost. Both give way while a pixel is being described.
    if (m_pPictures->currentWidget() == m_pZoom && m_strHover.isEmpty())
        strText = QStringLiteral("%1×  ").arg(m_pZoom->Scale()) + strText;
    if (!m_strPortState.isEmpty() && m_strHover.isEmpty())
        strText = m_strPortState + QStringLiteral("  ") + strText;
    if (m_nSlip > 0 || m_bSwap)
        strText += QStringLiteral("  [错 %1 字节%2]")
                       .arg(m_nSlip)
                       .arg(m_bSwap ? QStringLiteral(", 字节序交换") : QString());
    if (!m_pWatch->Note().isEmpty()) strText += QStringLiteral("\n") + m_pWatch->Note();
    // The main window's buffer fills on its own while the view reads the line: said here, not
    // in a box that interrupts.
    const int64_t nDropped =
        m_pStream && m_dlg.FrameMeter() ? m_dlg.FrameMeter()->DroppedBytes() : 0;
    if (nDropped > 0)
        strText += QStringLiteral(
                       "\n主窗口的接收缓冲区已满 (%1 字节), 其后 %2 字节未存入; 保存 "
                       "只存缓冲区开头的数据。")
                       .arg(GroupedNumber(m_dlg.m_nReceiveLimit), GroupedNumber(nDropped));
    m_ctrlStatus->SetText(strText);
    // Status returns a copy taken under the recorder's lock, so the writer thread may go on while
    // the line is built from one consistent set of counts.
    if (m_bRecording) {
        const CLiveRecorder::CStatus status = m_recorder.Status();
        QString strRecord =
            QStringLiteral("正在录制: %1 帧, %2 字节 → %3")
                .arg(GroupedNumber(status.nFrames), GroupedNumber(status.nBytes),
                     QDir::toNativeSeparators(status.strLastFile.isEmpty()
                                                  ? QString()
                                                  : QFileInfo(status.strLastFile).fileName()));
        if (!status.strVideo.isEmpty())
            strRecord += QStringLiteral(", %1").arg(QFileInfo(status.strVideo).fileName());
        if (status.nDropped > 0)
            strRecord += QStringLiteral(", %1 帧未能写入").arg(GroupedNumber(status.nDropped));
        SetMessage(strRecord);
    }
}

void CLiveView::SetMessage(const QString& strText, bool bError) {
    m_strMessage = strText;
    m_ctrlMessage->SetText(strText, bError ? QColor(192, 32, 16) : QColor());
}

// The short text lasts until the next message replaces it; the whole text has a label of its own,
// which LineError reads for as long as it is not hidden.
void CLiveView::SayRefused(const QString& strShort, const QString& strWhole) {
    SetMessage(strShort, true);
    m_ctrlLineError->setText(strWhole);
    m_ctrlLineError->show();
}

void CLiveView::OnHover(QPoint ptPixel) {
    m_ptHover = ptPixel;
    const QString strHover = HoverText(ptPixel);
    // Neighbouring pixels can give the same text, above all an empty one, and then the labels need
    // no update. m_ptHover has already been moved by then.
    if (strHover == m_strHover) return;
    m_strHover = strHover;
    UpdateStatus();
}

QString CLiveView::HoverText(QPoint ptPixel) const {
    if (ptPixel.x() < 0) return {};
    const int nX = ptPixel.x();
    const int nY = ptPixel.y();
    if (!m_pStream) {
        if (!m_pRaw || m_frame.Image().empty()) return {};
        // Limited to the data's size, so a shift longer than the data leaves an empty array
        // instead of a pointer past the end.
        const int nSlip = static_cast<int>(std::min<qsizetype>(m_nSlip, m_pRaw->size()));
        // Borrows the bytes without copying, so raw must not outlive m_pRaw or a change to it.
        const QByteArray raw =
            QByteArray::fromRawData(m_pRaw->constData() + nSlip, m_pRaw->size() - nSlip);
        // Two bytes per pixel: at width 320, x 5, y 2 starts at byte 2 * (2 * 320 + 5) = 1290.
        // Past the end mid returns fewer bytes or none, and such a pixel goes to PixelText
        // unswapped.
        QByteArray pixel = raw.mid(2 * (int64_t{nY} * m_frame.Width() + nX), 2);
        if (!m_bSwap || pixel.size() < 2) return PixelText(raw, m_frame.Width(), nX, nY);
        // The bytes as the picture reads them, low byte first: one pixel at (0, 0).
        std::swap(pixel.data()[0], pixel.data()[1]);
        const QString strOrigin = QStringLiteral("x 0, y 0");
        // Overwrites the first eight characters, so it depends on PixelText opening with exactly
        // the text in strOrigin.
        return PixelText(pixel, 1, 0, 0)
            .replace(0, strOrigin.size(), QStringLiteral("x %1, y %2").arg(nX).arg(nY));
    }
    const CLiveStreamFrame& frame = m_pStream->Newest();
    // The newest frame may be smaller than the one the pointer's position was taken from, and at()
    // does not check its range in release builds.
    if (frame.image.empty() || nX >= frame.image.cols || nY >= frame.image.rows) return {};
    QString strText = QStringLiteral("x %1, y %2: ").arg(nX).arg(nY);
    const int nPixel = PixelFormatBytes(m_format.m_pixel);
    if (nPixel > 0) {
        // With 2 bytes per pixel, 160 columns and a shift of 1, x 3, y 1 starts at (160 + 3) * 2 +
        // 1 = 327. The bytes are shown as they arrived, without applying m_bSwap.
        const int64_t nAt = (int64_t{nY} * frame.image.cols + nX) * nPixel + m_nSlip;
        strText += QStringLiteral("字节 %1 → ")
                       .arg(Hex(frame.bytes.mid(static_cast<qsizetype>(nAt), nPixel)));
    }
    if (frame.image.channels() == 1)
        return strText + QStringLiteral("灰度 %1").arg(frame.image.at<uint8_t>(nY, nX));
    // What is not grey is read as 8-bit B, G, R, hence the indices 2, 1, 0 for R, G, B.
    const cv::Vec3b bgr = frame.image.at<cv::Vec3b>(nY, nX);
    return strText + QStringLiteral("R %1, G %2, B %3").arg(bgr[2]).arg(bgr[1]).arg(bgr[0]);
}
