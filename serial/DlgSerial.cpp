// The dialog's serial commands: opening and closing the port, and the receive path.
#include <QPushButton>

#include "app/Globals.h"
#include "app/MainDlg.h"
#include "app/MessageBox.h"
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
        const QByteArray input = m_ctrlComm.GetInput();
        AppendReceiveText(m_strReceive, input, m_ctrlHex->isChecked());
        g_strRawData.append(input);
    }
    ShowReceiveText();
    if (nEvent == comEventPortLost) ReportPortFault();
}

void CMainDlg::ReportPortFault() {
    static_cast<QPushButton*>(GetDlgItem(IDC_OPEN))->setText(QStringLiteral("打开"));
    // One report per fault, even if the line keeps failing while the box is up.
    if (m_bReportingFault) return;
    m_bReportingFault = true;
    PixMessageBox(this, m_ctrlComm.LastFault(), QMessageBox::Critical);
    m_bReportingFault = false;
}
