// CDetectDlg: 识别, the live view's question "what line is this?" put to what arrived.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "frames/WireDetect.h"

class QDialogButtonBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// Takes what arrived, or listens a while when little did, then lists the lines that fit the
// bytes with their scores, evidence and a frame decoded with each; or what was seen when none
// fits. The detection runs off the window's thread: the views go on drawing meanwhile.
class CDetectDlg : public QDialog {
    Q_OBJECT
public:
    // The stream the dialog looks at: as long as pixlane-cli detect listens. What the view
    // already holds is looked at at once when it came over that long; else the dialog listens
    // until it has (or for that long, when bytes stop coming).
    static constexpr int kListenMs = 3000;

    // pfnTake: a copy of what arrived so far (the live view's detector); pfnBytes and pfnSpanMs:
    // how many bytes that is and how long they took to come, asked while listening without
    // copying them.
    CDetectDlg(std::function<CWireDetector()> pfnTake, std::function<int64_t()> pfnBytes,
               std::function<int64_t()> pfnSpanMs, QWidget* pParent);

    // Listens if need be, then looks.
    void Start();

    bool Done() const { return m_bDone; }
    const CDetectResult& Result() const { return m_result; }
    QListWidget* List() const { return m_pList; }
    QLabel* SeenLabel() const { return m_pSeen; }
    QLabel* BaudLabel() const { return m_pBaud; }
    QPushButton* ApplyButton() const { return m_pApply; }
    QProgressBar* Progress() const { return m_pProgress; }

signals:
    // The line picked, to be applied as if typed.
    void Apply(const QString& strLine);

private:
    void Listen();
    void Look();
    void Show(CDetectResult result);
    void ApplyCurrent();

    std::function<CWireDetector()> m_pfnTake;
    std::function<int64_t()> m_pfnBytes;
    std::function<int64_t()> m_pfnSpanMs;
    QListWidget* m_pList = nullptr;
    QLabel* m_pSeen = nullptr;
    QLabel* m_pBaud = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QDialogButtonBox* m_pButtons = nullptr;
    QPushButton* m_pApply = nullptr;
    QTimer m_timerListen;
    QElapsedTimer m_listening;
    CDetectResult m_result;
    bool m_bDone = false;
};
