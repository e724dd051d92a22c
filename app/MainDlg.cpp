// CMainDlg: controls from the template, field exchange, the command table and event sink.
#include "app/MainDlg.h"

#include <QElapsedTimer>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <utility>

#include "app/AppIcon.h"
#include "app/DataExchange.h"
#include "app/DlgTemplate.h"
#include "app/FrameMeter.h"
#include "app/MessageBox.h"
#include "app/ReceiveEdit.h"
#include "app/Preview.h"
#include "serial/PortNaming.h"
#include "serial/ReceiveFormat.h"

namespace {

// Message map: command IDs and their handlers.
struct CCommandEntry {
    int nID;
    void (CMainDlg::*pfnHandler)();
};
constexpr CCommandEntry kMessageMap[] = {
    {IDC_OPEN, &CMainDlg::OnButtonOpen},
    {IDC_SEND, &CMainDlg::OnButtonSend},
    {IDC_SAVE, &CMainDlg::OnButtonSave},
};

}  // namespace

CMainDlg::CMainDlg(QWidget* pParent)
    : QDialog(pParent),
      m_nReceiveLimit(kMaxReceiveBytes),
      m_strSettings(QStringLiteral("115200,n,8,1")),
      m_nPort(8),
      m_nHeight(120),
      m_nWidth(160),
      m_hIcon(CreateAppIcon()) {
    CreateControls();
    InitCommandTables();
    OnInitDialog();
    // After the command tables: it watches what their handlers leave behind.
    m_pFrameMeter = new CFrameMeter(*this);
}

CMainDlg::~CMainDlg() {
    // Before the controls go: the meter watches them until then.
    delete m_pFrameMeter;
    // The field may show m_strReceive in place; it must not outlive it doing so.
    ReceiveField()->SetText(QByteArray());
}

void CMainDlg::CreateControls() {
    const CDlgTemplate& tmpl = MainDialogTemplate();
    setObjectName(QStringLiteral("IDD_MAIN"));
    setWindowTitle(QString::fromUtf8(tmpl.pszCaption));
    // Caption and system menu, no minimise or maximise box, fixed frame.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont(tmpl));
    const CDialogUnits units(font());

    QWidget* pPrevious = nullptr;
    for (const CDlgItemTemplate& item : tmpl.items) {
        const QString strText = QString::fromUtf8(item.pszText);
        QWidget* pItem = nullptr;
        switch (item.kind) {
            case CItemKind::Static: {
                auto* pLabel = new QLabel(strText, this);
                pLabel->setAlignment(Qt::AlignCenter);
                if (item.nStyle & styleStaticEdge) {
                    pLabel->setFrameShape(QFrame::Panel);
                    pLabel->setFrameShadow(QFrame::Sunken);
                }
                pItem = pLabel;
                break;
            }
            case CItemKind::Edit:
                pItem = new QLineEdit(this);
                break;
            case CItemKind::MultiLineEdit: {
                auto* pEdit = new CReceiveEdit(this);
                pEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                pItem = pEdit;
                break;
            }
            case CItemKind::CheckBox:
                pItem = new QCheckBox(strText, this);
                break;
            case CItemKind::PushButton: {
                auto* pButton = new QPushButton(strText, this);
                // Enter belongs to the dialog's OK, never to a button that merely exists.
                pButton->setAutoDefault(false);
                pButton->setDefault(false);
                pItem = pButton;
                break;
            }
            case CItemKind::SerialControl:
                continue;  // invisible at run time; m_ctrlComm is the control
        }
        pItem->setObjectName(QString::number(item.nID));
        pItem->setGeometry(units.Map(item.rcUnits));
        if (!(item.nStyle & styleTabStop)) pItem->setFocusPolicy(Qt::NoFocus);
        if (pItem->focusPolicy() != Qt::NoFocus) {
            if (pPrevious) setTabOrder(pPrevious, pItem);
            pPrevious = pItem;
        }
        m_mapItems[item.nID] = pItem;
    }
    setFixedSize(units.Map(tmpl.sizeUnits));
    GetDlgItem(IDC_PORT)->installEventFilter(this);
}

QWidget* CMainDlg::GetDlgItem(int nID) const {
    const auto it = m_mapItems.find(nID);
    return it == m_mapItems.end() ? nullptr : it->second;
}

CReceiveEdit* CMainDlg::ReceiveField() const {
    return static_cast<CReceiveEdit*>(GetDlgItem(IDC_RECEIVE));
}

void CMainDlg::InitCommandTables() {
    for (const CCommandEntry& entry : kMessageMap) {
        const int nID = entry.nID;
        connect(static_cast<QPushButton*>(GetDlgItem(nID)), &QPushButton::clicked, this,
                [this, nID] { OnCommand(nID); });
    }
    // Event sink: the serial control's OnComm. Its errors go back to the control unseen.
    connect(&m_ctrlComm, &CMSComm::OnComm, this, [this] {
        try {
            OnComm();
        } catch (const std::bad_alloc&) {
            // Not a port error. The bytes this event brought are in the stores or counted as
            // dropped (OnComm); storing stops until a save gives memory back.
            StopStoring(true, 0);
        } catch (const std::exception&) {
            // Nothing is shown for a failed event; the next one tries again.
        }
    });
    m_timerNotice.setSingleShot(true);
    m_timerNotice.setInterval(100);
    connect(&m_timerNotice, &QTimer::timeout, this, [this] { UpdateReceiveNotice(); });
}

void CMainDlg::OnCommand(int nID) {
    // A preview is waiting inside an earlier command: end it and run this one afterwards,
    // rather than nesting a second save or send inside the first.
    if ((nID == IDC_SAVE || nID == IDC_SEND) && m_nPreviewDepth > 0) {
        m_nPendingCommand = nID;
        m_bPreviewInterrupt = true;
        return;
    }
    for (const CCommandEntry& entry : kMessageMap) {
        if (entry.nID != nID) continue;
        try {
            (this->*entry.pfnHandler)();
        } catch (const CCommException& e) {
            PixMessageBox(this, e.Description(), QMessageBox::Critical);
        } catch (const std::exception& e) {
            PixMessageBox(this,
                          QStringLiteral("操作失败: %1").arg(QString::fromLocal8Bit(e.what())),
                          QMessageBox::Critical);
        }
    }
    if (m_nPreviewDepth == 0 && m_nPendingCommand != 0) {
        const int nPending = std::exchange(m_nPendingCommand, 0);
        QTimer::singleShot(0, this, [this, nPending] { OnCommand(nPending); });
    }
}

void CMainDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_HEX, m_ctrlHex);
    DDX_Text(pDX, IDC_SETTINGS, m_strSettings);
    DDX_Text(pDX, IDC_PORT, m_nPort);
    DDX_Text(pDX, IDC_RECEIVE, m_strReceive);
    // IDC_COMM: m_ctrlComm is the control itself; nothing to attach.
    DDX_Text(pDX, IDC_HEIGHT, m_nHeight);
    DDX_Text(pDX, IDC_WIDTH, m_nWidth);
}

bool CMainDlg::UpdateData(bool bSaveAndValidate) {
    CDataExchange dx(this, [this](int nID) { return GetDlgItem(nID); }, bSaveAndValidate);
    DoDataExchange(&dx);
    // Field and member hold the same text now: keep one copy of it, shown in place.
    ReceiveField()->AdoptBuffer(&m_strReceive);
    return !dx.m_bFailed;
}

bool CMainDlg::OnInitDialog() {
    UpdateData(false);
    setWindowIcon(m_hIcon);
    m_bInitialised = true;
    return true;
}

void CMainDlg::showEvent(QShowEvent* pEvent) {
    QDialog::showEvent(pEvent);
    // The first tab stop takes the focus, its text selected, as a dialog opens.
    auto* pSettings = static_cast<QLineEdit*>(GetDlgItem(IDC_SETTINGS));
    pSettings->setFocus(Qt::TabFocusReason);
    pSettings->selectAll();
}

void CMainDlg::OnPaint() {
    if (!isMinimized()) return;
    QPainter painter(this);
    const int nIcon = style()->pixelMetric(QStyle::PM_LargeIconSize);
    const int nX = (width() - nIcon + 1) / 2;
    const int nY = (height() - nIcon + 1) / 2;
    m_hIcon.paint(&painter, nX, nY, nIcon, nIcon);
}

void CMainDlg::paintEvent(QPaintEvent* pEvent) {
    QDialog::paintEvent(pEvent);
    OnPaint();
}

void CMainDlg::OnOK() {
    if (UpdateData(true)) accept();
}

void CMainDlg::keyPressEvent(QKeyEvent* pEvent) {
    if (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) {
        // A focused button takes Enter as a click; anywhere else Enter is OK.
        if (auto* pButton = qobject_cast<QPushButton*>(focusWidget()))
            pButton->click();
        else
            OnOK();
        return;
    }
    QDialog::keyPressEvent(pEvent);
}

bool CMainDlg::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pEvent->type() == QEvent::ToolTip && pWatched == GetDlgItem(IDC_PORT)) {
        QStringList lines;
        for (const auto& [nPort, strDevice] : ListPresentPorts())
            lines << QStringLiteral("%1: %2").arg(nPort).arg(strDevice);
        const QString strTip = lines.isEmpty() ? QStringLiteral("现在没有可用的串口。")
                                               : QStringLiteral("现有串口 (端口号: 设备):\n") +
                                                     lines.join(QLatin1Char('\n'));
        QToolTip::showText(static_cast<QHelpEvent*>(pEvent)->globalPos(), strTip,
                           GetDlgItem(IDC_PORT));
        return true;
    }
    return QDialog::eventFilter(pWatched, pEvent);
}

void CMainDlg::done(int nResult) {
    m_bPreviewInterrupt = true;  // a waiting preview lets go when the window closes
    QDialog::done(nResult);
}

void CMainDlg::ShowReceiveText() {
    CReceiveEdit* pField = ReceiveField();
    // Unedited, the field shows m_strReceive itself and only lays out what is new; after a
    // user edit it holds a copy of its own, which the text replaces.
    if (pField->ShowsBuffer(&m_strReceive))
        pField->BufferAppended();
    else
        pField->ShowBuffer(&m_strReceive);
}

void CMainDlg::WaitPreview(int nTimeoutMs) {
    constexpr int kPollMs = 20;
    ++m_nPreviewDepth;
    // A failing preview must not leave later 保存/发送 presses waiting for it forever.
    const auto leaveDepth = qScopeGuard([this] { --m_nPreviewDepth; });
    m_bPreviewInterrupt = false;
    QElapsedTimer timer;
    timer.start();
    while (!m_bPreviewInterrupt) {
        int nWait = kPollMs;
        if (nTimeoutMs >= 0) {
            nWait = std::min<qint64>(kPollMs, nTimeoutMs - timer.elapsed());
            if (nWait <= 0) break;
        }
        if (PollPreview(nWait) != -1) break;  // a key, or the window was closed
    }
}
