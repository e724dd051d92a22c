// The PC's side of the live view's line: the poll, DTR and RTS, the console's bytes, and the
// port lost and opened again.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTime>

#include "app/LiveConsole.h"
#include "app/LiveDetect.h"
#include "app/LivePicture.h"
#include "app/LiveStream.h"
#include "app/LiveView.h"
#include "app/LiveViewShared.h"
#include "app/MainDlg.h"
#include "app/Resource.h"
#include "frames/FrameProgress.h"
#include "serial/MSComm.h"
#include "serial/PortLoss.h"
#include "serial/PortNaming.h"

using LiveViewShared::Hex;

namespace {

// A lost port's device is looked for this often, and opened again once it is back.
constexpr int kReconnectMs = 500;

}  // namespace

bool CLiveView::SendConsole(const QByteArray& bytes, const QString& strShown, QString* pError) {
    CMSComm& comm = m_dlg.m_ctrlComm;
    if (!comm.GetPortOpen()) {
        *pError = QStringLiteral("串口未打开");
        return false;
    }
    try {
        comm.SetOutput(bytes);
    } catch (const CCommException& e) {
        *pError = e.Description();
        return false;
    }
    const bool bHex = m_pConsole->Hex()->isChecked();
    m_ctrlText->appendPlainText(
        QStringLiteral("%1  → %2")
            .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                 bHex ? Hex(bytes)
                      : strShown + (bytes.endsWith("\r\n") ? QStringLiteral(" ⏎") : QString())));
    SetMessage(QStringLiteral("已发送 %1 字节。").arg(GroupedNumber(bytes.size())));
    return true;
}

void CLiveView::SendPoll() {
    if (m_format.m_poll.isEmpty()) return;
    CMSComm& comm = m_dlg.m_ctrlComm;
    if (!comm.GetPortOpen()) return;  // sent again when the port opens
    m_nLastPollMs = NowMs();
    ++m_nPollsSent;
    try {
        comm.SetOutput(m_format.m_poll);
    } catch (const CCommException& e) {
        SetMessage(QStringLiteral("请求未能发出: %1").arg(e.Description()), true);
    }
}

void CLiveView::ApplyModemLines() {
    // The port keeps them: set at once when it is open, and whenever it opens again.
    CMSComm& comm = m_dlg.m_ctrlComm;
    if (m_format.m_bDtr) comm.SetDTREnable(*m_format.m_bDtr);
    if (m_format.m_bRts) comm.SetRTSEnable(*m_format.m_bRts);
}

void CLiveView::CheckPort() {
    CMSComm& comm = m_dlg.m_ctrlComm;
    const bool bOpen = comm.GetPortOpen();
    if (bOpen == m_bPortWasOpen) return;
    m_bPortWasOpen = bOpen;
    if (!bOpen) {
        // What came before the close is framed; a frame the port closed in is not finished by
        // the bytes of whatever is opened next.
        if (m_pStream) {
            FeedPending();
            m_pStream->Cut();
        }
        if (comm.GetCommEvent() == comEventPortLost) {
            QString strError;
            m_strLostDevice = comm.GetCommDevice().isEmpty()
                                  ? PortDeviceName(comm.GetCommPort(), &strError)
                                  : comm.GetCommDevice();
            const QString strReason = PortLossReason(comm.PortDevice(), comm.LastFault());
            m_strPortState =
                QStringLiteral("串口已断开: %1。设备回来后自动重新打开。").arg(strReason);
            SetMessage(m_strPortState, true);
            m_timerReconnect.start(kReconnectMs);
        } else {
            m_strPortState = QStringLiteral("串口已关闭。");
        }
    } else {
        m_timerReconnect.stop();
        m_strPortState.clear();
        m_pWatch->ClearBytes();
        ApplyModemLines();
        // A port opened (again): the device is asked from the start.
        if (m_format.m_pollAt != EPollAt::Timer) SendPoll();
    }
    if (m_pStream && m_pStream->Frames() == 0)
        m_pPicture->SetPlaceholder(bOpen ? QStringLiteral("等待第一帧 …") : m_strPortState);
    UpdateStatus();
}

void CLiveView::TryReconnect() {
    CMSComm& comm = m_dlg.m_ctrlComm;
    if (comm.GetPortOpen()) {
        m_timerReconnect.stop();
        return;
    }
    // A device path that is not back yet is not tried: each try would fail the same way.
    const bool bPath =
        !m_strLostDevice.isEmpty() && !m_strLostDevice.startsWith(QStringLiteral("COM"));
    if (bPath && !PortDeviceBack(m_strLostDevice)) return;
    try {
        // As 打开 does, with the port number and settings it had.
        comm.SetPortOpen(true);
        comm.SetInputMode(1);
        comm.SetRThreshold(1);
        comm.SetInputLen(0);
        comm.GetInput();
    } catch (const CCommException& e) {
        if (comm.GetPortOpen()) comm.SetPortOpen(false);
        SetMessage(QStringLiteral("%1 (设备回来后重试)").arg(e.Description()), true);
        return;
    }
    if (auto* pOpen = qobject_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_OPEN)))
        pOpen->setText(QStringLiteral("关闭"));
    m_timerReconnect.stop();
    CheckPort();
    SetMessage(QStringLiteral("设备已回来, 串口已重新打开。"));
}

void CLiveView::PollIfFrameEnded() {
    // Each frame and each bad one asks for the next; frames seen together ask once.
    const int64_t nBad = m_pStream->Stats().BadFrames();
    if (m_pStream->Frames() == m_nPolledFrames && nBad == m_nBadSeen) return;
    m_nPolledFrames = m_pStream->Frames();
    m_nBadSeen = nBad;
    OnFrame();
}

void CLiveView::OnFrame() {
    if (m_format.m_pollAt == EPollAt::Frame) SendPoll();
}
