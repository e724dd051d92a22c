// The window that lets a frame finish going out once the main window is gone.
#include "app/DrainDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/MessageBox.h"
#include "frames/FrameProgress.h"
#include "serial/LineTime.h"
#include "serial/MSComm.h"

CDrainDlg::CDrainDlg(CMSComm& comm, QWidget* pParent) : QDialog(pParent), m_comm(comm) {
    setWindowTitle(QStringLiteral("%1: 正在发出剩余数据").arg(AppName()));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* pLayout = new QVBoxLayout(this);
    m_ctrlText = new QLabel(this);
    pLayout->addWidget(m_ctrlText);
    auto* pNote = new QLabel(QStringLiteral("放弃发送会丢弃剩余的数据: 设备只收到这一帧的一部分, "
                                            "与本程序不再同步, 之后收到的帧会错位。"),
                             this);
    pNote->setWordWrap(true);
    pLayout->addWidget(pNote);
    m_ctrlGiveUp = new QPushButton(QStringLiteral("放弃发送"), this);
    m_ctrlGiveUp->setAutoDefault(false);
    pLayout->addWidget(m_ctrlGiveUp, 0, Qt::AlignRight);
    connect(m_ctrlGiveUp, &QPushButton::clicked, this, &CDrainDlg::GiveUp);

    // The counts change with every write; a few updates a second are enough to read.
    auto* pTimer = new QTimer(this);
    connect(pTimer, &QTimer::timeout, this, &CDrainDlg::Refresh);
    pTimer->start(250);
    Refresh();
}

QString CDrainDlg::Text() const {
    return m_ctrlText->text();
}

void CDrainDlg::Refresh() {
    // Done once the device is let go: the system's queue is empty, or the port was lost.
    if (!m_comm.Draining()) {
        accept();
        return;
    }
    const qint64 nLeft = m_comm.PendingOutput();
    m_ctrlText->setText(QStringLiteral("串口 COM%1 已关闭, 上一帧还在发出。\n"
                                       "剩余 %2 字节, 按 %3 还需约 %4。")
                            .arg(m_comm.GetCommPort())
                            .arg(GroupedNumber(nLeft))
                            .arg(m_comm.GetSettings(), DurationText(m_comm.PendingOutputMs())));
}

void CDrainDlg::GiveUp() {
    m_comm.DiscardOutput();
    done(QDialog::Rejected);
}

void FinishOutput(CMSComm& comm) {
    comm.SetPortOpen(false);
    if (!comm.Draining()) return;
    CDrainDlg dlg(comm);
    dlg.exec();
}
