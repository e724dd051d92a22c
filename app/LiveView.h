// CLiveView: the "实时预览" window, what the device sends drawn as it arrives.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "app/DetectDlg.h"
#include "app/LiveRecorder.h"
#include "app/LiveSessionLog.h"
#include "frames/LiveFrame.h"
#include "frames/WireFormat.h"

class CLiveConsole;
class CLiveWatch;
class CLiveHistogram;
class CLiveModemLines;
class CLivePicture;
class CLiveZoom;
class QStackedWidget;
class CLiveStream;
class CTextLine;
class CMainDlg;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

// Its wire line says what the device sends. Empty (or bare 5-6-5 high byte first), the view
// decodes the main window's raw buffer as 保存 does, at the size of the fields (or the line's),
// and beside it the same bytes as 5-6-5 low byte first and as 8-bit grey. With any other line it
// takes the received bytes itself, as they arrive and independent of the main window's buffer,
// cuts them into frames and shows the newest and the one forming; text between frames goes to a
// pane under the picture. Ctrl+S saves the frame shown as a PNG, Ctrl+R records every frame. The
// poll bytes and the modem lines of the line are the PC's side of the conversation.
class CLiveView : public QWidget {
    Q_OBJECT
public:
    // A size typed into the main window's fields is taken once the typing pauses this long.
    static constexpr int kResizeDelayMs = 400;
    // The picture and status are brought up to date this often while a stream runs.
    static constexpr int kTickMs = 33;

    // pParent is the main window: the view reads its port and its received bytes.
    explicit CLiveView(CMainDlg* pParent);
    ~CLiveView() override;

    // Catches up with raw (the main window's buffer) at the fields' size; repaints if anything
    // changed. Called a few dozen times a second by the one who watches the buffer.
    void Refresh(const QByteArray& raw, int32_t nWidth, int32_t nHeight);
    // The line is quiet: a good moment to look whether another width fits the rows better.
    void CheckWidth(const QByteArray& raw);
    // Beside main (on the side with more room), within main's screen, at the size it had last
    // time or the one that suits the frame.
    void PlaceBeside(const QWidget& main);

    // The frame followed in the main window's buffer.
    const CLiveFrame& Frame() const { return m_frame; }
    // The stream of the line, or nullptr while the buffer is followed.
    const CLiveStream* Stream() const { return m_pStream.get(); }
    // The picture shown (8-bit B, G, R or grey), as Ctrl+S saves it.
    cv::Mat ShownFrame() const;
    // The pixel under the pointer, or the state of the frame or the stream.
    QString StatusText() const;
    // The counts of the stream or the state of the frame, hover or not.
    QString CountsText() const;
    // The status line as shown: the state, the port's, the notes under it.
    QString StatusLine() const;
    // The last message of the view: the snapshot's name, the recording, a refused line.
    QString MessageText() const;
    // What the detector says of the line in effect (the buffer's width among it), or nothing.
    const QString& WidthNote() const;
    // Where the main picture is drawn, in this window's coordinates.
    QRectF PictureRect() const;
    // Where the frame still arriving is drawn (empty when none is).
    QRectF FormingRect() const;
    // The line in effect.
    const CWireFormat& WireFormat() const { return m_format; }
    const CLiveRecorder& Recorder() const { return m_recorder; }
    // CPU time this thread spent in the view's own work (its slots, its picture's painting).
    double CpuSeconds() const;

    // Picks the recording folder; a new dated one in the remembered place unless a test puts a
    // chooser here.
    std::function<QString(QWidget*)> m_pfnChooseFolder;

    // Controls, named for tests and the shortcut's users.
    QLineEdit* WireField() const { return m_ctrlWire; }
    QPushButton* RecordButton() const { return m_ctrlRecord; }
    CLiveConsole* Console() const { return m_pConsole; }
    CLiveZoom* Zoom() const { return m_pZoom; }
    CLiveHistogram* Histogram() const { return m_pHistogram; }
    CLiveModemLines* ModemLines() const { return m_pModemLines; }
    QAction* ZoomAction() const { return m_ctrlZoom; }
    QAction* HistogramAction() const { return m_ctrlHistogram; }
    QAction* ConsoleAction() const { return m_ctrlConsole; }
    QPushButton* PollOnceButton() const { return m_ctrlPollOnce; }
    QString LineError() const;
    QToolButton* DetectButton() const { return m_ctrlDetect; }
    // 识别's dialog while it is open.
    CDetectDlg* DetectDialog() const { return m_pDetectDlg; }
    // The line the detector offers instead of the one in effect.
    QLabel* OfferLabel() const { return m_ctrlOffer; }
    const CLiveWatch& Watch() const { return *m_pWatch; }
    int64_t PollsSent() const { return m_nPollsSent; }

    QSize sizeHint() const override;

    // Saves the frame shown as a PNG in the current folder (Ctrl+S).
    void Snapshot();
    // Starts or stops recording (Ctrl+R).
    void ToggleRecording();
    // Applies the line in the field (Return).
    void ApplyWireLine();
    // 识别: what arrived, looked at in a dialog whose pick is applied as if typed.
    void OpenDetect();

protected:
    void closeEvent(QCloseEvent* pEvent) override;

private:
    void CreateControls();
    void FillPresetMenus();
    void RefreshFollow(bool bForce);
    // Each whole frame after the first in the buffer: polled after, and recorded.
    void FollowWholeFrames(const QByteArray& raw);
    void Tick();
    void OnReceived(const QByteArray& input);
    // Queues received bytes for the next tick, piece by piece with their arrival times.
    void PushPending(const QByteArray& input);
    void FeedPending();
    void OnFrame();
    void PollIfFrameEnded();
    // Notices the port closing or opening: the stream starts over, a lost port is looked for.
    void CheckPort();
    void TryReconnect();
    std::unique_ptr<CLiveStream> MakeStream(const CWireFormat& format);
    void ShowStream();
    void UpdateStatus();
    void SetMessage(const QString& strText, bool bError = false);
    // A refused line or poll: short in the message line, whole beside the fields.
    void SayRefused(const QString& strShort, const QString& strWhole);
    void OnHover(QPoint ptPixel);
    QString HoverText(QPoint ptPixel) const;
    void SendPoll();
    // The console's bytes to the device, logged in the text pane with the time.
    bool SendConsole(const QByteArray& bytes, const QString& strShown, QString* pError);
    void ShowZoom(bool bOn);
    // Ctrl++ / Ctrl+- (dFactor 2, 0.5) and Ctrl+0 (0: 1:1); the zoomed picture comes up first.
    void ZoomKey(double dFactor);
    // The zoomed picture and the histogram follow the frame shown.
    void RefreshSideViews(bool bForce);
    void ApplyModemLines();
    // The poll and modem-line controls changed: they are written into the line.
    void ControlsToLine();
    void LineToControls();
    void Nudge(int nSlipStep, bool bSwap);
    // 字节序 and 错位: written into the stream's line where it can say them (rgb565le, skip=1,
    // the next Bayer order), else the view's own reading of the bytes.
    void OnSwap(bool bChecked);
    void OnSlip();
    void NudgeLine(const CWireFormat& format, int nShift);
    void StopRecording(const QString& strWhy);
    // Where recordings' folders are made: the remembered place, or the current folder.
    QString RecordBase() const;
    void ChooseRecordBase();
    QSize FrameSize() const;
    int64_t NowMs() const { return m_clock.elapsed(); }

    CMainDlg& m_dlg;
    CLivePicture* m_pPicture = nullptr;
    CLiveZoom* m_pZoom = nullptr;
    QStackedWidget* m_pPictures = nullptr;
    CLiveHistogram* m_pHistogram = nullptr;
    CLiveModemLines* m_pModemLines = nullptr;
    CLiveConsole* m_pConsole = nullptr;
    QToolButton* m_ctrlViews = nullptr;
    QAction* m_ctrlZoom = nullptr;
    QAction* m_ctrlHistogram = nullptr;
    QAction* m_ctrlConsole = nullptr;
    QWidget* m_pConsoleRow = nullptr;
    QPushButton* m_ctrlPollOnce = nullptr;
    QLabel* m_ctrlLineError = nullptr;
    QToolButton* m_ctrlDetect = nullptr;
    QLabel* m_ctrlOffer = nullptr;
    CLiveWatch* m_pWatch = nullptr;
    QPointer<CDetectDlg> m_pDetectDlg;
    cv::Mat m_sideFrame;  // what the zoom and the histogram show
    int64_t m_nHistogramMs = -1'000'000;
    bool m_bHistogramStale = false;
    int64_t m_nPollsSent = 0;
    QLineEdit* m_ctrlWire = nullptr;
    QToolButton* m_ctrlPresets = nullptr;
    QToolButton* m_ctrlSizes = nullptr;
    QLineEdit* m_ctrlPoll = nullptr;
    QComboBox* m_ctrlPollAt = nullptr;
    QSpinBox* m_ctrlPollMs = nullptr;
    QCheckBox* m_ctrlDtr = nullptr;
    QCheckBox* m_ctrlRts = nullptr;
    QPushButton* m_ctrlSlip = nullptr;
    QPushButton* m_ctrlSwap = nullptr;
    QPushButton* m_ctrlSnapshot = nullptr;
    QPushButton* m_ctrlRecord = nullptr;
    QComboBox* m_ctrlRecordForm = nullptr;
    QCheckBox* m_ctrlVideo = nullptr;
    QToolButton* m_ctrlRecordDir = nullptr;
    QPushButton* m_ctrlOpenFolder = nullptr;
    QPlainTextEdit* m_ctrlText = nullptr;
    CTextLine* m_ctrlStatus = nullptr;
    CTextLine* m_ctrlMessage = nullptr;

    CWireFormat m_format;
    bool m_bLineGiven = false;  // the line names the size (else the fields do)
    std::unique_ptr<CLiveStream> m_pStream;
    struct CPending {
        QByteArray bytes;
        int64_t nMs;
        bool bArrived = false;  // nMs is when the port's thread took the bytes off the line
    };
    std::vector<CPending> m_pending;  // received since the last tick, with their times
    int64_t m_nPendingBytes = 0;
    int64_t m_nReceivedCount = 0;  // pieces received, to tell a quiet tick
    int64_t m_nTickCount = 0;
    int m_nQuietTicks = 0;
    int64_t m_nShownStream = -1;  // the stream's frame count at the last paint
    int64_t m_nPolledFrames = 0;  // the stream's frame count when the poll last went out
    int64_t m_nBadSeen = 0;
    cv::Mat m_forming;  // the frame being received, decoded as far as it came
    QElapsedTimer m_clock;
    QTimer m_timerTick;
    QTimer m_timerPoll;
    bool m_bPortWasOpen = false;
    QString m_strPortState;  // the port closed or lost, and why; empty while it is open
    QString m_strLostDevice;
    QTimer m_timerReconnect;
    int64_t m_nLastPollMs = -1'000'000;  // when the poll last went out
    int64_t m_nLastByteMs = -1'000'000;  // when bytes last arrived

    // Following the main window's buffer.
    CLiveFrame m_frame;
    const QByteArray* m_pRaw = nullptr;  // not a copy: the receive path's next append would copy
    QSize m_requested;                   // the size last asked for
    bool m_bSized = false;               // a size was applied since the view opened
    QTimer m_timerResize;
    int m_nShownGeneration = -1;
    int64_t m_nRecordedGeneration = -1;
    int64_t m_nFollowEnd = -1;  // the end of the last whole frame handled in the buffer

    int m_nSlip = 0;
    bool m_bNudging = false;  // the frame is decoded again, not received
    bool m_bSwap = false;
    int m_nLineSlip = 0;  // bytes 错位 added to the line's skip= since it was typed
    QPoint m_ptHover{-1, -1};
    QString m_strHover;
    QString m_strMessage;
    CLiveRecorder m_recorder;
    CLiveSessionLog* m_pSession = nullptr;  // 录制's 会话 choice
    bool m_bRecording = false;
    bool m_bStoppedByItself = false;  // the last recording ended on its own, unasked
    QString m_strRecordDir;
    double m_dCpuSeconds = 0;
};
