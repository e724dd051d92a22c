// CFrameMeter: shows where a frame stands, on the main window's own controls and in the live view.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <optional>

#include "frames/FrameProgress.h"

class CLiveView;
class CMainDlg;
class QPushButton;

// Watches the raw buffer and the port's output without touching the receive path: 保存 fills
// with the share of the frame received, 发送 with the share sent, and the two buttons and the
// width and height fields answer hovering with the figures. Ctrl+L and the received-text
// field's menu open the live view. Repaints at most kFrameMs apart and only while things move.
class CFrameMeter : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 33;

    explicit CFrameMeter(CMainDlg& dlg);

    // Opens the live view, or raises the one already open.
    void OpenLiveView();
    // The open live view, or nullptr once it was closed.
    CLiveView* LiveView() const;

    // What the controls show now.
    CReceiveProgress ReceiveProgress() const;
    double SendShare() const;
    QString SaveTip() const;
    QString SendTip() const;
    QString SizeTip() const;

    // Bytes received since the last save that the full (or out-of-memory) buffer did not keep.
    int64_t DroppedBytes() const;
    // The open live view reads the line with its own wire line: the buffer is not its picture.
    bool LiveViewTakesStream() const;

    // 保存 wrote strPath and emptied the stores.
    void NoteSaved(const QString& strPath);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void OnReceived();
    void Tick();
    void Wake();
    void PaintFill(QPushButton* pButton, double dShare, bool bWarn);
    std::optional<int32_t> FieldValue(int nID) const;
    int64_t NowMs() const { return m_clock.elapsed(); }

    CMainDlg& m_dlg;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QPointer<CLiveView> m_pLiveView;

    CRateMeter m_rate;
    int64_t m_nReceived = 0;        // g_nReceivedTotal at the last look: arrivals, kept or dropped
    int64_t m_nSeenSize = 0;        // the buffer's size at the last look
    int64_t m_nReceivedAtSave = 0;  // g_nReceivedTotal when 保存 last emptied the stores
    QString m_strLastSaved;
    int64_t m_nLastByteMs = -1;
    int64_t m_nLastChangeMs = 0;
    bool m_bWidthChecked = false;
    int64_t m_nSendBase = 0;         // OutputTotal() when the current send began
    int64_t m_nLastSendTotal = 0;    // the size of the send that went out last
    int64_t m_nDropBase = 0;         // OutputDropped() when the current send began
    int64_t m_nLastSendDropped = 0;  // of the send that went out last, thrown away unsent
    // What the buttons were last painted with, in pixels of fill, to repaint only on change.
    int m_nSaveFillPx = -1;
    bool m_bSaveWarn = false;
    int m_nSendFillPx = -1;
};
