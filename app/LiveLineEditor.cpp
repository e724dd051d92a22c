// The live view's line: the wire line applied, kept in step with the poll and modem-line
// controls, and rewritten by the nudges and 识别.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

#include "app/LiveDetect.h"
#include "app/LivePicture.h"
#include "app/LiveStream.h"
#include "app/LiveView.h"
#include "app/LiveViewShared.h"
#include "frames/ImageIo.h"
#include "frames/WirePixels.h"

using LiveViewShared::AsImage;
using LiveViewShared::kKeyLine;
using LiveViewShared::Settings;

namespace {

// The pixel format whose bytes are those of format in the other order, or the next Bayer order;
// nothing for formats where no such line exists.
std::optional<EPixelFormat> SwappedPixel(EPixelFormat format) {
    switch (format) {
        case EPixelFormat::Rgb565Be:
            return EPixelFormat::Rgb565Le;
        case EPixelFormat::Rgb565Le:
            return EPixelFormat::Rgb565Be;
        case EPixelFormat::Bgr565Be:
            return EPixelFormat::Bgr565Le;
        case EPixelFormat::Bgr565Le:
            return EPixelFormat::Bgr565Be;
        case EPixelFormat::Yuyv:
            return EPixelFormat::Uyvy;
        case EPixelFormat::Uyvy:
            return EPixelFormat::Yuyv;
        case EPixelFormat::Rgb888:
            return EPixelFormat::Bgr888;
        case EPixelFormat::Bgr888:
            return EPixelFormat::Rgb888;
        case EPixelFormat::BayerRggb:
            return EPixelFormat::BayerGrbg;
        case EPixelFormat::BayerGrbg:
            return EPixelFormat::BayerGbrg;
        case EPixelFormat::BayerGbrg:
            return EPixelFormat::BayerBggr;
        case EPixelFormat::BayerBggr:
            return EPixelFormat::BayerRggb;
        default:
            return std::nullopt;
    }
}

}  // namespace

// ---- The line ----

void CLiveView::ApplyWireLine() {
    const QString strLine = m_ctrlWire->text().trimmed();
    CWireFormat format;
    if (!strLine.isEmpty()) {
        QString strError;
        std::optional<CWireFormat> parsed = ParseWireLine(strLine, &strError);
        if (!parsed) {
            // The old line goes on until this one is right.
            SayRefused(QStringLiteral("线路无效: %1").arg(strError),
                       QStringLiteral("线路无效, 仍按原来的线路接收: %1").arg(strError));
            return;
        }
        format = *parsed;
    }
    m_ctrlLineError->hide();
    if (m_bRecording) StopRecording(QStringLiteral("线路已改变, 录制已停止。"));
    m_format = format;
    m_bLineGiven = !strLine.isEmpty();
    Settings().setValue(QString::fromLatin1(kKeyLine), strLine);
    m_pStream.reset();
    m_pending.clear();
    m_nPendingBytes = 0;
    m_forming.release();
    m_nShownStream = 0;
    m_nPolledFrames = 0;
    m_nBadSeen = 0;
    m_nSlip = 0;
    m_pWatch->Reset(NowMs());
    // A new line starts without the old one's nudges.
    m_bSwap = false;
    m_ctrlSwap->setChecked(false);
    m_nLineSlip = 0;
    m_ctrlText->clear();
    if (m_bLineGiven && !FollowsBuffer(format)) {
        // JPEG decodes through the image module: loaded now rather than at the first frame,
        // which would stall the window while a stream runs.
        if (format.m_pixel == EPixelFormat::Jpeg) {
            QString strError;
            if (!ImageIo(&strError)) SetMessage(strError, true);
        }
        m_pStream = MakeStream(format);
        m_pPicture->SetSide(1, QImage(), QString());
        m_pPicture->SetSide(0, QImage(), QString());
        m_pPicture->SetMain(QImage(), -1, true);
        m_pPicture->SetPlaceholder(m_bPortWasOpen ? QStringLiteral("等待第一帧 …")
                                                  : m_strPortState);
        m_timerTick.start(kTickMs);
    } else {
        m_timerTick.start(200);  // the port's state and the poll timer; the meter drives the rest
        m_frame = CLiveFrame();
        m_nShownGeneration = -1;
        if (m_bLineGiven) m_requested = QSize(format.m_nWidth, format.m_nHeight);
        m_bSized = m_pRaw != nullptr;
        if (m_pRaw) RefreshFollow(true);
    }
    m_ctrlSlip->setEnabled(format.m_pixel != EPixelFormat::Jpeg);
    m_ctrlSwap->setEnabled(PixelFormatBytes(format.m_pixel) > 1 ||
                           (m_pStream && SwappedPixel(format.m_pixel).has_value()));
    LineToControls();
    ApplyModemLines();
    m_timerPoll.stop();
    if (!format.m_poll.isEmpty()) {
        SendPoll();
        if (format.m_pollAt == EPollAt::Timer) m_timerPoll.start(std::max(1, format.m_nPollMs));
    }
    SetMessage(strLine.isEmpty() ? QString() : QStringLiteral("线路: %1").arg(WireLine(format)));
    FillPresetMenus();
    UpdateStatus();
}

void CLiveView::LineToControls() {
    m_ctrlPoll->setText(
        m_format.m_poll.isEmpty() ? QString() : WirePatternText(WirePatternOf(m_format.m_poll)));
    m_ctrlPollAt->setCurrentIndex(static_cast<int>(m_format.m_pollAt));
    m_ctrlPollMs->setValue(m_format.m_nPollMs > 0 ? m_format.m_nPollMs : 1000);
    m_ctrlPollMs->setEnabled(m_format.m_pollAt == EPollAt::Timer);
    m_ctrlDtr->setCheckState(!m_format.m_bDtr   ? Qt::PartiallyChecked
                             : *m_format.m_bDtr ? Qt::Checked
                                                : Qt::Unchecked);
    m_ctrlRts->setCheckState(!m_format.m_bRts   ? Qt::PartiallyChecked
                             : *m_format.m_bRts ? Qt::Checked
                                                : Qt::Unchecked);
}

void CLiveView::ControlsToLine() {
    QString strError;
    const QString strLine = m_ctrlWire->text().trimmed();
    std::optional<CWireFormat> format = strLine.isEmpty()
                                            ? std::optional<CWireFormat>(CWireFormat())
                                            : ParseWireLine(strLine, &strError);
    if (!format) {
        SayRefused(QStringLiteral("线路无效: %1").arg(strError),
                   QStringLiteral("线路无效, 仍按原来的线路接收: %1").arg(strError));
        return;
    }
    const QString strPoll = m_ctrlPoll->text().trimmed();
    if (strPoll.isEmpty()) {
        format->m_poll.clear();
    } else {
        const std::optional<CWirePattern> poll = ParseWirePattern(strPoll);
        if (!poll) {
            SayRefused(
                QStringLiteral("请求无效: %1").arg(strPoll),
                QStringLiteral("请求无效: %1 (须为十六进制字节, 如 10 或 FFAA, 或带引号的文本, "
                               "如 \"snap\"), 仍按原来的请求发送。")
                    .arg(strPoll));
            // The field shows what is sent, not what was refused.
            LineToControls();
            return;
        }
        format->m_poll = poll->m_bytes;
    }
    m_ctrlLineError->hide();
    format->m_pollAt = static_cast<EPollAt>(m_ctrlPollAt->currentIndex());
    format->m_nPollMs = format->m_pollAt == EPollAt::Timer ? m_ctrlPollMs->value() : 0;
    auto State = [](const QCheckBox* pBox) -> std::optional<bool> {
        if (pBox->checkState() == Qt::PartiallyChecked) return std::nullopt;
        return pBox->checkState() == Qt::Checked;
    };
    format->m_bDtr = State(m_ctrlDtr);
    format->m_bRts = State(m_ctrlRts);
    // An empty line has no size of its own: the fields' size is written into it.
    if (strLine.isEmpty()) {
        if (*format == CWireFormat()) return;
        const QSize size = FrameSize();
        format->m_nWidth = std::max(1, size.width());
        format->m_nHeight = std::max(1, size.height());
    }
    const QString strNew = WireLine(*format);
    if (strNew == strLine) return;
    // Only the PC's side changed: the stream and what it counted go on.
    CWireFormat same = *format;
    same.m_poll = m_format.m_poll;
    same.m_pollAt = m_format.m_pollAt;
    same.m_nPollMs = m_format.m_nPollMs;
    same.m_bDtr = m_format.m_bDtr;
    same.m_bRts = m_format.m_bRts;
    m_ctrlWire->setText(strNew);
    if (same == m_format && m_bLineGiven) {
        m_format = *format;
        Settings().setValue(QString::fromLatin1(kKeyLine), strNew);
        ApplyModemLines();
        m_timerPoll.stop();
        if (m_format.m_pollAt == EPollAt::Timer && !m_format.m_poll.isEmpty())
            m_timerPoll.start(std::max(1, m_format.m_nPollMs));
        m_ctrlPollMs->setEnabled(m_format.m_pollAt == EPollAt::Timer);
        SetMessage(QStringLiteral("线路: %1").arg(strNew));
        return;
    }
    ApplyWireLine();
}

void CLiveView::OpenDetect() {
    if (m_pDetectDlg) {
        m_pDetectDlg->raise();
        m_pDetectDlg->activateWindow();
        return;
    }
    m_pDetectDlg = new CDetectDlg([this] { return m_pWatch->Snapshot(); },
                                  [this] { return m_pWatch->Bytes(); },
                                  [this] { return m_pWatch->SpanMs(); }, this);
    m_pDetectDlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_pDetectDlg, &CDetectDlg::Apply, this, [this](const QString& strLine) {
        m_ctrlWire->setText(strLine);
        ApplyWireLine();
    });
    m_pDetectDlg->show();
    m_pDetectDlg->Start();
}

// ---- Nudges ----

void CLiveView::OnSwap(bool bChecked) {
    const std::optional<EPixelFormat> swapped = SwappedPixel(m_format.m_pixel);
    if (!m_pStream || !swapped) {
        Nudge(0, bChecked);
        return;
    }
    // The stream's line says it: the line copied elsewhere (pixlane-cli) decodes the same.
    m_ctrlSwap->setChecked(false);
    CWireFormat format = m_format;
    format.m_pixel = *swapped;
    NudgeLine(format, 0);
}

void CLiveView::OnSlip() {
    const bool bSkips =
        m_format.m_framing == EFraming::Marker || m_format.m_framing == EFraming::Length;
    if (!m_pStream || !bSkips || m_format.m_pixel == EPixelFormat::Jpeg) {
        Nudge(1, m_bSwap);
        return;
    }
    // One byte later each time, back to where the line began after a whole pixel.
    const int nPixel = std::max(2, PixelFormatBytes(m_format.m_pixel));
    CWireFormat format = m_format;
    int nStep = 1;
    if (++m_nLineSlip >= nPixel) {
        nStep = 1 - nPixel;
        m_nLineSlip = 0;
    }
    format.m_nSkip = std::max(0, format.m_nSkip + nStep);
    NudgeLine(format, nStep);
}

void CLiveView::NudgeLine(const CWireFormat& format, int nShift) {
    // The stream goes on with the new line; the frame shown is read again its way at once.
    m_format = format;
    const QString strLine = WireLine(format);
    m_ctrlWire->setText(strLine);
    Settings().setValue(QString::fromLatin1(kKeyLine), strLine);
    m_pStream->SetLine(format, nShift);
    if (m_pStream->Frames() > 0) {
        m_pPicture->SetMain(AsImage(m_pStream->Newest().image), -1, true);
        OnHover(m_ptHover);
    }
    FillPresetMenus();
    SetMessage(QStringLiteral("线路: %1").arg(strLine));
    RefreshSideViews(true);
    UpdateStatus();
}

void CLiveView::Nudge(int nSlipStep, bool bSwap) {
    const int nPixel = std::max(2, PixelFormatBytes(m_format.m_pixel));
    m_nSlip = (m_nSlip + nSlipStep) % nPixel;
    m_bSwap = bSwap;
    // The frame shown is read again; that is no new frame to record or to ask after.
    if (m_pStream) {
        m_pStream->SetNudge(m_nSlip, m_bSwap);
        if (m_pStream->Frames() > 0)
            m_pPicture->SetMain(AsImage(m_pStream->Newest().image), -1, true);
        OnHover(m_ptHover);
    } else {
        const bool bWasWhole = m_nRecordedGeneration == m_frame.Generation();
        m_frame = CLiveFrame();
        m_nShownGeneration = -1;
        m_nRecordedGeneration = -1;
        m_bNudging = true;
        RefreshFollow(true);
        m_bNudging = false;
        if (bWasWhole) m_nRecordedGeneration = m_frame.Generation();
    }
    UpdateStatus();
}
