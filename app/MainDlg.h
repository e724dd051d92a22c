// CMainDlg: the main window with its fields, the command table and the serial event sink.
#pragma once

#include <QByteArray>
#include <QCheckBox>
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>

#include "app/Resource.h"
#include "serial/MSComm.h"

class CDataExchange;
class CFrameMeter;
class CReceiveEdit;
class QMessageBox;
class QPushButton;

namespace cv {
class Mat;
}

class CMainDlg : public QDialog {
    Q_OBJECT
public:
    explicit CMainDlg(QWidget* pParent = nullptr);
    ~CMainDlg() override;

    // The control with the given ID (nullptr for the serial control, which has no widget).
    QWidget* GetDlgItem(int nID) const;
    // Field -> members (true) or members -> fields (false). Reports the first failing field.
    bool UpdateData(bool bSaveAndValidate = true);

    // Picks the image file for 发送; the file dialog unless a test puts a chooser here.
    std::function<QString(QWidget*)> m_pfnChooseImageFile;
    // Most bytes the receive stores keep between saves (kMaxReceiveBytes; tests set less).
    qsizetype m_nReceiveLimit;

    // Members, in the order the fields are exchanged.
    QCheckBox* m_ctrlHex = nullptr;
    QString m_strSettings;
    uint8_t m_nPort;
    // Latin-1 text, one character per byte: g_strRawData's other form, under its rules
    // (app/Globals.h); the received-text field shows it in place (app/ReceiveEdit.h).
    QByteArray m_strReceive;
    CMSComm m_ctrlComm;
    int32_t m_nHeight;
    int32_t m_nWidth;
    QIcon m_hIcon;

    // Command handlers.
    void OnButtonOpen();
    void OnButtonSend();
    void OnButtonSave();
    // Serial event handler.
    void OnComm();

    // Runs the handler of a command ID as a button click does: a serial error ends the handler
    // and is shown in a stop box.
    void OnCommand(int nID);
    void OnOK();

    bool IsPreviewWaiting() const { return m_nPreviewDepth > 0; }
    // The progress fills, tooltips and live view (Ctrl+L).
    CFrameMeter* FrameMeter() const { return m_pFrameMeter; }

signals:
    // Bytes as they came from the port, each once, before the stores take what fits: the live
    // view follows the line on its own with them.
    void Received(const QByteArray& input);

protected:
    void DoDataExchange(CDataExchange* pDX);
    bool OnInitDialog();
    void OnPaint();
    QIcon OnQueryDragIcon() const { return m_hIcon; }

    void showEvent(QShowEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void done(int nResult) override;

private:
    void CreateControls();
    void InitCommandTables();
    CReceiveEdit* ReceiveField() const;
    // Shows m_strReceive in the received-text field.
    void ShowReceiveText();
    void ReportPortFault();
    // Appends arriving bytes to the text and the raw buffer, as far as the limit and memory let.
    void StoreReceived(const QByteArray& input);
    // From now on arriving bytes are dropped until the stores are emptied; tells the user once.
    void StopStoring(bool bOutOfMemory, qsizetype nDropped);
    // Takes the input the port holds in small pieces and drops it; how many bytes that was.
    qint64 DropWaitingInput();
    void UpdateReceiveNotice();

    // The preview window ("disp"): shown, waited on and destroyed inside one handler.
    // Returns when a key is pressed, the window is closed, nTimeoutMs passes (< 0: never),
    // or another 保存/发送 press asks for the window.
    void WaitPreview(int nTimeoutMs);
    // Shows image in the preview and waits as WaitPreview does; why the window failed, if it did.
    QString ShowAndWaitPreview(const cv::Mat& image, int nTimeoutMs);

    std::map<int, QWidget*> m_mapItems;
    bool m_bInitialised = false;
    bool m_bReportingFault = false;
    // Receiving past the limit or out of memory: what is dropped, and the window saying so.
    bool m_bStoreStopped = false;
    bool m_bStoreOutOfMemory = false;
    qint64 m_nDroppedBytes = 0;
    QPointer<QMessageBox> m_pReceiveNotice;
    QTimer m_timerNotice;
    int m_nPreviewDepth = 0;
    bool m_bPreviewInterrupt = false;
    int m_nPendingCommand = 0;
    CFrameMeter* m_pFrameMeter = nullptr;
};
