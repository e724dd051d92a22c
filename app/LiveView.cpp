// The live view: its wire line, the frame as it arrives, snapshot, recording and the PC's side.
#include "app/LiveView.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTime>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "app/DetectDlg.h"
#include "app/FrameMeter.h"
#include "app/LiveConsole.h"
#include "app/LiveDetect.h"
#include "app/LiveHistogram.h"
#include "app/LiveModemLines.h"
#include "app/LivePicture.h"
#include "app/LiveStream.h"
#include "app/LiveZoom.h"
#include "app/MainDlg.h"
#include "app/Resource.h"
#include "frames/FrameCodec.h"
#include "frames/FrameFile.h"
#include "frames/FrameProgress.h"
#include "frames/ImageIo.h"
#include "frames/WirePixels.h"
#include "serial/PortLoss.h"
#include "serial/PortNaming.h"
#include "serial/SerialSettings.h"

// One or two lines of text that repaint themselves on change without asking the window for a
// new layout: a QLabel would, thirty times a second while a stream runs.
class CTextLine : public QWidget {
public:
    CTextLine(int nLines, QWidget* pParent) : QWidget(pParent), m_nLines(nLines) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(nLines * fontMetrics().lineSpacing() + 2);
    }
    void SetText(const QString& strText, const QColor& colour = QColor()) {
        if (strText == m_strText && colour == m_colour) return;
        m_strText = strText;
        m_colour = colour;
        setToolTip(strText);
        update();
    }
    QSize sizeHint() const override { return {0, height()}; }
    QSize minimumSizeHint() const override { return {0, height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(m_colour.isValid() ? m_colour : palette().windowText().color());
        const QStringList lines = m_strText.split(QLatin1Char('\n'));
        const int nLine = fontMetrics().lineSpacing();
        for (int i = 0; i < std::min<int>(m_nLines, lines.size()); ++i)
            painter.drawText(QRect(0, i * nLine, width(), nLine), Qt::AlignLeft | Qt::AlignVCenter,
                             fontMetrics().elidedText(lines[i], Qt::ElideRight, width()));
    }

private:
    int m_nLines;
    QString m_strText;
    QColor m_colour;
};

namespace {

constexpr char kSettingsOrg[] = "Pixlane";
constexpr char kSettingsApp[] = "pixlane";
constexpr char kKeyLine[] = "LiveView/Line";
constexpr char kKeySize[] = "LiveView/Size";
constexpr char kKeyRecordDir[] = "LiveView/RecordFolder";
constexpr char kKeyVideo[] = "LiveView/RecordVideo";
// A device polled per frame that has sent nothing this long after the last ask is asked again:
// the ask or the frame's end got lost, and both sides would otherwise wait for each other.
constexpr int64_t kRepollMs = 1000;
// Received bytes wait for the next tick up to this many.
constexpr int64_t kMaxPendingBytes = 4 << 20;
// A lost port's device is looked for this often, and opened again once it is back.
constexpr int kReconnectMs = 500;
// The histogram is computed again at most this often.
constexpr int64_t kHistogramMs = 200;
// The frame being received is shown once the last whole one is this old.
constexpr int64_t kFormingAfterMs = 250;

const QSize kSizePresets[] = {{160, 120}, {176, 144}, {320, 240}, {640, 480},
                              {96, 96},   {324, 244}, {32, 24}};

// An 8-bit picture as a QImage that shares the matrix's buffer: the picture keeps drawing it
// when the stream replaces its frame before the next refresh.
QImage AsImage(const cv::Mat& mat) {
    return PictureImage(mat);
}

// Counts the thread's CPU time from here to the end of the scope into dTotal: what the view
// costs, apart from the window it sits beside (the benchmark's figure).
class CCpuSpan {
public:
    explicit CCpuSpan(double& dTotal) : m_dTotal(dTotal), m_dStart(ThreadCpuSeconds()) {}
    ~CCpuSpan() { m_dTotal += ThreadCpuSeconds() - m_dStart; }
    CCpuSpan(const CCpuSpan&) = delete;
    CCpuSpan& operator=(const CCpuSpan&) = delete;

private:
    double& m_dTotal;
    double m_dStart;
};

QSettings Settings() {
    return QSettings(QString::fromLatin1(kSettingsOrg), QString::fromLatin1(kSettingsApp));
}

QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The pixel format whose bytes are those of format in the other order, or the next Bayer order;
// nothing for formats where no such line exists.
std::optional<EPixelFormat> SwappedPixel(EPixelFormat format) {
    switch (format) {
        case EPixelFormat::Rgb565Be:
            return EPixelFormat::Rgb565Le;
        case EPixelFormat::Rgb565Le:
            return EPixelFormat::Rgb565Be;
        case EPixelFormat::Bgr565Be:
            return EPixelFormat::Bgr565Le;
        case EPixelFormat::Bgr565Le:
            return EPixelFormat::Bgr565Be;
        case EPixelFormat::Yuyv:
            return EPixelFormat::Uyvy;
        case EPixelFormat::Uyvy:
            return EPixelFormat::Yuyv;
        case EPixelFormat::Rgb888:
            return EPixelFormat::Bgr888;
        case EPixelFormat::Bgr888:
            return EPixelFormat::Rgb888;
        case EPixelFormat::BayerRggb:
            return EPixelFormat::BayerGrbg;
        case EPixelFormat::BayerGrbg:
            return EPixelFormat::BayerGbrg;
        case EPixelFormat::BayerGbrg:
            return EPixelFormat::BayerBggr;
        case EPixelFormat::BayerBggr:
            return EPixelFormat::BayerRggb;
        default:
            return std::nullopt;
    }
}

}  // namespace

CLiveView::CLiveView(CMainDlg* pParent) : QWidget(pParent, Qt::Window), m_dlg(*pParent) {
    setWindowTitle(QStringLiteral("实时预览"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_clock.start();
    m_pWatch = new CLiveWatch(this);
    CreateControls();
    connect(m_pWatch, &CLiveWatch::Changed, this, [this] {
        const QString strOffer = m_pWatch->Offer();
        m_ctrlOffer->setText(
            strOffer.isEmpty()
                ? QString()
                : QStringLiteral("<a href=\"line\">改用 %1</a>").arg(strOffer.toHtmlEscaped()));
        m_ctrlOffer->setVisible(!strOffer.isEmpty());
        UpdateStatus();
    });

    connect(&m_dlg, &CMainDlg::Received, this, &CLiveView::OnReceived);
    connect(&m_timerTick, &QTimer::timeout, this, &CLiveView::Tick);
    connect(&m_timerPoll, &QTimer::timeout, this, &CLiveView::SendPoll);
    connect(&m_timerReconnect, &QTimer::timeout, this, &CLiveView::TryReconnect);
    m_timerResize.setSingleShot(true);
    connect(&m_timerResize, &QTimer::timeout, this, [this] { RefreshFollow(true); });
    m_bPortWasOpen = m_dlg.m_ctrlComm.GetPortOpen();
    if (!m_bPortWasOpen) m_strPortState = QStringLiteral("串口未打开。");

    m_ctrlWire->setText(Settings().value(QString::fromLatin1(kKeyLine)).toString());
    ApplyWireLine();
}

CLiveView::~CLiveView() {
    m_recorder.Stop();
}

void CLiveView::CreateControls() {
    m_ctrlWire = new QLineEdit(this);
    m_ctrlWire->setObjectName(QStringLiteral("WireLine"));
    m_ctrlWire->setPlaceholderText(QStringLiteral("空: 按 保存 的方式解码主窗口收到的数据"));
    m_ctrlWire->setToolTip(WireGrammarText());
    m_ctrlWire->setClearButtonEnabled(true);
    connect(m_ctrlWire, &QLineEdit::returnPressed, this, &CLiveView::ApplyWireLine);
    m_ctrlPresets = new QToolButton(this);
    m_ctrlPresets->setText(QStringLiteral("预设"));
    m_ctrlPresets->setPopupMode(QToolButton::InstantPopup);
    m_ctrlPresets->setMenu(new QMenu(m_ctrlPresets));
    m_ctrlSizes = new QToolButton(this);
    m_ctrlSizes->setText(QStringLiteral("尺寸"));
    m_ctrlSizes->setPopupMode(QToolButton::InstantPopup);
    m_ctrlSizes->setMenu(new QMenu(m_ctrlSizes));
    // The bytes per frame follow the format of the line: filled when the menu opens.
    connect(m_ctrlSizes->menu(), &QMenu::aboutToShow, this, &CLiveView::FillPresetMenus);
    FillPresetMenus();

    m_ctrlPoll = new QLineEdit(this);
    m_ctrlPoll->setObjectName(QStringLiteral("Poll"));
    m_ctrlPoll->setPlaceholderText(QStringLiteral("不发送"));
    m_ctrlPoll->setToolTip(
        QStringLiteral("向设备发送的请求, 十六进制字节 (01) 或带引号的文本 (\"snap\")"));
    m_ctrlPoll->setMinimumWidth(40);
    m_ctrlPollAt = new QComboBox(this);
    m_ctrlPollAt->addItems(
        {QStringLiteral("开始时"), QStringLiteral("每帧之后"), QStringLiteral("定时 (毫秒)")});
    m_ctrlPollMs = new QSpinBox(this);
    m_ctrlPollMs->setRange(1, 3'600'000);
    m_ctrlPollMs->setValue(1000);
    m_ctrlDtr = new QCheckBox(QStringLiteral("DTR"), this);
    m_ctrlRts = new QCheckBox(QStringLiteral("RTS"), this);
    for (QCheckBox* pBox : {m_ctrlDtr, m_ctrlRts}) {
        pBox->setTristate(true);  // partly: the line leaves the port's own setting
        pBox->setToolTip(QStringLiteral("半选: 保持端口原有状态; 改变时立即作用于打开的端口"));
    }
    // What the lines are, beside what was asked of them.
    m_pModemLines = new CLiveModemLines(this);
    m_pModemLines->m_pfnOpen = [this] { return m_dlg.m_ctrlComm.GetPortOpen(); };
    m_pModemLines->m_pfnLines = [this] { return m_dlg.m_ctrlComm.GetModemLines(); };
    connect(m_ctrlPoll, &QLineEdit::editingFinished, this, &CLiveView::ControlsToLine);
    connect(m_ctrlPollAt, QOverload<int>::of(&QComboBox::activated), this,
            &CLiveView::ControlsToLine);
    connect(m_ctrlPollMs, &QSpinBox::editingFinished, this, &CLiveView::ControlsToLine);
    for (QCheckBox* pBox : {m_ctrlDtr, m_ctrlRts}) {
        connect(pBox, &QCheckBox::clicked, this, [this, pBox] {
            // A click switches the line on or off; only the line leaves it as the port has it.
            if (pBox->checkState() == Qt::PartiallyChecked) pBox->setCheckState(Qt::Checked);
            ControlsToLine();
        });
    }

    m_ctrlSlip = new QPushButton(QStringLiteral("错位"), this);
    m_ctrlSlip->setToolTip(QStringLiteral("从下一个字节起解码 (丢掉一个字节): 画面错位时先试它"));
    connect(m_ctrlSlip, &QPushButton::clicked, this, &CLiveView::OnSlip);
    m_ctrlSwap = new QPushButton(QStringLiteral("字节序"), this);
    m_ctrlSwap->setToolTip(
        QStringLiteral("交换每个像素的字节顺序; 能写进线路时写进线路 (如 "
                       "rgb565le), Bayer 依次换成四种排列"));
    m_ctrlSwap->setCheckable(true);
    connect(m_ctrlSwap, &QPushButton::clicked, this, &CLiveView::OnSwap);
    m_ctrlSnapshot = new QPushButton(QStringLiteral("快照"), this);
    m_ctrlSnapshot->setToolTip(QStringLiteral("把显示的帧存为 PNG, 存在当前文件夹 (Ctrl+S)"));
    connect(m_ctrlSnapshot, &QPushButton::clicked, this, &CLiveView::Snapshot);
    m_ctrlRecord = new QPushButton(QStringLiteral("录制"), this);
    m_ctrlRecord->setCheckable(true);
    m_ctrlRecord->setToolTip(
        QStringLiteral("把收到的每一帧写入一个以开始时间命名的新文件夹 (Ctrl+R)"));
    connect(m_ctrlRecord, &QPushButton::clicked, this, &CLiveView::ToggleRecording);
    m_ctrlRecordForm = new QComboBox(this);
    m_ctrlRecordForm->addItems({QStringLiteral("PNG"), QStringLiteral("原始字节")});
    m_ctrlRecordForm->setToolTip(QStringLiteral("原始字节: 帧的字节原样 (JPEG 即 JPEG 文件)"));
    m_ctrlVideo = new QCheckBox(QStringLiteral("AVI"), this);
    m_ctrlVideo->setToolTip(
        QStringLiteral("另外写一个 Motion-JPEG AVI, 按帧到达的时间播放 (慢的帧重复到下一帧到达)"));
    m_ctrlVideo->setChecked(Settings().value(QString::fromLatin1(kKeyVideo), false).toBool());
    connect(m_ctrlVideo, &QCheckBox::toggled, this,
            [](bool bOn) { Settings().setValue(QString::fromLatin1(kKeyVideo), bOn); });
    m_ctrlRecordDir = new QToolButton(this);
    m_ctrlRecordDir->setText(QStringLiteral("…"));
    m_ctrlRecordDir->setToolTip(QStringLiteral("录制到哪个文件夹 (默认: 快照所在的当前文件夹)"));
    connect(m_ctrlRecordDir, &QToolButton::clicked, this, &CLiveView::ChooseRecordBase);
    m_ctrlOpenFolder = new QPushButton(QStringLiteral("打开文件夹"), this);
    m_ctrlOpenFolder->setToolTip(QStringLiteral("在文件管理器中打开刚才录制的文件夹"));
    m_ctrlOpenFolder->hide();
    connect(m_ctrlOpenFolder, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_strRecordDir)); });
    m_pSession = new CLiveSessionLog(m_dlg.m_ctrlComm, m_ctrlRecordForm, this,
                                     [this](const QString& strWhy) { SetMessage(strWhy, true); });

    auto* pSnap = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
    connect(pSnap, &QShortcut::activated, this, &CLiveView::Snapshot);
    auto* pRecord = new QShortcut(QKeySequence(QStringLiteral("Ctrl+R")), this);
    connect(pRecord, &QShortcut::activated, this, [this] {
        // The key pressed to stop a recording that already stopped on its own starts nothing.
        if (!m_bRecording && m_bStoppedByItself) {
            m_bStoppedByItself = false;
            SetMessage(m_strMessage + QStringLiteral(" (再按 Ctrl+R 开始新的录制)"), true);
            return;
        }
        ToggleRecording();
    });

    m_pPicture = new CLivePicture(this);
    m_pZoom = new CLiveZoom(this);
    connect(m_pZoom, &CLiveZoom::Hovered, this, &CLiveView::OnHover);
    connect(m_pZoom, &CLiveZoom::ScaleChanged, this, [this] { UpdateStatus(); });
    m_pPictures = new QStackedWidget(this);
    m_pPictures->addWidget(m_pPicture);
    m_pPictures->addWidget(m_pZoom);
    m_pHistogram = new CLiveHistogram(this);
    m_pHistogram->hide();
    // The views that owners open now and then share one narrow button.
    m_ctrlViews = new QToolButton(this);
    m_ctrlViews->setText(QStringLiteral("查看"));
    m_ctrlViews->setPopupMode(QToolButton::InstantPopup);
    auto* pViews = new QMenu(m_ctrlViews);
    pViews->setToolTipsVisible(true);
    m_ctrlViews->setMenu(pViews);
    m_ctrlZoom = pViews->addAction(QStringLiteral("放大 (Ctrl++)"));
    m_ctrlZoom->setCheckable(true);
    m_ctrlZoom->setToolTip(
        QStringLiteral("逐像素查看: 滚轮或 Ctrl++ / Ctrl+- 缩放, 拖动平移, Ctrl+0 为 1:1; 放大 8 "
                       "倍起显示像素网格"));
    connect(m_ctrlZoom, &QAction::toggled, this, [this](bool bOn) { ShowZoom(bOn); });
    m_ctrlHistogram = pViews->addAction(QStringLiteral("直方图 (Ctrl+H)"));
    m_ctrlHistogram->setCheckable(true);
    m_ctrlHistogram->setToolTip(QStringLiteral("显示帧的各通道直方图和最小、最大、平均值"));
    m_ctrlHistogram->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
    addAction(m_ctrlHistogram);
    connect(m_ctrlHistogram, &QAction::toggled, this, [this](bool bOn) {
        m_pHistogram->setVisible(bOn);
        RefreshSideViews(true);
    });
    m_ctrlConsole = pViews->addAction(QStringLiteral("控制台 (Ctrl+T)"));
    m_ctrlConsole->setCheckable(true);
    m_ctrlConsole->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    m_ctrlConsole->setToolTip(QStringLiteral("向设备发送一次文本或十六进制字节, 手动请求一帧"));
    addAction(m_ctrlConsole);
    connect(m_ctrlConsole, &QAction::toggled, this, [this](bool bOn) {
        m_pConsoleRow->setVisible(bOn);
        if (bOn) m_pConsole->Field()->setFocus();
    });
    const auto AddKey = [this](const QKeySequence& key, auto fn) {
        auto* pKey = new QShortcut(key, this);
        connect(pKey, &QShortcut::activated, this, fn);
    };
    AddKey(QKeySequence::ZoomIn, [this] { ZoomKey(2); });
    AddKey(QKeySequence(QStringLiteral("Ctrl+=")), [this] { ZoomKey(2); });
    AddKey(QKeySequence::ZoomOut, [this] { ZoomKey(0.5); });
    AddKey(QKeySequence(QStringLiteral("Ctrl+0")), [this] { ZoomKey(0); });
    m_ctrlPollOnce = new QPushButton(QStringLiteral("请求一次"), this);
    m_ctrlPollOnce->setToolTip(QStringLiteral("现在把请求字节发给设备一次"));
    connect(m_ctrlPollOnce, &QPushButton::clicked, this, [this] {
        if (m_format.m_poll.isEmpty()) {
            SetMessage(QStringLiteral("线路没有请求: 先在 请求 中填写要发送的字节。"), true);
            return;
        }
        if (!m_dlg.m_ctrlComm.GetPortOpen()) {
            SetMessage(QStringLiteral("串口未打开, 请求未发出。"), true);
            return;
        }
        SendPoll();
    });
    m_pConsole = new CLiveConsole(this);
    m_pConsole->setObjectName(QStringLiteral("Console"));
    m_pConsole->m_pfnSend = [this](const QByteArray& bytes, const QString& strShown,
                                   QString* pError) {
        return SendConsole(bytes, strShown, pError);
    };
    m_pConsole->m_pfnError = [this](const QString& strError) {
        if (!strError.isEmpty()) SetMessage(QStringLiteral("未发送: %1").arg(strError), true);
    };
    m_ctrlLineError = new QLabel(this);
    m_ctrlLineError->setObjectName(QStringLiteral("LineError"));
    m_ctrlLineError->setWordWrap(true);
    m_ctrlLineError->setStyleSheet(QStringLiteral("color: rgb(192, 32, 16);"));
    m_ctrlLineError->hide();
    connect(m_pPicture, &CLivePicture::Hovered, this, &CLiveView::OnHover);
    // A tool button, as 预设 and 尺寸 beside it: the row stays as narrow as it was.
    m_ctrlDetect = new QToolButton(this);
    m_ctrlDetect->setText(QStringLiteral("识别"));
    m_ctrlDetect->setToolTip(
        QStringLiteral("从收到的字节找出设备的线路 (收到的太少时先听几秒), 列出可选的线路"));
    connect(m_ctrlDetect, &QToolButton::clicked, this, &CLiveView::OpenDetect);
    m_ctrlOffer = new QLabel(this);
    m_ctrlOffer->setObjectName(QStringLiteral("Offer"));
    m_ctrlOffer->setToolTip(QStringLiteral("按识别出的线路接收, 如同键入一样"));
    m_ctrlOffer->hide();
    connect(m_ctrlOffer, &QLabel::linkActivated, this, [this] {
        const QString strLine = m_pWatch->Offer();
        if (strLine.isEmpty()) return;
        m_ctrlWire->setText(strLine);
        ApplyWireLine();
    });
    m_ctrlText = new QPlainTextEdit(this);
    m_ctrlText->setReadOnly(true);
    m_ctrlText->setMaximumBlockCount(CLiveStream::kMaxTextLines);
    m_ctrlText->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_ctrlText->setMinimumHeight(2 * fontMetrics().lineSpacing() + 8);
    m_ctrlText->setMaximumHeight(4 * fontMetrics().lineSpacing() + 8);
    m_ctrlText->setPlaceholderText(QStringLiteral("帧之间的文本行"));
    m_ctrlText->setFocusPolicy(Qt::ClickFocus);
    m_ctrlStatus = new CTextLine(2, this);
    m_ctrlMessage = new CTextLine(1, this);

    auto* pLine = new QHBoxLayout;
    pLine->addWidget(new QLabel(QStringLiteral("线路:"), this));
    pLine->addWidget(m_ctrlWire, 1);
    pLine->addWidget(m_ctrlPresets);
    pLine->addWidget(m_ctrlSizes);
    pLine->addWidget(m_ctrlDetect);
    auto* pPc = new QHBoxLayout;
    pPc->addWidget(new QLabel(QStringLiteral("请求:"), this));
    pPc->addWidget(m_ctrlPoll, 1);
    pPc->addWidget(m_ctrlPollAt);
    pPc->addWidget(m_ctrlPollMs);
    auto* pLines = new QHBoxLayout;
    pLines->addWidget(m_ctrlDtr);
    pLines->addWidget(m_ctrlRts);
    pLines->addWidget(m_pModemLines);
    pLines->addStretch(1);
    pLines->addWidget(m_ctrlSlip);
    pLines->addWidget(m_ctrlSwap);
    pLines->addWidget(m_ctrlViews);
    auto* pActions = new QHBoxLayout;
    pActions->addWidget(m_ctrlSnapshot);
    pActions->addWidget(m_ctrlRecord);
    pActions->addWidget(m_ctrlRecordForm);
    pActions->addWidget(m_ctrlVideo);
    pActions->addWidget(m_ctrlRecordDir);
    pActions->addWidget(m_ctrlOpenFolder);
    pActions->addStretch(1);
    auto* pMain = new QVBoxLayout(this);
    pMain->setContentsMargins(6, 6, 6, 6);
    pMain->setSpacing(4);
    pMain->addLayout(pLine);
    pMain->addWidget(m_ctrlLineError);
    pMain->addLayout(pPc);
    pMain->addLayout(pLines);
    pMain->addWidget(m_pPictures, 1);
    pMain->addWidget(m_pHistogram);
    pMain->addWidget(m_ctrlText);
    m_pConsoleRow = new QWidget(this);
    auto* pConsole = new QHBoxLayout(m_pConsoleRow);
    pConsole->setContentsMargins(0, 0, 0, 0);
    pConsole->addWidget(m_pConsole, 1);
    pConsole->addWidget(m_ctrlPollOnce);
    m_pConsoleRow->hide();
    pMain->addWidget(m_pConsoleRow);
    pMain->addWidget(m_ctrlStatus);
    pMain->addWidget(m_ctrlOffer);
    pMain->addLayout(pActions);
    pMain->addWidget(m_pSession->Controls());  // its own row: the view stays narrow
    pMain->addWidget(m_ctrlMessage);
    setTabOrder(m_ctrlWire, m_ctrlPresets);
}

void CLiveView::FillPresetMenus() {
    QMenu* pPresets = m_ctrlPresets->menu();
    if (pPresets->isEmpty()) {
        for (const CWirePreset& preset : WirePresets()) {
            const QString strLine = QString::fromUtf8(preset.m_pszLine);
            QAction* pAction = pPresets->addAction(
                QStringLiteral("%1    %2").arg(QString::fromUtf8(preset.m_pszName), strLine));
            pAction->setToolTip(QString::fromUtf8(preset.m_pszBoards));
            connect(pAction, &QAction::triggered, this, [this, strLine] {
                m_ctrlWire->setText(strLine);
                ApplyWireLine();
            });
        }
        pPresets->setToolTipsVisible(true);
    }
    // Sizes: the line's size words replaced, the bytes a frame takes in the line's format.
    QMenu* pSizes = m_ctrlSizes->menu();
    pSizes->clear();
    const int nPixel = PixelFormatBytes(m_format.m_pixel);
    for (const QSize& size : kSizePresets) {
        const QString strText =
            nPixel == 0 ? QStringLiteral("%1 × %2").arg(size.width()).arg(size.height())
                        : QStringLiteral("%1 × %2    %3 字节/帧")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(GroupedNumber(int64_t{size.width()} * size.height() * nPixel));
        QAction* pAction = pSizes->addAction(strText);
        // A JPEG says its own size.
        pAction->setEnabled(m_format.m_pixel != EPixelFormat::Jpeg);
        connect(pAction, &QAction::triggered, this, [this, size] {
            QString strError;
            std::optional<CWireFormat> format = ParseWireLine(m_ctrlWire->text().trimmed().isEmpty()
                                                                  ? QStringLiteral("bgr565be 1x1")
                                                                  : m_ctrlWire->text(),
                                                              &strError);
            if (!format) {
                SayRefused(QStringLiteral("线路无效: %1").arg(strError),
                           QStringLiteral("线路无效, 尺寸未改: %1").arg(strError));
                return;
            }
            format->m_nWidth = size.width();
            format->m_nHeight = size.height();
            m_ctrlWire->setText(WireLine(*format));
            ApplyWireLine();
        });
    }
}

QSize CLiveView::sizeHint() const {
    const QSize picture = m_pPicture->PreferredSize(FrameSize());
    const QSize hint = QWidget::sizeHint();
    return {std::max(hint.width(), picture.width() + 12),
            hint.height() - m_pPicture->sizeHint().height() + picture.height()};
}

void CLiveView::PlaceBeside(const QWidget& main) {
    const QRect rcMain = main.frameGeometry();
    const QScreen* pScreen = main.screen();
    const QRect rcScreen = pScreen->availableGeometry();
    // The frame the window manager adds: before the first show, as it has on the main window.
    const QSize border =
        isVisible() ? frameGeometry().size() - size() : main.frameGeometry().size() - main.size();
    QSize size = sizeHint();
    const QSize saved = Settings().value(QString::fromLatin1(kKeySize)).toSize();
    if (saved.isValid()) size = saved;
    const QSize minimum = minimumSizeHint();
    size = size.boundedTo(rcScreen.size() - border).expandedTo(minimum);
    // The side with more room; the window shrinks to fit it rather than cover the main one,
    // down to its minimum, and only then overlaps.
    const int nRight = rcScreen.right() - rcMain.right() - 8;
    const int nLeft = rcMain.left() - rcScreen.left() - 8;
    const bool bRight = nRight >= nLeft;
    const int nRoom = std::max(nRight, nLeft) - border.width();
    if (nRoom >= minimum.width()) size.setWidth(std::min(size.width(), nRoom));
    resize(size);
    const int nOuterW = size.width() + border.width();
    QPoint pt(bRight ? rcMain.right() + 8 : rcMain.left() - 8 - nOuterW, rcMain.top());
    pt.setX(std::clamp(pt.x(), rcScreen.left(),
                       std::max(rcScreen.left(), rcScreen.right() + 1 - nOuterW)));
    pt.setY(std::clamp(
        pt.y(), rcScreen.top(),
        std::max(rcScreen.top(), rcScreen.bottom() + 1 - size.height() - border.height())));
    move(pt);
}

void CLiveView::closeEvent(QCloseEvent* pEvent) {
    if (m_bRecording) StopRecording(QString());
    Settings().setValue(QString::fromLatin1(kKeySize), size());
    QWidget::closeEvent(pEvent);
}

QSize CLiveView::FrameSize() const {
    if (m_pStream) {
        const cv::Mat& image = m_pStream->Newest().image;
        if (!image.empty()) return {image.cols, image.rows};
        return {m_format.m_nWidth, m_format.m_nHeight};
    }
    return {m_frame.Width(), m_frame.Height()};
}

QRectF CLiveView::PictureRect() const {
    return m_pPicture->MainRect().translated(m_pPicture->mapTo(this, QPoint()));
}

QRectF CLiveView::FormingRect() const {
    if (!m_pStream || m_forming.empty()) return {};
    const QRectF rc = m_pStream->Frames() == 0 ? m_pPicture->MainRect() : m_pPicture->SideRect(0);
    return rc.translated(m_pPicture->mapTo(this, QPoint()));
}

// ---- The line ----

void CLiveView::ApplyWireLine() {
    const QString strLine = m_ctrlWire->text().trimmed();
    CWireFormat format;
    if (!strLine.isEmpty()) {
        QString strError;
        std::optional<CWireFormat> parsed = ParseWireLine(strLine, &strError);
        if (!parsed) {
            // The old line goes on until this one is right.
            SayRefused(QStringLiteral("线路无效: %1").arg(strError),
                       QStringLiteral("线路无效, 仍按原来的线路接收: %1").arg(strError));
            return;
        }
        format = *parsed;
    }
    m_ctrlLineError->hide();
    if (m_bRecording) StopRecording(QStringLiteral("线路已改变, 录制已停止。"));
    m_format = format;
    m_bLineGiven = !strLine.isEmpty();
    Settings().setValue(QString::fromLatin1(kKeyLine), strLine);
    m_pStream.reset();
    m_pending.clear();
    m_nPendingBytes = 0;
    m_forming.release();
    m_nShownStream = 0;
    m_nPolledFrames = 0;
    m_nBadSeen = 0;
    m_nSlip = 0;
    m_pWatch->Reset(NowMs());
    // A new line starts without the old one's nudges.
    m_bSwap = false;
    m_ctrlSwap->setChecked(false);
    m_nLineSlip = 0;
    m_ctrlText->clear();
    if (m_bLineGiven && !FollowsBuffer(format)) {
        // JPEG decodes through the image module: loaded now rather than at the first frame,
        // which would stall the window while a stream runs.
        if (format.m_pixel == EPixelFormat::Jpeg) {
            QString strError;
            if (!ImageIo(&strError)) SetMessage(strError, true);
        }
        m_pStream = MakeStream(format);
        m_pPicture->SetSide(1, QImage(), QString());
        m_pPicture->SetSide(0, QImage(), QString());
        m_pPicture->SetMain(QImage(), -1, true);
        m_pPicture->SetPlaceholder(m_bPortWasOpen ? QStringLiteral("等待第一帧 …")
                                                  : m_strPortState);
        m_timerTick.start(kTickMs);
    } else {
        m_timerTick.start(200);  // the port's state and the poll timer; the meter drives the rest
        m_frame = CLiveFrame();
        m_nShownGeneration = -1;
        if (m_bLineGiven) m_requested = QSize(format.m_nWidth, format.m_nHeight);
        m_bSized = m_pRaw != nullptr;
        if (m_pRaw) RefreshFollow(true);
    }
    m_ctrlSlip->setEnabled(format.m_pixel != EPixelFormat::Jpeg);
    m_ctrlSwap->setEnabled(PixelFormatBytes(format.m_pixel) > 1 ||
                           (m_pStream && SwappedPixel(format.m_pixel).has_value()));
    LineToControls();
    ApplyModemLines();
    m_timerPoll.stop();
    if (!format.m_poll.isEmpty()) {
        SendPoll();
        if (format.m_pollAt == EPollAt::Timer) m_timerPoll.start(std::max(1, format.m_nPollMs));
    }
    SetMessage(strLine.isEmpty() ? QString() : QStringLiteral("线路: %1").arg(WireLine(format)));
    FillPresetMenus();
    UpdateStatus();
}

void CLiveView::LineToControls() {
    m_ctrlPoll->setText(
        m_format.m_poll.isEmpty() ? QString() : WirePatternText(WirePatternOf(m_format.m_poll)));
    m_ctrlPollAt->setCurrentIndex(static_cast<int>(m_format.m_pollAt));
    m_ctrlPollMs->setValue(m_format.m_nPollMs > 0 ? m_format.m_nPollMs : 1000);
    m_ctrlPollMs->setEnabled(m_format.m_pollAt == EPollAt::Timer);
    m_ctrlDtr->setCheckState(!m_format.m_bDtr   ? Qt::PartiallyChecked
                             : *m_format.m_bDtr ? Qt::Checked
                                                : Qt::Unchecked);
    m_ctrlRts->setCheckState(!m_format.m_bRts   ? Qt::PartiallyChecked
                             : *m_format.m_bRts ? Qt::Checked
                                                : Qt::Unchecked);
}

void CLiveView::ControlsToLine() {
    QString strError;
    const QString strLine = m_ctrlWire->text().trimmed();
    std::optional<CWireFormat> format = strLine.isEmpty()
                                            ? std::optional<CWireFormat>(CWireFormat())
                                            : ParseWireLine(strLine, &strError);
    if (!format) {
        SayRefused(QStringLiteral("线路无效: %1").arg(strError),
                   QStringLiteral("线路无效, 仍按原来的线路接收: %1").arg(strError));
        return;
    }
    const QString strPoll = m_ctrlPoll->text().trimmed();
    if (strPoll.isEmpty()) {
        format->m_poll.clear();
    } else {
        const std::optional<CWirePattern> poll = ParseWirePattern(strPoll);
        if (!poll) {
            SayRefused(
                QStringLiteral("请求无效: %1").arg(strPoll),
                QStringLiteral("请求无效: %1 (须为十六进制字节, 如 10 或 FFAA, 或带引号的文本, "
                               "如 \"snap\"), 仍按原来的请求发送。")
                    .arg(strPoll));
            // The field shows what is sent, not what was refused.
            LineToControls();
            return;
        }
        format->m_poll = poll->m_bytes;
    }
    m_ctrlLineError->hide();
    format->m_pollAt = static_cast<EPollAt>(m_ctrlPollAt->currentIndex());
    format->m_nPollMs = format->m_pollAt == EPollAt::Timer ? m_ctrlPollMs->value() : 0;
    auto State = [](const QCheckBox* pBox) -> std::optional<bool> {
        if (pBox->checkState() == Qt::PartiallyChecked) return std::nullopt;
        return pBox->checkState() == Qt::Checked;
    };
    format->m_bDtr = State(m_ctrlDtr);
    format->m_bRts = State(m_ctrlRts);
    // An empty line has no size of its own: the fields' size is written into it.
    if (strLine.isEmpty()) {
        if (*format == CWireFormat()) return;
        const QSize size = FrameSize();
        format->m_nWidth = std::max(1, size.width());
        format->m_nHeight = std::max(1, size.height());
    }
    const QString strNew = WireLine(*format);
    if (strNew == strLine) return;
    // Only the PC's side changed: the stream and what it counted go on.
    CWireFormat same = *format;
    same.m_poll = m_format.m_poll;
    same.m_pollAt = m_format.m_pollAt;
    same.m_nPollMs = m_format.m_nPollMs;
    same.m_bDtr = m_format.m_bDtr;
    same.m_bRts = m_format.m_bRts;
    m_ctrlWire->setText(strNew);
    if (same == m_format && m_bLineGiven) {
        m_format = *format;
        Settings().setValue(QString::fromLatin1(kKeyLine), strNew);
        ApplyModemLines();
        m_timerPoll.stop();
        if (m_format.m_pollAt == EPollAt::Timer && !m_format.m_poll.isEmpty())
            m_timerPoll.start(std::max(1, m_format.m_nPollMs));
        m_ctrlPollMs->setEnabled(m_format.m_pollAt == EPollAt::Timer);
        SetMessage(QStringLiteral("线路: %1").arg(strNew));
        return;
    }
    ApplyWireLine();
}

// ---- The PC's side ----

bool CLiveView::SendConsole(const QByteArray& bytes, const QString& strShown, QString* pError) {
    CMSComm& comm = m_dlg.m_ctrlComm;
    if (!comm.GetPortOpen()) {
        *pError = QStringLiteral("串口未打开");
        return false;
    }
    try {
        comm.SetOutput(bytes);
    } catch (const CCommException& e) {
        *pError = e.Description();
        return false;
    }
    const bool bHex = m_pConsole->Hex()->isChecked();
    m_ctrlText->appendPlainText(
        QStringLiteral("%1  → %2")
            .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                 bHex ? Hex(bytes)
                      : strShown + (bytes.endsWith("\r\n") ? QStringLiteral(" ⏎") : QString())));
    SetMessage(QStringLiteral("已发送 %1 字节。").arg(GroupedNumber(bytes.size())));
    return true;
}

void CLiveView::ShowZoom(bool bOn) {
    m_ctrlZoom->setChecked(bOn);
    m_pPictures->setCurrentWidget(bOn ? static_cast<QWidget*>(m_pZoom) : m_pPicture);
    RefreshSideViews(true);
    UpdateStatus();
}

void CLiveView::ZoomKey(double dFactor) {
    if (!m_ctrlZoom->isChecked()) ShowZoom(true);
    if (dFactor == 0)
        m_pZoom->SetScale(1);
    else
        m_pZoom->ZoomBy(dFactor);
}

void CLiveView::RefreshSideViews(bool bForce) {
    const bool bZoom = m_pPictures->currentWidget() == m_pZoom;
    const bool bHistogram = m_pHistogram->isVisible() || m_ctrlHistogram->isChecked();
    if (!bZoom && !bHistogram) return;
    // The histogram of a fast stream need not follow every frame.
    const int64_t nNow = NowMs();
    const bool bHistogramDue = bHistogram && (bForce || nNow - m_nHistogramMs >= kHistogramMs);
    // A frame skipped here is taken at a later tick, so the last one is always counted.
    m_bHistogramStale = bHistogram && !bHistogramDue;
    if (!bZoom && !bHistogramDue) return;
    m_sideFrame = ShownFrame();
    if (bZoom) m_pZoom->SetImage(AsImage(m_sideFrame));
    if (bHistogramDue) {
        m_nHistogramMs = nNow;
        m_pHistogram->SetImage(m_sideFrame);
    }
}

void CLiveView::SendPoll() {
    if (m_format.m_poll.isEmpty()) return;
    CMSComm& comm = m_dlg.m_ctrlComm;
    if (!comm.GetPortOpen()) return;  // sent again when the port opens
    m_nLastPollMs = NowMs();
    ++m_nPollsSent;
    try {
        comm.SetOutput(m_format.m_poll);
    } catch (const CCommException& e) {
        SetMessage(QStringLiteral("请求未能发出: %1").arg(e.Description()), true);
    }
}

void CLiveView::ApplyModemLines() {
    // The port keeps them: set at once when it is open, and whenever it opens again.
    CMSComm& comm = m_dlg.m_ctrlComm;
    if (m_format.m_bDtr) comm.SetDTREnable(*m_format.m_bDtr);
    if (m_format.m_bRts) comm.SetRTSEnable(*m_format.m_bRts);
}

// ---- Following the main window's buffer ----

void CLiveView::Refresh(const QByteArray& raw, int32_t nWidth, int32_t nHeight) {
    const CCpuSpan span(m_dCpuSeconds);
    m_pRaw = &raw;
    const QSize requested =
        m_bLineGiven ? QSize(m_format.m_nWidth, m_format.m_nHeight) : QSize(nWidth, nHeight);
    if (requested != m_requested) {
        m_requested = requested;
        // A size being typed is taken once the typing pauses: each keystroke of "6144" would
        // otherwise start over at a new size, hundreds of megabytes each at large sizes.
        if (m_bSized) m_timerResize.start(kResizeDelayMs);
    }
    if (!m_pStream) RefreshFollow(!m_bSized);
}

void CLiveView::RefreshFollow(bool bResize) {
    if (!m_pRaw || m_pStream) return;
    const QSize size = bResize ? m_requested : QSize(m_frame.Width(), m_frame.Height());
    if (bResize) {
        m_bSized = true;
        m_pWatch->Reset(NowMs());
    }
    const int nSlip = static_cast<int>(std::min<qsizetype>(m_nSlip, m_pRaw->size()));
    const QByteArray raw =
        nSlip == 0 ? *m_pRaw
                   : QByteArray::fromRawData(m_pRaw->constData() + nSlip, m_pRaw->size() - nSlip);
    try {
        if (!m_frame.Update(raw, size.width(), size.height())) {
            // The frame shown is whole; the bytes after it are the frames that follow.
            FollowWholeFrames(raw);
            return;
        }
    } catch (const std::exception&) {
        // Memory for a few rows of scratch: start over at this size next time.
        m_frame = CLiveFrame();
        SetMessage(QStringLiteral("内存不足, 无法显示 %1 × %2 的帧。")
                       .arg(size.width())
                       .arg(size.height()),
                   true);
    }
    const bool bRestarted = m_frame.Generation() != m_nShownGeneration;
    m_nShownGeneration = m_frame.Generation();
    const cv::Mat& main = m_bSwap ? m_frame.LowFirst() : m_frame.Image();
    const cv::Mat& side = m_bSwap ? m_frame.Image() : m_frame.LowFirst();
    m_pPicture->SetMain(AsImage(main), m_frame.Pixels(), bRestarted || bResize);
    m_pPicture->SetSide(
        0, AsImage(side),
        m_bSwap ? QStringLiteral("5-6-5 高字节在前") : QStringLiteral("5-6-5 低字节在前"));
    m_pPicture->SetSide(1, AsImage(m_frame.Grey()), QStringLiteral("8 位灰度"));
    m_pPicture->SetPlaceholder(
        !m_frame.Fault().isEmpty() ? m_frame.Fault() : CheckFrameSize(size.width(), size.height()));
    if (!m_frame.Fault().isEmpty()) SetMessage(m_frame.Fault(), true);
    OnHover(m_ptHover);
    RefreshSideViews(false);
    // A whole frame in the buffer is one frame of the stream: recorded, and polled after. The
    // buffer keeps growing frame after frame; each one that follows is one more.
    const int64_t nPixels = int64_t{m_frame.Width()} * m_frame.Height();
    const int64_t nFrameBytes = 2 * nPixels;
    if (bRestarted) m_nFollowEnd = -1;
    if (!m_bNudging && !m_frame.Image().empty() && m_frame.Pixels() >= nPixels &&
        m_nRecordedGeneration != m_frame.Generation()) {
        m_nRecordedGeneration = m_frame.Generation();
        // Frames that were in the buffer already are history, not news.
        m_nFollowEnd = raw.size() / nFrameBytes * nFrameBytes;
        OnFrame();
        if (m_bRecording) {
            cv::Mat bgr;
            cv::cvtColor(main, bgr, cv::COLOR_BGRA2BGR);
            m_recorder.Add(raw.left(static_cast<qsizetype>(nFrameBytes)), bgr,
                           QDateTime::currentDateTime(), 0);
        }
    } else {
        FollowWholeFrames(raw);
    }
    UpdateStatus();
}

void CLiveView::FollowWholeFrames(const QByteArray& raw) {
    const int64_t nFrameBytes = 2 * int64_t{m_frame.Width()} * m_frame.Height();
    if (m_bNudging || nFrameBytes <= 0 || m_nFollowEnd < nFrameBytes ||
        m_nFollowEnd + nFrameBytes > raw.size())
        return;
    CWireFormat format;
    // The main window's own layout: blue in bits 15-11.
    format.m_pixel = m_bSwap ? EPixelFormat::Bgr565Le : EPixelFormat::Bgr565Be;
    format.m_nWidth = m_frame.Width();
    format.m_nHeight = m_frame.Height();
    for (; m_nFollowEnd + nFrameBytes <= raw.size(); m_nFollowEnd += nFrameBytes) {
        if (!m_bRecording) continue;
        const QByteArray bytes =
            raw.mid(static_cast<qsizetype>(m_nFollowEnd), static_cast<qsizetype>(nFrameBytes));
        cv::Mat image;
        QString strError;
        if (DecodeWireFrame(format, bytes, image, &strError))
            m_recorder.Add(bytes, image, QDateTime::currentDateTime(), 0);
    }
    OnFrame();
}

void CLiveView::CheckWidth(const QByteArray& raw) {
    if (m_pStream || m_frame.Width() <= 0) return;
    // The detector's verdict, not a guess at the width alone: rows of one byte per pixel are
    // most alike at half the width, which is no width the device has.
    CWireFormat format;
    format.m_nWidth = m_frame.Width();
    format.m_nHeight = m_frame.Height();
    m_pWatch->Look(format, true, raw, NowMs());
}

const QString& CLiveView::WidthNote() const {
    return m_pWatch->Note();
}

void CLiveView::OpenDetect() {
    if (m_pDetectDlg) {
        m_pDetectDlg->raise();
        m_pDetectDlg->activateWindow();
        return;
    }
    m_pDetectDlg = new CDetectDlg([this] { return m_pWatch->Snapshot(); },
                                  [this] { return m_pWatch->Bytes(); }, this);
    m_pDetectDlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_pDetectDlg, &CDetectDlg::Apply, this, [this](const QString& strLine) {
        m_ctrlWire->setText(strLine);
        ApplyWireLine();
    });
    m_pDetectDlg->show();
    m_pDetectDlg->Start();
}

// ---- The stream ----

void CLiveView::OnReceived(const QByteArray& input) {
    m_nLastByteMs = NowMs();
    // Bytes from a port opened since the last look: the stream starts from nothing.
    if (!m_bPortWasOpen) CheckPort();
    // Kept with their time and framed at the next tick: thousands of pieces a second cost one
    // pass each time instead of one call each. Bounded: a long wait frames them at once.
    const size_t nFrom = m_pending.size();
    PushPending(input);
    // The detector sees the pieces with the times the stream gets, whatever the line. Out of
    // memory it starts over: it only ever looks at the last megabytes.
    try {
        for (size_t i = nFrom; i < m_pending.size(); ++i)
            m_pWatch->Feed(m_pending[i].bytes, m_pending[i].nMs);
    } catch (const std::exception&) {
        m_pWatch->ClearBytes();
    }
    if (!m_pStream) {
        m_pending.clear();
        return;
    }
    ++m_nReceivedCount;
    m_nPendingBytes += input.size();
    // A device that waits for the poll is asked the moment its frame ended, not at the tick.
    const bool bPollsPerFrame = m_format.m_pollAt == EPollAt::Frame && !m_format.m_poll.isEmpty();
    if (bPollsPerFrame || m_nPendingBytes >= kMaxPendingBytes) FeedPending();
    if (bPollsPerFrame) PollIfFrameEnded();
    if (!m_timerTick.isActive()) m_timerTick.start(kTickMs);
}

void CLiveView::PushPending(const QByteArray& input) {
#ifndef PIXLANE_OWN_SERIAL_PORT
    // Linux: the port's thread stamped each piece as it came off the line, so a window thread
    // that was busy neither makes a pause the line never had nor hides one it had.
    const std::vector<CArrival>& arrivals = m_dlg.m_ctrlComm.InputArrivals();
    if (!arrivals.empty() && arrivals.back().nEnd == input.size()) {
        const int64_t nBase = m_clock.msecsSinceReference();
        qsizetype nFrom = 0;
        for (const CArrival& arrival : arrivals) {
            if (arrival.nEnd <= nFrom) continue;
            const int64_t nMs = std::min(arrival.nMs - nBase, m_nLastByteMs);
            m_pending.push_back({input.mid(nFrom, arrival.nEnd - nFrom), nMs, true});
            nFrom = arrival.nEnd;
        }
        return;
    }
#endif
    m_pending.push_back({input, m_nLastByteMs, false});
}

void CLiveView::FeedPending() {
    // Nothing may leave a signal of the receive path: a failure here is the view's own.
    try {
        for (const CPending& pending : m_pending)
            m_pStream->Feed(pending.bytes, pending.nMs, pending.bArrived);
    } catch (const std::exception&) {
        SetMessage(QStringLiteral("内存不足, 实时预览丢弃了收到的 %1 字节。")
                       .arg(GroupedNumber(m_nPendingBytes)),
                   true);
    }
    m_pending.clear();
    m_nPendingBytes = 0;
}

void CLiveView::CheckPort() {
    CMSComm& comm = m_dlg.m_ctrlComm;
    const bool bOpen = comm.GetPortOpen();
    if (bOpen == m_bPortWasOpen) return;
    m_bPortWasOpen = bOpen;
    if (!bOpen) {
        // What came before the close is framed; a frame the port closed in is not finished by
        // the bytes of whatever is opened next.
        if (m_pStream) {
            FeedPending();
            m_pStream->Cut();
        }
        if (comm.GetCommEvent() == comEventPortLost) {
            QString strError;
            m_strLostDevice = comm.GetCommDevice().isEmpty()
                                  ? PortDeviceName(comm.GetCommPort(), &strError)
                                  : comm.GetCommDevice();
            const QString strReason = PortLossReason(comm.PortDevice(), comm.LastFault());
            m_strPortState =
                QStringLiteral("串口已断开: %1。设备回来后自动重新打开。").arg(strReason);
            SetMessage(m_strPortState, true);
            m_timerReconnect.start(kReconnectMs);
        } else {
            m_strPortState = QStringLiteral("串口已关闭。");
        }
    } else {
        m_timerReconnect.stop();
        m_strPortState.clear();
        m_pWatch->ClearBytes();
        ApplyModemLines();
        // A port opened (again): the device is asked from the start.
        if (m_format.m_pollAt != EPollAt::Timer) SendPoll();
    }
    if (m_pStream && m_pStream->Frames() == 0)
        m_pPicture->SetPlaceholder(bOpen ? QStringLiteral("等待第一帧 …") : m_strPortState);
    UpdateStatus();
}

void CLiveView::TryReconnect() {
    CMSComm& comm = m_dlg.m_ctrlComm;
    if (comm.GetPortOpen()) {
        m_timerReconnect.stop();
        return;
    }
    // A device path that is not back yet is not tried: each try would fail the same way.
    const bool bPath =
        !m_strLostDevice.isEmpty() && !m_strLostDevice.startsWith(QStringLiteral("COM"));
    if (bPath && !PortDeviceBack(m_strLostDevice)) return;
    try {
        // As 打开 does, with the port number and settings it had.
        comm.SetPortOpen(true);
        comm.SetInputMode(1);
        comm.SetRThreshold(1);
        comm.SetInputLen(0);
        comm.GetInput();
    } catch (const CCommException& e) {
        if (comm.GetPortOpen()) comm.SetPortOpen(false);
        SetMessage(QStringLiteral("%1 (设备回来后重试)").arg(e.Description()), true);
        return;
    }
    if (auto* pOpen = qobject_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_OPEN)))
        pOpen->setText(QStringLiteral("关闭"));
    m_timerReconnect.stop();
    CheckPort();
    SetMessage(QStringLiteral("设备已回来, 串口已重新打开。"));
}

std::unique_ptr<CLiveStream> CLiveView::MakeStream(const CWireFormat& format) {
    const int32_t nGap = DefaultGapMs(
        ParseSerialSettings(m_dlg.m_ctrlComm.GetSettings(), nullptr).value_or(CSerialSettings()));
    auto pStream = std::make_unique<CLiveStream>(format, nGap);
    pStream->SetNudge(m_nSlip, m_bSwap);
    CLiveStream* pRaw = pStream.get();
    pStream->m_pfnFrame = [this, pRaw](const CLiveStreamFrame& frame) {
        if (!m_bRecording) return;
        cv::Mat image = frame.image;
        QString strError;
        // Raw frames are decoded when shown; the recording needs each one.
        if (image.empty()) pRaw->Decode(frame.bytes, image, &strError);
        m_recorder.Add(frame.bytes, image, frame.time, pRaw->FramesPerSecond(NowMs()));
    };
    return pStream;
}

void CLiveView::PollIfFrameEnded() {
    // Each frame and each bad one asks for the next; frames seen together ask once.
    const int64_t nBad = m_pStream->Stats().BadFrames();
    if (m_pStream->Frames() == m_nPolledFrames && nBad == m_nBadSeen) return;
    m_nPolledFrames = m_pStream->Frames();
    m_nBadSeen = nBad;
    OnFrame();
}

void CLiveView::OnFrame() {
    if (m_format.m_pollAt == EPollAt::Frame) SendPoll();
}

void CLiveView::Tick() {
    const CCpuSpan span(m_dCpuSeconds);
    CheckPort();
    if (m_bHistogramStale) RefreshSideViews(false);
    const bool bOpen = m_bPortWasOpen;
    const int64_t nNow = NowMs();
    if (bOpen && m_format.m_pollAt == EPollAt::Frame && nNow - m_nLastPollMs >= kRepollMs &&
        nNow - std::max(m_nLastByteMs, m_nLastPollMs) >= kRepollMs)
        SendPoll();
    if (m_bRecording) {
        const CLiveRecorder::CStatus status = m_recorder.Status();
        const bool bSession = m_pSession->SessionOnly();
        if (!(bSession ? m_pSession->IsRunning() : status.bRunning)) {
            StopRecording(bSession ? m_pSession->StopReason() : status.strStop);
            m_bStoppedByItself = true;
        }
    }
    if (!m_pStream) {
        UpdateStatus();
        return;
    }
    try {
        FeedPending();
        // The line is quiet only when two ticks in a row saw nothing: a window that was busy may
        // run its tick before it reads what the system holds.
        m_nQuietTicks = m_nReceivedCount == m_nTickCount ? m_nQuietTicks + 1 : 0;
        m_nTickCount = m_nReceivedCount;
        if (m_nQuietTicks >= 2 && m_dlg.m_ctrlComm.BufferedInput() == 0) m_pStream->Idle(NowMs());
        ShowStream();
        m_pWatch->Tick(m_format, m_pStream->Frames(), m_pStream->Stats().BadFrames(), nNow);
    } catch (const std::exception&) {
        SetMessage(QStringLiteral("内存不足, 无法显示这一帧。"), true);
    }
}

void CLiveView::ShowStream() {
    CLiveStream& stream = *m_pStream;
    const bool bNewFrame = stream.Frames() != m_nShownStream;
    PollIfFrameEnded();
    if (bNewFrame) {
        m_nShownStream = stream.Frames();
        m_pPicture->SetMain(AsImage(stream.Newest().image), -1, true);
        m_pPicture->SetPlaceholder(QString());
    }
    const QStringList text = stream.TakeText();
    for (const QString& strLine : text)
        m_ctrlText->appendPlainText(CLiveSessionLog::Stamp() + strLine);
    // The frame forming, raw formats only: its bytes so far over a dark picture. Only on a line
    // slow enough to watch a frame grow; at camera rates it would be gone in a blink.
    const int64_t nSince = stream.SinceFrameMs(NowMs());
    const bool bSlow = nSince < 0 || nSince >= kFormingAfterMs;
    const QByteArray forming = bSlow ? stream.Forming() : QByteArray();
    const int nPixel = PixelFormatBytes(m_format.m_pixel);
    if (!forming.isEmpty() && nPixel > 0) {
        QByteArray padded = forming;
        padded.append(
            QByteArray(static_cast<qsizetype>(m_format.FrameBytes()) - forming.size(), '\0'));
        QString strError;
        if (stream.Decode(padded, m_forming, &strError)) {
            const int64_t nIn = forming.size() / nPixel;
            const int nW = m_forming.cols;
            const int nRow = static_cast<int>(nIn / nW);
            const cv::Scalar dark =
                m_forming.channels() == 1 ? cv::Scalar(40) : cv::Scalar(48, 32, 32);
            if (nRow < m_forming.rows) {
                m_forming.row(nRow).colRange(static_cast<int>(nIn % nW), nW).setTo(dark);
                m_forming.rowRange(nRow + 1, m_forming.rows).setTo(dark);
            }
            // Before the first whole frame it takes the picture's place, after it the side's.
            if (stream.Frames() == 0) {
                m_pPicture->SetMain(AsImage(m_forming), nIn, false);
                m_pPicture->SetPlaceholder(QString());
            } else {
                m_pPicture->SetSide(
                    0, AsImage(m_forming),
                    QStringLiteral("正在接收: %1 / %2 字节")
                        .arg(GroupedNumber(forming.size()), GroupedNumber(m_format.FrameBytes())),
                    nIn);
            }
        }
    } else if (!m_forming.empty() && forming.isEmpty()) {
        m_forming.release();
        if (stream.Frames() == 0) {
            m_pPicture->SetMain(QImage(), -1, true);
            m_pPicture->SetPlaceholder(QStringLiteral("等待第一帧 …"));
        }
        m_pPicture->SetSide(0, QImage(), QString());
    }
    if (bNewFrame) {
        OnHover(m_ptHover);
        RefreshSideViews(false);
    }
    UpdateStatus();
}

// ---- Status ----

QString CLiveView::StatusText() const {
    return m_strHover.isEmpty() ? CountsText() : m_strHover;
}

QString CLiveView::CountsText() const {
    if (m_pStream) {
        const CWireStats& stats = m_pStream->Stats();
        const int64_t nNow = NowMs();
        const double dFps = m_pStream->FramesPerSecond(nNow);
        // Slow boards read better as the time between frames than as 0.2 帧/秒.
        const QString strRate = dFps > 0 && dFps < 1
                                    ? QStringLiteral("每 %1 秒一帧").arg(1 / dFps, 0, 'f', 1)
                                    : QStringLiteral("%1 帧/秒").arg(dFps, 0, 'f', 1);
        QString strText = QStringLiteral("%1 帧, %2, 跳过 %3 字节, 坏帧 %4")
                              .arg(GroupedNumber(m_pStream->Frames()), strRate)
                              .arg(GroupedNumber(stats.m_nSkipped))
                              .arg(GroupedNumber(stats.BadFrames()));
        if (m_nPollsSent > 0)
            strText += QStringLiteral(", 请求 %1 次 / 回应 %2")
                           .arg(GroupedNumber(m_nPollsSent))
                           .arg(GroupedNumber(m_pStream->Frames() + stats.BadFrames()));
        const QString strBad = WireBadSummary(stats);
        if (!strBad.isEmpty()) strText += QStringLiteral(" (%1)").arg(strBad);
        if (m_pStream->Frames() > 0)
            strText += QStringLiteral(", 最后一帧 %1")
                           .arg(m_pStream->Newest().time.toString(QStringLiteral("HH:mm:ss.zzz")));
        if (m_pStream->PendingBytes() > 0)
            strText +=
                QStringLiteral(", 正在接收 %1 字节").arg(GroupedNumber(m_pStream->PendingBytes()));
        return strText;
    }
    if (!m_frame.Fault().isEmpty()) return m_frame.Fault();
    if (m_frame.Image().empty()) return QStringLiteral("宽和高无效, 无法显示。");
    const int64_t nPixels = int64_t{m_frame.Width()} * m_frame.Height();
    const int64_t nIn = m_frame.Pixels();
    if (nIn >= nPixels)
        return QStringLiteral("一帧已收齐 (%1 × %2)。").arg(m_frame.Width()).arg(m_frame.Height());
    return QStringLiteral("已到第 %1 行第 %2 列 (%3 / %4 像素)。")
        .arg(nIn / m_frame.Width())
        .arg(nIn % m_frame.Width())
        .arg(GroupedNumber(nIn), GroupedNumber(nPixels));
}

double CLiveView::CpuSeconds() const {
    return m_dCpuSeconds + m_pPicture->CpuSeconds();
}

QString CLiveView::LineError() const {
    return m_ctrlLineError->isHidden() ? QString() : m_ctrlLineError->text();
}

QString CLiveView::StatusLine() const {
    return m_ctrlStatus->toolTip();
}

QString CLiveView::MessageText() const {
    return m_strMessage;
}

void CLiveView::UpdateStatus() {
    // The pixel under the pointer goes before the counts, not over them.
    QString strText =
        m_strHover.isEmpty() ? CountsText() : m_strHover + QStringLiteral("    ") + CountsText();
    if (m_pPictures->currentWidget() == m_pZoom && m_strHover.isEmpty())
        strText = QStringLiteral("%1×  ").arg(m_pZoom->Scale()) + strText;
    if (!m_strPortState.isEmpty() && m_strHover.isEmpty())
        strText = m_strPortState + QStringLiteral("  ") + strText;
    if (m_nSlip > 0 || m_bSwap)
        strText += QStringLiteral("  [错 %1 字节%2]")
                       .arg(m_nSlip)
                       .arg(m_bSwap ? QStringLiteral(", 字节序交换") : QString());
    if (!m_pWatch->Note().isEmpty()) strText += QStringLiteral("\n") + m_pWatch->Note();
    // The main window's buffer fills on its own while the view reads the line: said here, not
    // in a box that interrupts.
    const int64_t nDropped =
        m_pStream && m_dlg.FrameMeter() ? m_dlg.FrameMeter()->DroppedBytes() : 0;
    if (nDropped > 0)
        strText += QStringLiteral(
                       "\n主窗口的接收缓冲区已满 (%1 字节), 其后 %2 字节未存入; 保存 "
                       "只存缓冲区开头的数据。")
                       .arg(GroupedNumber(m_dlg.m_nReceiveLimit), GroupedNumber(nDropped));
    m_ctrlStatus->SetText(strText);
    if (m_bRecording) {
        const CLiveRecorder::CStatus status = m_recorder.Status();
        QString strRecord =
            QStringLiteral("正在录制: %1 帧, %2 字节 → %3")
                .arg(GroupedNumber(status.nFrames), GroupedNumber(status.nBytes),
                     QDir::toNativeSeparators(status.strLastFile.isEmpty()
                                                  ? QString()
                                                  : QFileInfo(status.strLastFile).fileName()));
        if (!status.strVideo.isEmpty())
            strRecord += QStringLiteral(", %1").arg(QFileInfo(status.strVideo).fileName());
        if (status.nDropped > 0)
            strRecord += QStringLiteral(", %1 帧未能写入").arg(GroupedNumber(status.nDropped));
        SetMessage(strRecord);
    }
}

void CLiveView::SetMessage(const QString& strText, bool bError) {
    m_strMessage = strText;
    m_ctrlMessage->SetText(strText, bError ? QColor(192, 32, 16) : QColor());
}

void CLiveView::SayRefused(const QString& strShort, const QString& strWhole) {
    SetMessage(strShort, true);
    m_ctrlLineError->setText(strWhole);
    m_ctrlLineError->show();
}

void CLiveView::OnHover(QPoint ptPixel) {
    m_ptHover = ptPixel;
    const QString strHover = HoverText(ptPixel);
    if (strHover == m_strHover) return;
    m_strHover = strHover;
    UpdateStatus();
}

QString CLiveView::HoverText(QPoint ptPixel) const {
    if (ptPixel.x() < 0) return {};
    const int nX = ptPixel.x();
    const int nY = ptPixel.y();
    if (!m_pStream) {
        if (!m_pRaw || m_frame.Image().empty()) return {};
        const int nSlip = static_cast<int>(std::min<qsizetype>(m_nSlip, m_pRaw->size()));
        const QByteArray raw =
            QByteArray::fromRawData(m_pRaw->constData() + nSlip, m_pRaw->size() - nSlip);
        QByteArray pixel = raw.mid(2 * (int64_t{nY} * m_frame.Width() + nX), 2);
        if (!m_bSwap || pixel.size() < 2) return PixelText(raw, m_frame.Width(), nX, nY);
        // The bytes as the picture reads them, low byte first: one pixel at (0, 0).
        std::swap(pixel.data()[0], pixel.data()[1]);
        const QString strOrigin = QStringLiteral("x 0, y 0");
        return PixelText(pixel, 1, 0, 0)
            .replace(0, strOrigin.size(), QStringLiteral("x %1, y %2").arg(nX).arg(nY));
    }
    const CLiveStreamFrame& frame = m_pStream->Newest();
    if (frame.image.empty() || nX >= frame.image.cols || nY >= frame.image.rows) return {};
    QString strText = QStringLiteral("x %1, y %2: ").arg(nX).arg(nY);
    const int nPixel = PixelFormatBytes(m_format.m_pixel);
    if (nPixel > 0) {
        const int64_t nAt = (int64_t{nY} * frame.image.cols + nX) * nPixel + m_nSlip;
        strText += QStringLiteral("字节 %1 → ")
                       .arg(Hex(frame.bytes.mid(static_cast<qsizetype>(nAt), nPixel)));
    }
    if (frame.image.channels() == 1)
        return strText + QStringLiteral("灰度 %1").arg(frame.image.at<uint8_t>(nY, nX));
    const cv::Vec3b bgr = frame.image.at<cv::Vec3b>(nY, nX);
    return strText + QStringLiteral("R %1, G %2, B %3").arg(bgr[2]).arg(bgr[1]).arg(bgr[0]);
}

// ---- Nudges, snapshot, recording ----

void CLiveView::OnSwap(bool bChecked) {
    const std::optional<EPixelFormat> swapped = SwappedPixel(m_format.m_pixel);
    if (!m_pStream || !swapped) {
        Nudge(0, bChecked);
        return;
    }
    // The stream's line says it: the line copied elsewhere (pixlane-cli) decodes the same.
    m_ctrlSwap->setChecked(false);
    CWireFormat format = m_format;
    format.m_pixel = *swapped;
    NudgeLine(format, 0);
}

void CLiveView::OnSlip() {
    const bool bSkips =
        m_format.m_framing == EFraming::Marker || m_format.m_framing == EFraming::Length;
    if (!m_pStream || !bSkips || m_format.m_pixel == EPixelFormat::Jpeg) {
        Nudge(1, m_bSwap);
        return;
    }
    // One byte later each time, back to where the line began after a whole pixel.
    const int nPixel = std::max(2, PixelFormatBytes(m_format.m_pixel));
    CWireFormat format = m_format;
    int nStep = 1;
    if (++m_nLineSlip >= nPixel) {
        nStep = 1 - nPixel;
        m_nLineSlip = 0;
    }
    format.m_nSkip = std::max(0, format.m_nSkip + nStep);
    NudgeLine(format, nStep);
}

void CLiveView::NudgeLine(const CWireFormat& format, int nShift) {
    // The stream goes on with the new line; the frame shown is read again its way at once.
    m_format = format;
    const QString strLine = WireLine(format);
    m_ctrlWire->setText(strLine);
    Settings().setValue(QString::fromLatin1(kKeyLine), strLine);
    m_pStream->SetLine(format, nShift);
    if (m_pStream->Frames() > 0) {
        m_pPicture->SetMain(AsImage(m_pStream->Newest().image), -1, true);
        OnHover(m_ptHover);
    }
    FillPresetMenus();
    SetMessage(QStringLiteral("线路: %1").arg(strLine));
    RefreshSideViews(true);
    UpdateStatus();
}

void CLiveView::Nudge(int nSlipStep, bool bSwap) {
    const int nPixel = std::max(2, PixelFormatBytes(m_format.m_pixel));
    m_nSlip = (m_nSlip + nSlipStep) % nPixel;
    m_bSwap = bSwap;
    // The frame shown is read again; that is no new frame to record or to ask after.
    if (m_pStream) {
        m_pStream->SetNudge(m_nSlip, m_bSwap);
        if (m_pStream->Frames() > 0)
            m_pPicture->SetMain(AsImage(m_pStream->Newest().image), -1, true);
        OnHover(m_ptHover);
    } else {
        const bool bWasWhole = m_nRecordedGeneration == m_frame.Generation();
        m_frame = CLiveFrame();
        m_nShownGeneration = -1;
        m_nRecordedGeneration = -1;
        m_bNudging = true;
        RefreshFollow(true);
        m_bNudging = false;
        if (bWasWhole) m_nRecordedGeneration = m_frame.Generation();
    }
    UpdateStatus();
}

cv::Mat CLiveView::ShownFrame() const {
    if (m_pStream) return m_pStream->Newest().image;
    const cv::Mat& main = m_bSwap ? m_frame.LowFirst() : m_frame.Image();
    if (main.empty()) return {};
    cv::Mat bgr;
    cv::cvtColor(main, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

void CLiveView::Snapshot() {
    const cv::Mat image = ShownFrame();
    if (image.empty()) {
        SetMessage(QStringLiteral("没有可保存的帧。"), true);
        return;
    }
    const QString strPath = NewFramePath(QDir::currentPath(), ".png");
    QString strError;
    if (!WriteFrameImage(image, strPath, ".png", &strError)) {
        SetMessage(QStringLiteral("快照未能保存到 %1: %2")
                       .arg(QDir::toNativeSeparators(strPath), strError),
                   true);
        return;
    }
    SetMessage(QStringLiteral("快照已保存: %1").arg(QDir::toNativeSeparators(strPath)));
}

void CLiveView::ToggleRecording() {
    if (m_bRecording) {
        StopRecording(QString());
        return;
    }
    // A folder of its own for each recording, named by its start, where the snapshots go
    // unless another place was chosen.
    const QString strDir = m_pfnChooseFolder ? m_pfnChooseFolder(this)
                                             : QDir(RecordBase())
                                                   .filePath(QDateTime::currentDateTime().toString(
                                                       QStringLiteral("'录制-'yyyyMMdd-HHmmss")));
    if (strDir.isEmpty() || !QDir().mkpath(strDir)) {
        m_ctrlRecord->setChecked(false);
        if (!strDir.isEmpty())
            SetMessage(
                QStringLiteral("无法创建录制文件夹 %1。").arg(QDir::toNativeSeparators(strDir)),
                true);
        return;
    }
    m_strRecordDir = strDir;
    m_bStoppedByItself = false;
    m_ctrlOpenFolder->hide();
    const bool bRaw = m_ctrlRecordForm->currentIndex() == 1;
    const QString strExtension =
        m_format.m_pixel == EPixelFormat::Jpeg ? QStringLiteral(".jpg") : QStringLiteral(".raw");
    if (!m_pSession->SessionOnly())
        m_recorder.Start(strDir, bRaw ? CLiveRecorder::EForm::Raw : CLiveRecorder::EForm::Png,
                         strExtension, m_ctrlVideo->isChecked());
    m_bRecording = true;
    m_ctrlRecord->setChecked(true);
    m_ctrlRecord->setText(QStringLiteral("停止录制"));
    m_ctrlRecordForm->setEnabled(false);
    m_ctrlVideo->setEnabled(false);
    if (!m_timerTick.isActive()) m_timerTick.start(kTickMs);
    UpdateStatus();
    if (const QString strNote = m_pSession->Start(strDir); !strNote.isEmpty()) SetMessage(strNote);
}

QString CLiveView::RecordBase() const {
    const QString strBase = Settings().value(QString::fromLatin1(kKeyRecordDir)).toString();
    return strBase.isEmpty() ? QDir::currentPath() : strBase;
}

void CLiveView::ChooseRecordBase() {
    // A typed path rather than Qt's own folder dialog, which speaks English here and refuses a
    // folder that does not exist yet.
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("录制文件夹"));
    dialog.setLabelText(
        QStringLiteral("每次录制在这个文件夹中新建一个以开始时间命名的文件夹 "
                       "(不存在则创建):"));
    dialog.setTextValue(QDir::toNativeSeparators(RecordBase()));
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    dialog.resize(520, dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted) return;
    const QString strBase = QDir::fromNativeSeparators(dialog.textValue().trimmed());
    if (strBase.isEmpty()) {
        Settings().remove(QString::fromLatin1(kKeyRecordDir));
    } else {
        if (!QDir().mkpath(strBase)) {
            SetMessage(QStringLiteral("无法创建文件夹 %1。").arg(QDir::toNativeSeparators(strBase)),
                       true);
            return;
        }
        Settings().setValue(QString::fromLatin1(kKeyRecordDir), QDir(strBase).absolutePath());
    }
    SetMessage(QStringLiteral("录制到: %1").arg(QDir::toNativeSeparators(RecordBase())));
}

void CLiveView::StopRecording(const QString& strWhy) {
    m_recorder.Stop();
    m_bRecording = false;
    m_ctrlRecord->setChecked(false);
    m_ctrlRecord->setText(QStringLiteral("录制"));
    m_ctrlRecordForm->setEnabled(true);
    m_ctrlVideo->setEnabled(true);
    const CLiveRecorder::CStatus status = m_recorder.Status();
    QString strText = QStringLiteral("录制结束: %1 帧, %2 字节")
                          .arg(GroupedNumber(status.nFrames), GroupedNumber(status.nBytes));
    strText += m_pSession->Stop();
    if (!status.strVideo.isEmpty())
        strText += QStringLiteral(", 视频 %1 (%2 帧)")
                       .arg(QDir::toNativeSeparators(status.strVideo))
                       .arg(GroupedNumber(status.nVideoFrames));
    if (status.nDropped > 0)
        strText += QStringLiteral(", %1 帧未能写入").arg(GroupedNumber(status.nDropped));
    strText += QStringLiteral(", 在 %1").arg(QDir::toNativeSeparators(m_strRecordDir));
    m_ctrlOpenFolder->show();
    const QString strReason = !strWhy.isEmpty() ? strWhy : status.strStop;
    SetMessage(strReason.isEmpty()
                   ? strText + QStringLiteral("。")
                   : strReason + QStringLiteral(" ") + strText + QStringLiteral("。"),
               !strReason.isEmpty());
}
