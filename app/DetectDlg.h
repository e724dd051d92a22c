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
    // Enough bytes to look at right away: a few frames of most boards.
    static constexpr int64_t kEnoughBytes = 256 << 10;
    // With fewer, the dialog listens this long (or until there are enough).
    static constexpr int kListenMs = 3000;

    // pfnTake: a copy of what arrived so far (the live view's detector); pfnBytes: how many bytes
    // that is, asked while listening without copying them.
    CDetectDlg(std::function<CWireDetector()> pfnTake, std::function<int64_t()> pfnBytes,
               QWidget* pParent);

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
