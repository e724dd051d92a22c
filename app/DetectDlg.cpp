// 识别: listens, looks off the window's thread, lists the lines that fit.
#include "app/DetectDlg.h"

#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <opencv2/imgproc.hpp>

#include "app/LiveDetect.h"
#include "frames/FrameProgress.h"

namespace {

// Runs one detection from listening to the user's choice. Start sets the clock and calls Listen,
// which a timer repeats until enough of the stream is there; Look then takes the bytes and hands
// them to DetectAside, and its result comes back through Show. Show fills the list and sets
// m_bDone, and ApplyCurrent emits the chosen line and closes the dialog. The progress bar also
// carries state: a maximum of 0 means that looking has begun.
constexpr int kListenTickMs = 100;
const QSize kThumbSize(128, 96);

// The decoded frame as a small picture (B, G, R or grey in; a copy out).
QPixmap Thumbnail(const cv::Mat& frame) {
    if (frame.empty() || frame.depth() != CV_8U) return QPixmap();
    cv::Mat rgb;
    if (frame.channels() == 1)
        cv::cvtColor(frame, rgb, cv::COLOR_GRAY2RGB);
    else if (frame.channels() == 3)
        cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, rgb, cv::COLOR_BGRA2RGB);
    else
        return QPixmap();
    // The QImage borrows rgb's pixels, so the pixmap has to be made before rgb goes out of scope.
    // The step is passed because rows may be longer than 3 * cols bytes. With the aspect ratio
    // kept, a 320 x 240 frame becomes 128 x 96 and a 640 x 240 one 128 x 48.
    const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step),
                       QImage::Format_RGB888);
    // Small frames are enlarged without blur: their pixels are the evidence.
    return QPixmap::fromImage(image.scaled(
        kThumbSize, Qt::KeepAspectRatio,
        rgb.cols < kThumbSize.width() ? Qt::FastTransformation : Qt::SmoothTransformation));
}

}  // namespace

CDetectDlg::CDetectDlg(std::function<CWireDetector()> pfnTake, std::function<int64_t()> pfnBytes,
                       std::function<int64_t()> pfnSpanMs, QWidget* pParent)
    : QDialog(pParent),
      m_pfnTake(std::move(pfnTake)),
      m_pfnBytes(std::move(pfnBytes)),
      m_pfnSpanMs(std::move(pfnSpanMs)) {
    setWindowTitle(QStringLiteral("识别线路"));
    m_pProgress = new QProgressBar(this);
    m_pProgress->setTextVisible(true);
    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("Candidates"));
    m_pList->setIconSize(kThumbSize);
    m_pList->setWordWrap(true);
    m_pList->setMinimumSize(460, 3 * kThumbSize.height());
    // The list, the summary and the baud warning stay hidden until Show has a result to put in
    // them.
    m_pList->hide();
    m_pSeen = new QLabel(this);
    m_pSeen->setWordWrap(true);
    m_pSeen->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pSeen->hide();
    m_pBaud = new QLabel(QStringLiteral("看起来波特率不对"), this);
    m_pBaud->setToolTip(QStringLiteral(
        "字节像是被以另一种波特率读到的: 检查主窗口的波特率, 或用 pixlane-cli detect --sweep "
        "试遍常用波特率。"));
    m_pBaud->setStyleSheet(QStringLiteral("color: rgb(192, 32, 16);"));
    m_pBaud->hide();
    m_pButtons = new QDialogButtonBox(this);
    m_pApply = m_pButtons->addButton(QStringLiteral("应用"), QDialogButtonBox::AcceptRole);
    m_pApply->setToolTip(QStringLiteral("把选中的线路填进实时预览并应用, 如同键入一样"));
    m_pApply->setEnabled(false);
    m_pButtons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // The button goes to ApplyCurrent and not straight to accept, so that the line is emitted
    // before the dialog closes.
    connect(m_pButtons, &QDialogButtonBox::accepted, this, &CDetectDlg::ApplyCurrent);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pList, &QListWidget::itemDoubleClicked, this, &CDetectDlg::ApplyCurrent);
    // The row is -1 when nothing is current, which disables the button again.
    connect(m_pList, &QListWidget::currentRowChanged, this,
            [this](int nRow) { m_pApply->setEnabled(nRow >= 0); });
    connect(&m_timerListen, &QTimer::timeout, this, &CDetectDlg::Listen);

    auto* pMain = new QVBoxLayout(this);
    pMain->addWidget(m_pProgress);
    pMain->addWidget(m_pBaud);
    pMain->addWidget(m_pList, 1);
    pMain->addWidget(m_pSeen);
    pMain->addWidget(m_pButtons);
}

void CDetectDlg::Start() {
    m_listening.start();
    m_pProgress->setRange(0, kListenMs);
    Listen();
    // The first Listen may already have gone on to Look. Starting the timer then would bring a
    // second Look, and Show would append the candidates to the list twice.
    if (!m_bDone && m_pProgress->maximum() != 0) m_timerListen.start(kListenTickMs);
}

void CDetectDlg::Listen() {
    // A copy taken now would cost the view a copy of the bytes at its next feed.
    const int64_t nBytes = m_pfnBytes();
    const int64_t nElapsed = m_listening.elapsed();
    // Either condition ends the wait. Bytes spanning 1200 ms after 1800 ms of listening keep it
    // going; if no more come, the span stays at 1200 and the elapsed time ends it at 3000. A span
    // already at 3000 ends it on the first call.
    if (m_pfnSpanMs() < kListenMs && nElapsed < kListenMs) {
        m_pProgress->setValue(static_cast<int>(nElapsed));
        m_pProgress->setFormat(QStringLiteral("正在听… 已收到 %1 字节").arg(GroupedNumber(nBytes)));
        return;
    }
    // Stopped before Look, so that no further tick can start another detection.
    m_timerListen.stop();
    Look();
}

void CDetectDlg::Look() {
    m_pProgress->setRange(0, 0);  // busy: the detector says nothing of how far it got
    m_pProgress->setFormat(QStringLiteral("正在识别…"));
    DetectAside(m_pfnTake(), this, [this](CDetectResult result) { Show(std::move(result)); });
}

void CDetectDlg::Show(CDetectResult result) {
    m_result = std::move(result);
    m_pProgress->hide();
    m_pBaud->setVisible(m_result.m_bWrongBaud);
    for (const CDetectCandidate& candidate : m_result.m_candidates) {
        // Passing m_pList as the parent also appends the item to the list. A score of 0.876 is
        // shown as 0.88.
        auto* pItem = new QListWidgetItem(QIcon(Thumbnail(candidate.m_frame)),
                                          QStringLiteral("%1\n%2 分 · %3")
                                              .arg(candidate.m_strLine)
                                              .arg(candidate.m_dScore, 0, 'f', 2)
                                              .arg(candidate.m_strEvidence),
                                          m_pList);
        // The bare line is stored beside the display text, which also holds score and evidence;
        // ApplyCurrent reads it from here.
        pItem->setData(Qt::UserRole, candidate.m_strLine);
        pItem->setToolTip(candidate.m_strEvidence);
    }
    m_pList->setVisible(!m_result.m_candidates.empty());
    if (m_result.m_candidates.empty()) {
        m_pSeen->setText(QStringLiteral("没有一种线路符合收到的字节 (未能识别)。看到: %1")
                             .arg(m_result.m_strSeen));
    } else {
        m_pSeen->setText(QStringLiteral("看到: %1").arg(m_result.m_strSeen));
        // Selecting the first candidate also enables the apply button, through currentRowChanged.
        m_pList->setCurrentRow(0);
    }
    m_pSeen->show();
    m_bDone = true;
    adjustSize();
}

void CDetectDlg::ApplyCurrent() {
    const QListWidgetItem* pItem = m_pList->currentItem();
    // Without a current row nothing is emitted and the dialog stays open.
    if (!pItem) return;
    emit Apply(pItem->data(Qt::UserRole).toString());
    accept();
}
