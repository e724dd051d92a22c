// The dialog's serial commands: opening and closing the port, and the receive path.
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <new>

#include "app/FrameMeter.h"
#include "app/Globals.h"
#include "app/MainDlg.h"
#include "app/MessageBox.h"
#include "frames/FrameProgress.h"
#include "serial/ReceiveFormat.h"

void CMainDlg::OnButtonOpen() {
    auto* pButton = static_cast<QPushButton*>(GetDlgItem(IDC_OPEN));
    if (m_ctrlComm.GetPortOpen()) {
        m_ctrlComm.SetPortOpen(false);
        pButton->setText(QStringLiteral("打开"));
        return;
    }
    UpdateData(true);
    m_ctrlComm.SetCommPort(static_cast<short>(m_nPort));
    m_ctrlComm.SetPortOpen(true);
    m_ctrlComm.SetSettings(m_strSettings);
    pButton->setText(QStringLiteral("关闭"));
    m_ctrlComm.SetInputMode(1);
    m_ctrlComm.SetRThreshold(1);
    m_ctrlComm.SetInputLen(0);
    m_ctrlComm.GetInput();  // what waited before the port was ours is not part of a frame
}

void CMainDlg::OnComm() {
    const short nEvent = m_ctrlComm.GetCommEvent();
    if (nEvent == comEvReceive) {
        QByteArray input;
        try {
            input = m_ctrlComm.GetInput();
        } catch (const std::bad_alloc&) {
            // Not even the arriving bytes fit in memory: they are dropped, and counted.
            const qint64 nDropped = DropWaitingInput();
            g_nReceivedTotal += nDropped;
            StopStoring(true, nDropped);
        }
        emit Received(input);
        StoreReceived(input);
    }
    ShowReceiveText();
    if (nEvent == comEventPortLost) ReportPortFault();
}

qint64 CMainDlg::DropWaitingInput() {
    constexpr short kPieceBytes = 4096;
    const short nOldLen = m_ctrlComm.GetInputLen();
    m_ctrlComm.SetInputLen(kPieceBytes);
    const auto restoreLen = qScopeGuard([&] { m_ctrlComm.SetInputLen(nOldLen); });
    qint64 nDropped = 0;
    // Only what waits now: a device that keeps sending must not keep this loop going.
    for (qint64 nLeft = m_ctrlComm.BufferedInput(); nLeft > 0;) {
        const qsizetype nPiece = m_ctrlComm.GetInput().size();
        if (nPiece == 0) break;
        nLeft -= nPiece;
        nDropped += nPiece;
    }
    return nDropped;
}

void CMainDlg::StoreReceived(const QByteArray& input) {
    // A save (or anything else) that emptied both stores ends a stop: receive as usual again.
    if (m_bStoreStopped && g_strRawData.isEmpty() && m_strReceive.isEmpty()) {
        m_bStoreStopped = false;
        m_bStoreOutOfMemory = false;
        m_nDroppedBytes = 0;
    }
    g_nReceivedTotal += input.size();
    const bool bHex = m_ctrlHex->isChecked();
    const qsizetype nKeep = m_bStoreStopped ? 0
                                            : ReceiveRoom(g_strRawData.size(), m_strReceive.size(),
                                                          input.size(), m_nReceiveLimit, bHex);
    if (nKeep > 0) {
        const QByteArray kept =
            nKeep < input.size() ? QByteArray::fromRawData(input.constData(), nKeep) : input;
        const qsizetype nOldText = m_strReceive.size();
        try {
            AppendReceiveText(m_strReceive, kept, bHex, m_nReceiveLimit * ReceiveTextPerByte(true));
            ReserveReceiveStore(g_strRawData, g_strRawData.size() + kept.size(), m_nReceiveLimit);
            g_strRawData.append(kept);
        } catch (const std::bad_alloc&) {
            m_strReceive.truncate(nOldText);  // text and raw buffer stay in step
            StopStoring(true, input.size());
            return;
        }
    }
    if (nKeep < input.size()) StopStoring(false, input.size() - nKeep);
}

void CMainDlg::StopStoring(bool bOutOfMemory, qsizetype nDropped) {
    m_nDroppedBytes += nDropped;
    if (m_bStoreStopped) {
        // Counting goes on in the open notice, redrawn at most ten times a second.
        if (!m_timerNotice.isActive()) m_timerNotice.start();
        return;
    }
    m_bStoreStopped = true;
    m_bStoreOutOfMemory = bOutOfMemory;
    // A full buffer while the live view takes the stream with its own line interrupts nobody:
    // the view's status line and 保存's tooltip and fill say it.
    if (!bOutOfMemory && m_pFrameMeter && m_pFrameMeter->LiveViewTakesStream()) return;
    // Not modal: the receive path, and the user's 保存, must go on while it is up.
    if (!m_pReceiveNotice) {
        m_pReceiveNotice =
            new QMessageBox(bOutOfMemory ? QMessageBox::Critical : QMessageBox::Warning, AppName(),
                            QString(), QMessageBox::Ok, this);
        m_pReceiveNotice->setObjectName(QStringLiteral("ReceiveNotice"));
        m_pReceiveNotice->setWindowModality(Qt::NonModal);
        m_pReceiveNotice->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        m_pReceiveNotice->setIcon(bOutOfMemory ? QMessageBox::Critical : QMessageBox::Warning);
    }
    UpdateReceiveNotice();
    m_pReceiveNotice->show();
}

void CMainDlg::UpdateReceiveNotice() {
    if (!m_pReceiveNotice) return;
    const QString strWhy =
        m_bStoreOutOfMemory
            ? QStringLiteral("内存不足, 无法再保存接收到的数据 (已保存 %1 字节)。")
                  .arg(GroupedNumber(g_strRawData.size()))
            : QStringLiteral("接收缓冲区已满 (%1 字节)。").arg(GroupedNumber(m_nReceiveLimit));
    m_pReceiveNotice->setText(
        strWhy +
        QStringLiteral(
            "\n之后收到的数据被丢弃: 已丢弃 %1 字节。\n按 保存 解码已收到的数据并清空缓冲区, "
            "之后接收恢复正常。")
            .arg(GroupedNumber(m_nDroppedBytes)));
}

void CMainDlg::ReportPortFault() {
    static_cast<QPushButton*>(GetDlgItem(IDC_OPEN))->setText(QStringLiteral("打开"));
    // One report per fault, even if the line keeps failing while the box is up.
    if (m_bReportingFault) return;
    m_bReportingFault = true;
    const auto resetReporting = qScopeGuard([this] { m_bReportingFault = false; });
    PixMessageBox(this, m_ctrlComm.LastFault(), QMessageBox::Critical);
}
