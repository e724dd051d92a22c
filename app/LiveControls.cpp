// The live view's controls: built and laid out, the preset menus, and the zoomed picture and the
// histogram beside the frame shown.
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/LiveConsole.h"
#include "app/LiveDetect.h"
#include "app/LiveHistogram.h"
#include "app/LiveModemLines.h"
#include "app/LivePicture.h"
#include "app/LiveStream.h"
#include "app/LiveView.h"
#include "app/LiveViewShared.h"
#include "app/LiveZoom.h"
#include "app/MainDlg.h"
#include "frames/FrameProgress.h"
#include "frames/WirePixels.h"

using LiveViewShared::AsImage;
using LiveViewShared::kKeyVideo;
using LiveViewShared::Settings;

namespace {

// The histogram is computed again at most this often.
constexpr int64_t kHistogramMs = 200;

// Shown in the menu in this order; FillPresetMenus works out the bytes beside each size.
const QSize kSizePresets[] = {{160, 120}, {176, 144}, {320, 240}, {640, 480},
                              {96, 96},   {324, 244}, {32, 24}};

}  // namespace

// Makes and connects the widgets first, then lays them out in rows at the end. Some handlers use
// members that are created further down, such as m_pConsoleRow; that works because they read the
// member when the signal comes, not when they are connected. Keep it so: nothing here may set off
// such a handler before its widgets exist.
void CLiveView::CreateControls() {
    m_ctrlWire = new QLineEdit(this);
    m_ctrlWire->setObjectName(QStringLiteral("WireLine"));
    m_ctrlWire->setPlaceholderText(QStringLiteral("空: 按 保存 的方式解码主窗口收到的数据"));
    m_ctrlWire->setToolTip(WireGrammarText());
    m_ctrlWire->setClearButtonEnabled(true);
    // The line takes effect on Return, not while it is being typed, so a half-written line is
    // never applied from here.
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
    // The preset menu depends on this call, as only the size menu is filled again when it opens.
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
    // From one millisecond to one hour; starting at 1 keeps a zero interval from being entered.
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
    // These signals, and clicked on the two boxes below, come from the user's input and not from
    // setText, setCurrentIndex, setValue or setCheckState. Code can therefore set the controls
    // from a line without ControlsToLine being called in return.
    connect(m_ctrlPoll, &QLineEdit::editingFinished, this, &CLiveView::ControlsToLine);
    connect(m_ctrlPollAt, QOverload<int>::of(&QComboBox::activated), this,
            &CLiveView::ControlsToLine);
    connect(m_ctrlPollMs, &QSpinBox::editingFinished, this, &CLiveView::ControlsToLine);
    for (QCheckBox* pBox : {m_ctrlDtr, m_ctrlRts}) {
        // Qt steps a tristate box from unchecked to partly checked to checked and round again. A
        // click on an unchecked box thus arrives here as partly checked and is moved on to
        // checked; the other two steps already end at checked or unchecked. setCheckState does not
        // emit clicked, so this does not run again.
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
    // ToggleRecording is reached from here and from Ctrl+R. A click has already flipped the
    // button's checked state by then, while the key has not, so that state alone does not say
    // whether to start or stop.
    connect(m_ctrlRecord, &QPushButton::clicked, this, &CLiveView::ToggleRecording);
    m_ctrlRecordForm = new QComboBox(this);
    m_ctrlRecordForm->addItems({QStringLiteral("PNG"), QStringLiteral("原始字节")});
    m_ctrlRecordForm->setToolTip(QStringLiteral("原始字节: 帧的字节原样 (JPEG 即 JPEG 文件)"));
    m_ctrlVideo = new QCheckBox(QStringLiteral("AVI"), this);
    m_ctrlVideo->setToolTip(
        QStringLiteral("另外写一个 Motion-JPEG AVI, 按帧到达的时间播放 (慢的帧重复到下一帧到达)"));
    // Set before toggled is connected, so that loading the stored choice does not write it back.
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
    // The folder is read when the button is clicked, so it is the one m_strRecordDir names at that
    // moment.
    connect(m_ctrlOpenFolder, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_strRecordDir)); });
    // Needs m_ctrlRecordForm, so it has to come after that box is made.
    m_pSession = new CLiveSessionLog(m_dlg.m_ctrlComm, m_ctrlRecordForm, this,
                                     [this](const QString& strWhy) { SetMessage(strWhy, true); });

    auto* pSnap = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
    connect(pSnap, &QShortcut::activated, this, &CLiveView::Snapshot);
    auto* pRecord = new QShortcut(QKeySequence(QStringLiteral("Ctrl+R")), this);
    connect(pRecord, &QShortcut::activated, this, [this] {
        // The key pressed to stop a recording that already stopped on its own starts nothing.
        if (!m_bRecording && m_bStoppedByItself) {
            // Clearing the flag lets the next Ctrl+R through: the first press only adds the hint
            // to the message, the second starts a recording. The button skips this check and goes
            // straight to ToggleRecording.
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
    // A stacked widget shows the first page added to it, so the plain picture is up at the start,
    // in step with the unchecked zoom action.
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
    // The caption names Ctrl++, but the action has no shortcut of its own: that key is bound
    // through AddKey below, where it also doubles the scale instead of switching the view off
    // again.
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
    // Added to the view as well as to the menu, so that the key belongs to this window and does
    // not depend on the menu being open.
    addAction(m_ctrlHistogram);
    connect(m_ctrlHistogram, &QAction::toggled, this, [this](bool bOn) {
        m_pHistogram->setVisible(bOn);
        // Forced, so the histogram fills at once instead of waiting out kHistogramMs. When it is
        // switched off this call does nothing unless the zoomed picture is showing.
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
    // The factors are multiplied into the scale, except 0, which ZoomKey takes as the command for
    // 1:1. Ctrl+= is bound too because on many keyboards + is Shift and =, and the user may leave
    // Shift out.
    AddKey(QKeySequence::ZoomIn, [this] { ZoomKey(2); });
    AddKey(QKeySequence(QStringLiteral("Ctrl+=")), [this] { ZoomKey(2); });
    AddKey(QKeySequence::ZoomOut, [this] { ZoomKey(0.5); });
    AddKey(QKeySequence(QStringLiteral("Ctrl+0")), [this] { ZoomKey(0); });
    m_ctrlPollOnce = new QPushButton(QStringLiteral("请求一次"), this);
    m_ctrlPollOnce->setToolTip(QStringLiteral("现在把请求字节发给设备一次"));
    connect(m_ctrlPollOnce, &QPushButton::clicked, this, [this] {
        // A line without a request is reported first, even when the port is closed as well, since
        // opening the port alone would not help.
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
        // CLiveConsole passes an empty string after a send that worked; it is ignored here, so the
        // message line keeps what it says.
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
        // The offer is asked for at the click, not taken from the link, and may be empty by then.
        // m_pWatch is not made in this function, so it must exist before a link can be shown.
        const QString strLine = m_pWatch->Offer();
        if (strLine.isEmpty()) return;
        // setText does not emit returnPressed, so the line has to be applied explicitly
        // afterwards.
        m_ctrlWire->setText(strLine);
        ApplyWireLine();
    });
    m_ctrlText = new QPlainTextEdit(this);
    m_ctrlText->setReadOnly(true);
    // The oldest lines are dropped beyond this count, which keeps a long run from filling the
    // memory.
    m_ctrlText->setMaximumBlockCount(CLiveStream::kMaxTextLines);
    m_ctrlText->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Between two and four lines high, plus 8 pixels: with a line spacing of 15 that is 38 to 68.
    m_ctrlText->setMinimumHeight(2 * fontMetrics().lineSpacing() + 8);
    m_ctrlText->setMaximumHeight(4 * fontMetrics().lineSpacing() + 8);
    m_ctrlText->setPlaceholderText(QStringLiteral("帧之间的文本行"));
    // Tab passes over the text; a click still gives it the focus for selecting and copying.
    m_ctrlText->setFocusPolicy(Qt::ClickFocus);
    m_ctrlStatus = new CTextLine(2, this);
    m_ctrlMessage = new CTextLine(1, this);

    // The row layouts have no parent yet: pMain takes ownership of each when it is added below.
    // The order of the calls on pMain is the order of the rows from top to bottom.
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
    // Hidden widgets take no room in a layout, so this label, the histogram, the offer and the
    // console row cost no height until they are shown.
    pMain->addWidget(m_ctrlLineError);
    pMain->addLayout(pPc);
    pMain->addLayout(pLines);
    // The only row with a stretch factor: extra window height goes to the picture.
    pMain->addWidget(m_pPictures, 1);
    pMain->addWidget(m_pHistogram);
    pMain->addWidget(m_ctrlText);
    // The console and 请求一次 share one parent so that a single setVisible shows or hides both;
    // adding them to the row's layout moves them from the view into it.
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

// Runs once from CreateControls and again each time the size menu is about to open. The presets
// are built only while their menu is empty, but the sizes are rebuilt every time, because their
// byte counts depend on m_format.
void CLiveView::FillPresetMenus() {
    QMenu* pPresets = m_ctrlPresets->menu();
    if (pPresets->isEmpty()) {
        for (const CWirePreset& preset : WirePresets()) {
            const QString strLine = QString::fromUtf8(preset.m_pszLine);
            QAction* pAction = pPresets->addAction(
                QStringLiteral("%1    %2").arg(QString::fromUtf8(preset.m_pszName), strLine));
            pAction->setToolTip(QString::fromUtf8(preset.m_pszBoards));
            // The line is captured by value, so the action does not rely on the preset once the
            // loop is over.
            connect(pAction, &QAction::triggered, this, [this, strLine] {
                m_ctrlWire->setText(strLine);
                ApplyWireLine();
            });
        }
        pPresets->setToolTipsVisible(true);
    }
    // Sizes: the line's size words replaced, the bytes a frame takes in the line's format.
    QMenu* pSizes = m_ctrlSizes->menu();
    // Deletes the old actions together with their connections; without it each opening would
    // append the sizes once more.
    pSizes->clear();
    // 0 means no fixed size per pixel, and the byte count is then left out. With 2 bytes per
    // pixel, 320 × 240 shows 153600 bytes per frame.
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
            // Parses what the field holds at the click, which may differ from the applied m_format
            // that the menu's byte counts came from. An empty field starts from a stand-alone
            // default whose 1x1 is replaced just below, so choosing 160 × 120 there still gives a
            // complete line.
            std::optional<CWireFormat> format = ParseWireLine(m_ctrlWire->text().trimmed().isEmpty()
                                                                  ? QStringLiteral("bgr565be 1x1")
                                                                  : m_ctrlWire->text(),
                                                              &strError);
            // Returns before the field is written, so the user's text stays as typed for
            // correcting.
            if (!format) {
                SayRefused(QStringLiteral("线路无效: %1").arg(strError),
                           QStringLiteral("线路无效, 尺寸未改: %1").arg(strError));
                return;
            }
            format->m_nWidth = size.width();
            format->m_nHeight = size.height();
            // The whole line is written anew from the parsed format, not edited in place.
            m_ctrlWire->setText(WireLine(*format));
            ApplyWireLine();
        });
    }
}

// Called by the action's toggled signal and by ZoomKey. From ZoomKey, setChecked emits toggled and
// so runs this method once more inside itself; there the state no longer changes, no signal
// follows, and the nesting ends after that one level.
void CLiveView::ShowZoom(bool bOn) {
    m_ctrlZoom->setChecked(bOn);
    // The cast is needed because the two pointer types have no common type for the conditional
    // operator.
    m_pPictures->setCurrentWidget(bOn ? static_cast<QWidget*>(m_pZoom) : m_pPicture);
    // Has to follow the page change, as RefreshSideViews looks at the current page to decide
    // whether the zoomed picture needs a frame.
    RefreshSideViews(true);
    UpdateStatus();
}

void CLiveView::ZoomKey(double dFactor) {
    // Switching first gives the zoomed picture its frame before the scale changes. Any of the zoom
    // keys opens it, Ctrl+- and Ctrl+0 included.
    if (!m_ctrlZoom->isChecked()) ShowZoom(true);
    if (dFactor == 0)
        m_pZoom->SetScale(1);
    else
        m_pZoom->ZoomBy(dFactor);
}

// Hands the shown frame to whichever of the two side views is in use. The zoomed picture gets it
// on every call; the histogram only when kHistogramMs has passed since its last one, or when
// bForce is set.
void CLiveView::RefreshSideViews(bool bForce) {
    const bool bZoom = m_pPictures->currentWidget() == m_pZoom;
    // isVisible is also false while the whole window is hidden, so the checked action counts too.
    const bool bHistogram = m_pHistogram->isVisible() || m_ctrlHistogram->isChecked();
    if (!bZoom && !bHistogram) return;
    // The histogram of a fast stream need not follow every frame.
    const int64_t nNow = NowMs();
    // With the last histogram at 1000 ms, a call at 1150 marks it stale and leaves it, and one at
    // 1200 computes it.
    const bool bHistogramDue = bHistogram && (bForce || nNow - m_nHistogramMs >= kHistogramMs);
    // A frame skipped here is taken at a later tick, so the last one is always counted.
    m_bHistogramStale = bHistogram && !bHistogramDue;
    // Leaves before ShownFrame is called when neither view would use the frame.
    if (!bZoom && !bHistogramDue) return;
    m_sideFrame = ShownFrame();
    if (bZoom) m_pZoom->SetImage(AsImage(m_sideFrame));
    if (bHistogramDue) {
        // Moved on only when a histogram is really made, so frames for the zoomed picture alone do
        // not put it off; a forced one starts the interval again.
        m_nHistogramMs = nNow;
        m_pHistogram->SetImage(m_sideFrame);
    }
}
