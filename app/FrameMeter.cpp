// The frame meter: progress fills and tooltips on the main window's controls, and the live view.
#include "app/FrameMeter.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStringList>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "app/FieldParse.h"
#include "app/Globals.h"
#include "app/LiveView.h"
#include "app/MainDlg.h"
#include "app/ReceiveEdit.h"
#include "app/SessionLogMenu.h"
#include "frames/FrameCodec.h"

namespace {

// Between looks while nothing moves: enough to follow a save or a send that starts.
constexpr int kIdleMs = 200;
// Ticks go back to the idle pace this long after the last change.
constexpr int64_t kSettleMs = 1000;

// The button as QPushButton draws itself, from its public state.
QStyleOptionButton ButtonOption(const QPushButton* pButton) {
    QStyleOptionButton opt;
    opt.initFrom(pButton);
    opt.features = QStyleOptionButton::None;
    if (pButton->isFlat()) opt.features |= QStyleOptionButton::Flat;
    if (pButton->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (pButton->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
    if (pButton->isDown()) opt.state |= QStyle::State_Sunken;
    if (pButton->isChecked()) opt.state |= QStyle::State_On;
    if (!pButton->isFlat() && !pButton->isDown()) opt.state |= QStyle::State_Raised;
    opt.text = pButton->text();
    opt.icon = pButton->icon();
    opt.iconSize = pButton->iconSize();
    return opt;
}

QRect FillArea(const QPushButton* pButton) {
    const QStyleOptionButton opt = ButtonOption(pButton);
    return pButton->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, pButton);
}

int FillPixels(const QPushButton* pButton, double dShare) {
    return static_cast<int>(std::lround(dShare * FillArea(pButton).width()));
}

}  // namespace

CFrameMeter::CFrameMeter(CMainDlg& dlg)
    : QObject(&dlg),
      m_dlg(dlg),
      m_nReceived(g_nReceivedTotal),
      m_nSeenSize(g_strRawData.size()),
      m_nReceivedAtSave(g_nReceivedTotal - g_strRawData.size()) {
    m_clock.start();
    connect(&m_timer, &QTimer::timeout, this, &CFrameMeter::Tick);
    m_timer.start(kIdleMs);
    // Connected after the dialog's own handler: the buffer already holds the new bytes.
    connect(&m_dlg.m_ctrlComm, &CMSComm::OnComm, this, &CFrameMeter::OnReceived);
    connect(&m_dlg.m_ctrlComm, &CMSComm::OutputQueued, this, &CFrameMeter::Wake);
    for (const int nID : {IDC_SAVE, IDC_SEND, IDC_WIDTH, IDC_HEIGHT})
        m_dlg.GetDlgItem(nID)->installEventFilter(this);
    for (const int nID : {IDC_WIDTH, IDC_HEIGHT})
        connect(static_cast<QLineEdit*>(m_dlg.GetDlgItem(nID)), &QLineEdit::textChanged, this,
                [this] {
                    m_bWidthChecked = false;  // the rows are looked at again at the new size
                    Wake();
                });

    // Only while the main window is active, so keys meant for the preview stay there.
    auto* pShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+L")), &m_dlg);
    pShortcut->setContext(Qt::WindowShortcut);
    connect(pShortcut, &QShortcut::activated, this, &CFrameMeter::OpenLiveView);
    connect(static_cast<CReceiveEdit*>(m_dlg.GetDlgItem(IDC_RECEIVE)),
            &CReceiveEdit::LiveViewRequested, this, &CFrameMeter::OpenLiveView);
    new CSessionLogMenu(m_dlg.m_ctrlComm,
                        *static_cast<CReceiveEdit*>(m_dlg.GetDlgItem(IDC_RECEIVE)), &m_dlg);
}

std::optional<int32_t> CFrameMeter::FieldValue(int nID) const {
    return ParseSignedField(static_cast<QLineEdit*>(m_dlg.GetDlgItem(nID))->text());
}

CLiveView* CFrameMeter::LiveView() const {
    return m_pLiveView;
}

void CFrameMeter::OpenLiveView() {
    if (!m_pLiveView) {
        m_pLiveView = new CLiveView(&m_dlg);
        const auto nWidth = FieldValue(IDC_WIDTH);
        const auto nHeight = FieldValue(IDC_HEIGHT);
        m_pLiveView->Refresh(g_strRawData, nWidth.value_or(0), nHeight.value_or(0));
        m_pLiveView->PlaceBeside(m_dlg);
        m_bWidthChecked = false;
    }
    m_pLiveView->show();
    m_pLiveView->raise();
    m_pLiveView->activateWindow();
    // Ready for a wire line: typed, or Return to take the one from last time.
    m_pLiveView->WireField()->setFocus();
    Wake();
}

void CFrameMeter::OnReceived() {
    // Bytes dropped at the receive limit arrived all the same: the rate and the last byte's
    // time count them.
    if (g_nReceivedTotal == m_nReceived) return;
    m_nReceived = g_nReceivedTotal;
    m_nSeenSize = g_strRawData.size();
    m_nLastByteMs = NowMs();
    m_bWidthChecked = false;
    Wake();
}

void CFrameMeter::Wake() {
    m_nLastChangeMs = NowMs();
    if (m_timer.interval() != kFrameMs) m_timer.start(kFrameMs);
}

CReceiveProgress CFrameMeter::ReceiveProgress() const {
    CReceiveProgress progress;
    progress.nBytes = g_strRawData.size();
    const auto nWidth = FieldValue(IDC_WIDTH);
    const auto nHeight = FieldValue(IDC_HEIGHT);
    if (nWidth && nHeight && *nWidth > 0 && *nHeight > 0 &&
        int64_t{*nWidth} * *nHeight <= kMaxFramePixels)
        progress.nFrameBytes = 2 * int64_t{*nWidth} * *nHeight;
    progress.nSinceLastMs = m_nLastByteMs < 0 ? -1 : NowMs() - m_nLastByteMs;
    return progress;
}

double CFrameMeter::SendShare() const {
    const CMSComm& comm = m_dlg.m_ctrlComm;
    return SendFill(comm.OutputTotal() - m_nSendBase, comm.PendingOutput());
}

QString CFrameMeter::SaveTip() const {
    const int64_t nNow = NowMs();
    CRateMeter rate = m_rate;
    rate.Add(nNow, m_nReceived);
    QStringList lines = {ReceiveTip(ReceiveProgress(), FieldValue(IDC_WIDTH),
                                    FieldValue(IDC_HEIGHT), rate.BytesPerSecond(nNow))};
    // Arrived since the last save, but not in the buffer.
    const int64_t nDropped = DroppedBytes();
    lines << QStringLiteral("接收缓冲区最多 %1 字节; 保存 解码的是缓冲区开头的数据。")
                 .arg(GroupedNumber(m_dlg.m_nReceiveLimit));
    if (nDropped > 0) {
        lines << QStringLiteral(
                     "接收缓冲区已满或内存不足: 其后收到的 %1 字节已丢弃, 保存 后恢复"
                     "接收。")
                     .arg(GroupedNumber(nDropped));
    }
    // 发送 moves the current folder to the picked file's: say where the next file goes.
    lines << QStringLiteral("保存到文件夹: %1").arg(QDir::toNativeSeparators(QDir::currentPath()));
    if (!m_strLastSaved.isEmpty())
        lines << QStringLiteral("上一次保存: %1").arg(QDir::toNativeSeparators(m_strLastSaved));
    // Bytes the driver lost or found damaged on the line: a frame with them is not whole.
    const QString strErrors = m_dlg.m_ctrlComm.GetLineErrors().Text();
    if (!strErrors.isEmpty()) lines << strErrors;
    return lines.join(QLatin1Char('\n'));
}

int64_t CFrameMeter::DroppedBytes() const {
    return std::max<int64_t>(0, g_nReceivedTotal - m_nReceivedAtSave - g_strRawData.size());
}

bool CFrameMeter::LiveViewTakesStream() const {
    return m_pLiveView && m_pLiveView->Stream() != nullptr;
}

void CFrameMeter::NoteSaved(const QString& strPath) {
    m_strLastSaved = QFileInfo(strPath).absoluteFilePath();
    m_nReceivedAtSave = g_nReceivedTotal;
    m_nSeenSize = g_strRawData.size();
    Wake();
}

QString CFrameMeter::SendTip() const {
    const CMSComm& comm = m_dlg.m_ctrlComm;
    const int64_t nPending = comm.PendingOutput();
    // Until Tick moves the bases past it, the send handed over last is the current one; after
    // that, describe the one that went out last.
    const bool bCurrent = comm.OutputTotal() > m_nSendBase;
    const int64_t nTotal = bCurrent ? comm.OutputTotal() - m_nSendBase : m_nLastSendTotal;
    const int64_t nDropped = bCurrent ? comm.OutputDropped() - m_nDropBase : m_nLastSendDropped;
    return ::SendTip(nTotal, nPending, comm.PendingOutputMs(), comm.GetSettings(), nDropped);
}

QString CFrameMeter::SizeTip() const {
    return FrameSizeTip(FieldValue(IDC_WIDTH), FieldValue(IDC_HEIGHT),
                        static_cast<QLineEdit*>(m_dlg.GetDlgItem(IDC_SETTINGS))->text());
}

void CFrameMeter::Tick() {
    const int64_t nNow = NowMs();
    const int64_t nSize = g_strRawData.size();
    if (nSize < m_nSeenSize) {
        m_nSeenSize = nSize;  // emptied by a save
        m_nLastChangeMs = nNow;
    }
    m_rate.Add(nNow, m_nReceived);

    auto* pSave = static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_SAVE));
    const CReceiveProgress progress = ReceiveProgress();
    const int nSavePx = FillPixels(pSave, progress.Fill());
    // A full buffer warns too: what 保存 would save stopped growing.
    const bool bSaveWarn = progress.Warns() || DroppedBytes() > 0;
    if (nSavePx != m_nSaveFillPx || bSaveWarn != m_bSaveWarn) {
        m_nSaveFillPx = nSavePx;
        m_bSaveWarn = bSaveWarn;
        pSave->update();
    }

    CMSComm& comm = m_dlg.m_ctrlComm;
    const int64_t nPending = comm.PendingOutput();
    if (nPending == 0 && comm.OutputTotal() > m_nSendBase) {
        m_nLastSendTotal = comm.OutputTotal() - m_nSendBase;
        m_nLastSendDropped = comm.OutputDropped() - m_nDropBase;
        m_nSendBase = comm.OutputTotal();
        m_nDropBase = comm.OutputDropped();
    }
    auto* pSend = static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_SEND));
    const int nSendPx = FillPixels(pSend, SendShare());
    if (nSendPx != m_nSendFillPx) {
        m_nSendFillPx = nSendPx;
        pSend->update();
    }

    if (m_pLiveView && m_pLiveView->isVisible()) {
        m_pLiveView->Refresh(g_strRawData, FieldValue(IDC_WIDTH).value_or(0),
                             FieldValue(IDC_HEIGHT).value_or(0));
        const bool bQuiet = m_nLastByteMs >= 0 && nNow - m_nLastByteMs >= kQuietMs;
        if (bQuiet && !m_bWidthChecked) {
            m_bWidthChecked = true;
            m_pLiveView->CheckWidth(g_strRawData);
        }
    }

    // Back to the idle pace once nothing has moved for a while and nothing is going out.
    const int64_t nLastMove = std::max(m_nLastChangeMs, m_nLastByteMs);
    if (nPending == 0 && nNow - nLastMove > kSettleMs && m_timer.interval() != kIdleMs)
        m_timer.start(kIdleMs);
    else if ((nPending > 0 || nNow - nLastMove <= kSettleMs) && m_timer.interval() != kFrameMs)
        m_timer.start(kFrameMs);
}

void CFrameMeter::PaintFill(QPushButton* pButton, double dShare, bool bWarn) {
    QStylePainter painter(pButton);
    QStyleOptionButton opt = ButtonOption(pButton);
    painter.drawControl(QStyle::CE_PushButtonBevel, opt);
    const QRect rcContents =
        pButton->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, pButton);
    QRect rcFill = rcContents;
    rcFill.setWidth(static_cast<int>(std::lround(dShare * rcContents.width())));
    // Translucent, behind the text: the caption stays readable at any share.
    QColor fill = bWarn ? QColor(230, 120, 0) : pButton->palette().color(QPalette::Highlight);
    fill.setAlpha(bWarn ? 140 : 110);
    painter.fillRect(rcFill, fill);
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(opt);
        focus.rect =
            pButton->style()->subElementRect(QStyle::SE_PushButtonFocusRect, &opt, pButton);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
    opt.rect = rcContents;
    painter.drawControl(QStyle::CE_PushButtonLabel, opt);
}

bool CFrameMeter::eventFilter(QObject* pWatched, QEvent* pEvent) {
    QWidget* pSave = m_dlg.GetDlgItem(IDC_SAVE);
    QWidget* pSend = m_dlg.GetDlgItem(IDC_SEND);
    if (pEvent->type() == QEvent::Paint) {
        // No share, no fill: the button paints itself as ever.
        if (pWatched == pSave) {
            const CReceiveProgress progress = ReceiveProgress();
            if (progress.Fill() <= 0) return false;
            PaintFill(static_cast<QPushButton*>(pSave), progress.Fill(),
                      progress.Warns() || DroppedBytes() > 0);
            return true;
        }
        if (pWatched == pSend) {
            const double dShare = SendShare();
            if (dShare <= 0) return false;
            PaintFill(static_cast<QPushButton*>(pSend), dShare, false);
            return true;
        }
        return false;
    }
    if (pEvent->type() == QEvent::ToolTip) {
        QString strTip;
        if (pWatched == pSave)
            strTip = SaveTip();
        else if (pWatched == pSend)
            strTip = SendTip();
        else if (pWatched == m_dlg.GetDlgItem(IDC_WIDTH) ||
                 pWatched == m_dlg.GetDlgItem(IDC_HEIGHT))
            strTip = SizeTip();
        else
            return false;
        auto* pWidget = static_cast<QWidget*>(pWatched);
        if (strTip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(pEvent)->globalPos(), strTip, pWidget);
        return true;
    }
    return false;
}
