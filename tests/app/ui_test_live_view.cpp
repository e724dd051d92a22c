// Where a frame stands: the fills of 保存 and 发送, their tooltips, and the live view, with
// frames through a real pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>
#include <functional>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "app/FrameMeter.h"
#include "app/LiveConsole.h"
#include "app/LiveHistogram.h"
#include "app/LiveStream.h"
#include "app/LiveView.h"
#include "app/LiveZoom.h"
#include "frames/FrameCodec.h"
#include "app/Preview.h"
#include "frames/WirePixels.h"
#include "serial/PortNaming.h"
#include "support/DlgFixture.h"
#include "support/FailAlloc.h"
#include "support/Pty.h"
#include "tools/devsim/DevSimCore.h"

namespace {

constexpr int kW = 160;
constexpr int kH = 120;
constexpr int kFrameBytes = kW * kH * 2;

// A picture whose every row differs, as device bytes (high byte first).
QByteArray GradientFrame(int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / nWidth),
                                                  static_cast<uchar>(y * 255 / nHeight), 200);
    return EncodeFrame565(image);
}

bool SameMat(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class LiveViewTest : public CDlgTest {
protected:
    void SetUp() override {
        // The line and the size the view remembers stay with this test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.filePath(QStringLiteral("config")));
        ShowAndOpen();
    }
    void TearDown() override { ClosePreview(); }

    CFrameMeter* Meter() { return m_dlg.FrameMeter(); }
    QPushButton* Button(int nID) { return static_cast<QPushButton*>(m_dlg.GetDlgItem(nID)); }

    // Sends bytes from the device and waits until the buffer holds nTotal.
    void Receive(const QByteArray& bytes, qsizetype nTotal) {
        m_pty.Write(bytes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() >= nTotal; }, 10000));
    }

    // The colour a button shows at a share of its width, a little below its top edge (clear of
    // the centred caption).
    static QColor Sample(const QImage& image, double dShare) {
        return image.pixelColor(static_cast<int>(dShare * image.width()), image.height() / 5);
    }
    QImage Grab(int nID) {
        // The repaint follows at the meter's pace.
        QTest::qWait(2 * CFrameMeter::kFrameMs);
        return Button(nID)->grab().toImage();
    }

    CLiveView* OpenByShortcut() {
        m_dlg.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
        Field()->setFocus();
        QTest::keyClick(Field(), Qt::Key_L, Qt::ControlModifier);
        return Meter()->LiveView();
    }

    CPty m_pty;
    CPortLink m_link{8, m_pty.SlavePath()};
};

TEST_F(LiveViewTest, SaveFillsWithTheShareOfTheFrameAndWarnsPastIt) {
    const QImage empty = Grab(IDC_SAVE);
    const QByteArray frame = GradientFrame(kW, kH);

    Receive(frame.left(kFrameBytes / 2), kFrameBytes / 2);
    const QImage half = Grab(IDC_SAVE);
    EXPECT_NE(Sample(half, 0.2), Sample(empty, 0.2)) << "the received half is not filled";
    EXPECT_EQ(Sample(half, 0.8), Sample(empty, 0.8)) << "the missing half is filled";
    EXPECT_EQ(Button(IDC_SAVE)->text(), QStringLiteral("保存"));

    Receive(frame.mid(kFrameBytes / 2), kFrameBytes);
    const QImage full = Grab(IDC_SAVE);
    EXPECT_EQ(Sample(full, 0.8), Sample(half, 0.2)) << "a whole frame does not fill the button";
    EXPECT_EQ(Sample(full, 0.2), Sample(half, 0.2)) << "a whole frame is no warning";

    // Two bytes past the frame: a warning tint, and the tooltip says what it means.
    Receive("\x12\x34", kFrameBytes + 2);
    const QImage over = Grab(IDC_SAVE);
    const QColor warn = Sample(over, 0.5);
    EXPECT_NE(warn, Sample(full, 0.5));
    EXPECT_GT(warn.red(), warn.blue()) << "the warning tint is not warm";
    const QString strTip = ShownTip(IDC_SAVE);
    EXPECT_TRUE(strTip.contains(
        QStringLiteral("已收到 38,402 字节 = 1 帧 + 2 字节 (每帧 160 × 120 × 2 = 38,400 字节)")))
        << strTip.toStdString();
    EXPECT_TRUE(strTip.contains(QStringLiteral("多于一帧"))) << strTip.toStdString();
    EXPECT_TRUE(strTip.contains(QStringLiteral("字节/秒"))) << strTip.toStdString();

    // 保存 empties the buffer: the fill goes.
    Press(IDC_SAVE);
    EXPECT_TRUE(g_strRawData.isEmpty());
    const QImage after = Grab(IDC_SAVE);
    EXPECT_EQ(Sample(after, 0.2), Sample(empty, 0.2));
    EXPECT_EQ(Sample(after, 0.8), Sample(empty, 0.8));
}

TEST_F(LiveViewTest, AnOddCountWarnsOnceTheLineIsQuiet) {
    Receive(QByteArray(1001, '\x10'), 1001);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->ReceiveProgress().Warns(); }, 5000));
    const QString strTip = ShownTip(IDC_SAVE);
    EXPECT_TRUE(strTip.contains(QStringLiteral("字节数为奇数"))) << strTip.toStdString();
    // The partner arrives: the warning goes.
    Receive(QByteArray(1, '\x10'), 1002);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Meter()->ReceiveProgress().Warns(); }, 5000));
}

TEST_F(LiveViewTest, SendFillsWhileTheFrameDrains) {
    ASSERT_NO_FATAL_FAILURE(PickToSend(m_dir.filePath(QStringLiteral("send.png")), 640, 480));
    const QImage idle = Grab(IDC_SEND);
    EXPECT_TRUE(ShownTip(IDC_SEND).isEmpty());

    Press(IDC_SEND);  // the device reads nothing yet, so most of the frame waits in the port
    ASSERT_GT(m_dlg.m_ctrlComm.PendingOutput(), 0);
    QByteArray got = m_pty.Read(100'000);
    ASSERT_GE(got.size(), 100'000);
    ASSERT_LT(got.size(), 307'200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->SendShare() >= 100'000 / 307'200.0; }, 5000));
    const double dShare = Meter()->SendShare();
    ASSERT_LT(dShare, 1.0);
    const QImage sending = Grab(IDC_SEND);
    EXPECT_NE(Sample(sending, dShare / 2), Sample(idle, dShare / 2));
    EXPECT_EQ(Sample(sending, (1 + dShare) / 2), Sample(idle, (1 + dShare) / 2));
    const QString strTip = ShownTip(IDC_SEND);
    EXPECT_TRUE(strTip.contains(QStringLiteral(" / 307,200 字节"))) << strTip.toStdString();
    EXPECT_TRUE(strTip.contains(QStringLiteral("按 115200,n,8,1 还需约"))) << strTip.toStdString();

    got += m_pty.Read(307'200 - got.size());
    ASSERT_EQ(got.size(), 307'200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->SendShare() == 0; }, 5000));
    const QImage done = Grab(IDC_SEND);
    EXPECT_EQ(Sample(done, 0.2), Sample(idle, 0.2));
    EXPECT_EQ(ShownTip(IDC_SEND), QStringLiteral("上一次发送的 307,200 字节已全部发出。"));
}

TEST_F(LiveViewTest, SizeFieldsTellWhatAFrameTakes) {
    SetField(IDC_SETTINGS, QStringLiteral("9600,e,8,1"));
    for (const int nID : {IDC_WIDTH, IDC_HEIGHT}) {
        const QString strTip = ShownTip(nID);
        EXPECT_TRUE(strTip.contains(QStringLiteral("接收 160 × 120 × 2 = 38,400 字节, 约 44 秒")))
            << strTip.toStdString();
        EXPECT_TRUE(strTip.contains(QStringLiteral("发送 160 × 120 = 19,200 字节, 约 22 秒")))
            << strTip.toStdString();
    }
    SetField(IDC_WIDTH, QStringLiteral("abc"));
    EXPECT_EQ(ShownTip(IDC_HEIGHT), QStringLiteral("宽和高须为整数。"));
}

TEST_F(LiveViewTest, LiveViewOpensFromTheShortcutAndTheMenu) {
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr) << "Ctrl+L opened nothing";
    EXPECT_TRUE(pView->isVisible());
    EXPECT_TRUE(pView->isWindow());
    EXPECT_EQ(pView->windowTitle(), QStringLiteral("实时预览"));
    pView->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->LiveView() == nullptr; }, 5000));

    std::unique_ptr<QMenu> pMenu(Field()->CreateContextMenu());
    QAction* pAction = nullptr;
    for (QAction* pEach : pMenu->actions())
        if (pEach->text() == QStringLiteral("实时预览")) pAction = pEach;
    ASSERT_NE(pAction, nullptr);
    pAction->trigger();
    ASSERT_NE(Meter()->LiveView(), nullptr);
    EXPECT_TRUE(Meter()->LiveView()->isVisible());
    // Asking again raises the same window rather than opening a second.
    CLiveView* pFirst = Meter()->LiveView();
    OpenByShortcut();
    EXPECT_EQ(Meter()->LiveView(), pFirst);
}

// Moves the pointer to pt (the view's coordinates) over whatever the view shows there.
void HoverAt(QWidget* pView, const QPointF& pt) {
    QWidget* pTarget = pView->childAt(pt.toPoint());
    ASSERT_NE(pTarget, nullptr);
    const QPointF ptLocal = pTarget->mapFrom(pView, pt.toPoint()) + (pt - pt.toPoint());
    QMouseEvent move(QEvent::MouseMove, ptLocal, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &move);
}

// The picture as drawn on screen: the main picture's pixel (x, y) taken at its centre.
QColor DrawnPixel(const QImage& shot, const QRectF& rcMain, int nWidth, int nHeight, int nX,
                  int nY) {
    const double dX = rcMain.left() + (nX + 0.5) * rcMain.width() / nWidth;
    const double dY = rcMain.top() + (nY + 0.5) * rcMain.height() / nHeight;
    return shot.pixelColor(static_cast<int>(dX), static_cast<int>(dY));
}

TEST_F(LiveViewTest, LiveViewDrawsTheRowsReceivedAndMarksTheEnd) {
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pView));
    const QByteArray frame = GradientFrame(kW, kH);
    // Half the frame and a third of a row: rows 0-59 whole, row 60 up to pixel 53.
    const int nBytes = kFrameBytes / 2 + 2 * 53;
    Receive(frame.left(nBytes), nBytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Pixels() == nBytes / 2; }, 5000));

    cv::Mat expected(kH, kW, CV_8UC3, CLiveFrame::kDark);
    DecodeFrame565(frame.left(nBytes), 0, expected);
    const QImage shot = pView->grab().toImage();
    const QRectF rcMain = pView->PictureRect();
    ASSERT_GE(rcMain.width(), kW) << "the picture is drawn smaller than the frame";
    for (const auto& [nX, nY] :
         {std::pair{0, 0}, {159, 0}, {80, 30}, {5, 59}, {52, 60}, {54, 60}, {80, 61}, {159, 119}}) {
        const cv::Vec3b bgr = expected.at<cv::Vec3b>(nY, nX);
        EXPECT_EQ(DrawnPixel(shot, rcMain, kW, kH, nX, nY), QColor(bgr[2], bgr[1], bgr[0]))
            << "pixel " << nX << ", " << nY;
    }
    // The marker runs along the top of the missing part of row 60.
    const int nMarkY = static_cast<int>(rcMain.top() + 60 * rcMain.height() / kH);
    const QColor mark =
        shot.pixelColor(static_cast<int>(rcMain.left() + 100 * rcMain.width() / kW), nMarkY);
    EXPECT_GT(mark.red(), 200) << "no end marker at row 60";

    // Hovering a pixel shows its bytes and colour.
    const QPointF ptPixel(rcMain.left() + 10.5 * rcMain.width() / kW,
                          rcMain.top() + 5.5 * rcMain.height() / kH);
    HoverAt(pView, ptPixel);
    const int nAt = 2 * (5 * kW + 10);
    const cv::Vec3b bgr = expected.at<cv::Vec3b>(5, 10);
    EXPECT_EQ(pView->StatusText(), QStringLiteral("x 10, y 5: 字节 %1 %2 → R %3, G %4, B %5")
                                       .arg(QByteArray(1, frame[nAt]).toHex().toUpper(),
                                            QByteArray(1, frame[nAt + 1]).toHex().toUpper())
                                       .arg(bgr[2])
                                       .arg(bgr[1])
                                       .arg(bgr[0]));
}

TEST_F(LiveViewTest, LiveViewFollowsSaveAndTheSizeFields) {
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    const QByteArray frame = GradientFrame(kW, kH);
    Receive(frame, kFrameBytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Pixels() == kW * kH; }, 5000));

    SetField(IDC_WIDTH, QStringLiteral("80"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Width() == 80; }, 5000));
    EXPECT_EQ(pView->Frame().Pixels(), 80 * kH);

    // While the preview waits, the view has already started over: the buffer is empty.
    m_watcher.m_bAnswerPreview = false;
    bool bEmptyDuringPreview = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        QWidget* pPreview = FindPreviewWindow();
        if (!pPreview) return;
        if (pView->Frame().Pixels() == 0) {
            bEmptyDuringPreview = true;
            QTest::keyClick(pPreview, Qt::Key_Space);
        }
    });
    probe.start(20);
    Press(IDC_SAVE);
    probe.stop();
    EXPECT_TRUE(bEmptyDuringPreview);
    EXPECT_EQ(pView->Frame().Pixels(), 0);

    Receive(frame.left(1000), 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Pixels() == 500; }, 5000));
}

// Following the buffer, the nudges change only what the view shows: 字节序 puts the low-byte-first
// reading in the picture, 错位 decodes from the second byte; 保存 still decodes as ever.
TEST_F(LiveViewTest, NudgesWhileFollowingTheBufferLeaveSaveAlone) {
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    const QByteArray frame = GradientFrame(kW, kH);
    QByteArray late = frame;
    late.prepend('\x33');  // a byte too many before the frame
    Receive(late, kFrameBytes + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Pixels() == kW * kH; }, 5000));
    QPushButton* pSlip = nullptr;
    QPushButton* pSwap = nullptr;
    for (QPushButton* pButton : pView->findChildren<QPushButton*>()) {
        if (pButton->text() == QStringLiteral("错位")) pSlip = pButton;
        if (pButton->text() == QStringLiteral("字节序")) pSwap = pButton;
    }
    ASSERT_NE(pSlip, nullptr);
    ASSERT_NE(pSwap, nullptr);
    cv::Mat expected(kH, kW, CV_8UC3);
    DecodeFrame565(frame, 0, expected);
    EXPECT_FALSE(SameMat(pView->ShownFrame(), expected));
    QTest::mouseClick(pSlip, Qt::LeftButton);
    EXPECT_TRUE(SameMat(pView->ShownFrame(), expected)) << "错位 did not start a byte later";
    QTest::mouseClick(pSwap, Qt::LeftButton);
    QByteArray swapped = frame;
    for (int i = 0; i + 1 < swapped.size(); i += 2)
        std::swap(swapped.data()[i], swapped.data()[i + 1]);
    cv::Mat lowFirst(kH, kW, CV_8UC3);
    DecodeFrame565(swapped, 0, lowFirst);
    EXPECT_TRUE(SameMat(pView->ShownFrame(), lowFirst)) << "字节序 did not swap";
    // 保存 is untouched: it decodes the buffer from its first byte.
    Press(IDC_SAVE);
    const QStringList saved = QDir(m_dir.path()).entryList({QStringLiteral("*.jpg")});
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(g_strRawData.isEmpty());
}

// Keys typed into the live view while the preview waits reach neither the preview nor the main
// window; the wait goes on until the preview gets its key. Closing the view changes nothing.
TEST_F(LiveViewTest, LiveViewLeavesThePreviewAndTheWindowAlone) {
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    Receive(GradientFrame(kW, kH).left(1000), 1000);

    m_watcher.m_bAnswerPreview = false;
    int nStage = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        QWidget* pPreview = FindPreviewWindow();
        if (!pPreview || !m_dlg.IsPreviewWaiting()) return;
        if (nStage == 0) {
            QTest::keyClick(pView, Qt::Key_Space);
            QTest::keyClick(pView, Qt::Key_Escape);
            QTest::keyClick(pView, Qt::Key_Return);
            nStage = 1;
        } else if (nStage == 1) {
            nStage = m_dlg.IsPreviewWaiting() ? 2 : -1;
            QTest::keyClick(pPreview, Qt::Key_Space);
        }
    });
    probe.start(50);
    Press(IDC_SAVE);
    probe.stop();
    EXPECT_EQ(nStage, 2) << "a key in the live view ended the preview's wait";
    EXPECT_TRUE(m_dlg.isVisible()) << "a key in the live view closed the main window";

    ASSERT_NE(Meter()->LiveView(), nullptr);
    Meter()->LiveView()->close();
    QTest::qWait(2 * CFrameMeter::kFrameMs);
    EXPECT_TRUE(m_dlg.isVisible());
    EXPECT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_EQ(Button(IDC_OPEN)->text(), QStringLiteral("关闭"));
    Receive(QByteArray(10, '\x01'), 10);
    EXPECT_EQ(Field()->Text(), QByteArray("01 01 01 01 01 01 01 01 01 01 "));
}

// ---- The viewer's own stream ----

// A colour picture of nWidth x nHeight that differs with nSeed.
cv::Mat TestPicture(int nWidth, int nHeight, int nSeed) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / nWidth),
                                                  static_cast<uchar>(y * 255 / nHeight),
                                                  static_cast<uchar>(nSeed * 40 + 20));
    return image;
}

CWireFormat Format(const QString& strLine) {
    QString strError;
    const std::optional<CWireFormat> format = ParseWireLine(strLine, &strError);
    EXPECT_TRUE(format) << strError.toStdString();
    return format.value_or(CWireFormat());
}

// The frame's payload in the line's pixel format (JPEG: a JPEG file of the picture).
QByteArray Payload(const CWireFormat& format, const cv::Mat& picture) {
    if (format.m_pixel != EPixelFormat::Jpeg) return EncodeWirePixels(format.m_pixel, picture);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", picture, jpeg);
    return QByteArray(reinterpret_cast<const char*>(jpeg.data()), static_cast<int>(jpeg.size()));
}

cv::Mat Decoded(const CWireFormat& format, const QByteArray& payload) {
    cv::Mat image;
    QString strError;
    EXPECT_TRUE(DecodeWireFrame(format, payload, image, &strError)) << strError.toStdString();
    return image;
}

class LiveStreamTest : public LiveViewTest {
protected:
    // Opens the view and applies strLine as a user does: typed into the field, Return.
    CLiveView* OpenWithLine(const QString& strLine) {
        CLiveView* pView = OpenByShortcut();
        EXPECT_NE(pView, nullptr);
        if (!pView) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pView));
        pView->WireField()->setText(strLine);
        QTest::keyClick(pView->WireField(), Qt::Key_Return);
        EXPECT_NE(pView->Stream(), nullptr) << pView->MessageText().toStdString();
        return pView;
    }
    // Sends frames as the device puts them on the line, text between them.
    void SendFrames(const CWireFormat& format, const std::vector<QByteArray>& payloads) {
        // A length without sync bytes before it cannot be told from text: none then.
        const bool bText = format.m_framing != EFraming::Length || !format.m_sync.IsEmpty();
        for (const QByteArray& payload : payloads) {
            if (bText) m_pty.Write("ACK CMD boot ok\r\n");
            m_pty.Write(WrapWireFrame(format, payload));
        }
    }
    bool WaitFrames(CLiveView* pView, int64_t nFrames) {
        return QTest::qWaitFor(
            [&] { return pView->Stream() && pView->Stream()->Frames() >= nFrames; }, 10000);
    }
    // The shown picture's pixels on screen equal image's at a few places.
    void ExpectDrawn(CLiveView* pView, const cv::Mat& image) {
        QTest::qWait(2 * CLiveView::kTickMs);
        const QImage shot = pView->grab().toImage();
        const QRectF rcMain = pView->PictureRect();
        for (const auto& [nX, nY] : {std::pair{0, 0},
                                     {image.cols - 1, 0},
                                     {image.cols / 2, 7},
                                     {3, image.rows - 1},
                                     {image.cols - 1, image.rows - 1}}) {
            const QColor drawn = DrawnPixel(shot, rcMain, image.cols, image.rows, nX, nY);
            const QColor want =
                image.channels() == 1
                    ? QColor(image.at<uchar>(nY, nX), image.at<uchar>(nY, nX),
                             image.at<uchar>(nY, nX))
                    : QColor(image.at<cv::Vec3b>(nY, nX)[2], image.at<cv::Vec3b>(nY, nX)[1],
                             image.at<cv::Vec3b>(nY, nX)[0]);
            EXPECT_EQ(drawn, want) << "pixel " << nX << ", " << nY;
        }
    }
};

// Each kind of framing: the frames are found between text and junk, the newest is shown as it
// decodes, pixel for pixel, and the text lines go to the pane.
TEST_F(LiveStreamTest, EachFramingsFramesAreShown) {
    const char* const aszLines[] = {
        "grey8 40x30 marker=\"*RDY*\"",
        "rgb565le 40x30 marker=FFAA skip=66 trailer=BBCC",
        "bayer-bggr 40x30 marker=\"RDY\"",
        "yuyv 40x30 sync=\"SPRS\" length=be32 trailer=\"ENDS\"",
        "rgb888 40x30 marker=55AA",
        "jpeg",
        "jpeg length=le32",
        "jpeg sync=FFAA01 length=le32 skip=1 trailer=FFBB",
    };
    for (const char* pszLine : aszLines) {
        SCOPED_TRACE(pszLine);
        const CWireFormat format = Format(QString::fromLatin1(pszLine));
        CLiveView* pView = OpenWithLine(QString::fromLatin1(pszLine));
        ASSERT_NE(pView, nullptr);
        const std::vector<QByteArray> payloads = {Payload(format, TestPicture(40, 30, 1)),
                                                  Payload(format, TestPicture(40, 30, 2))};
        SendFrames(format, payloads);
        ASSERT_TRUE(WaitFrames(pView, 2)) << pView->StatusText().toStdString();
        const cv::Mat expected = Decoded(format, payloads[1]);
        EXPECT_TRUE(SameMat(pView->ShownFrame(), expected));
        ExpectDrawn(pView, expected);
        EXPECT_EQ(pView->Stream()->Stats().BadFrames(), 0);
        EXPECT_TRUE(pView->StatusText().startsWith(QStringLiteral("2 帧")))
            << pView->StatusText().toStdString();
        pView->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->LiveView() == nullptr; }, 5000));
    }
}

// A JPEG that does not decode is counted with its reason and skipped: the picture stays the
// last good frame, and the next good one follows.
TEST_F(LiveStreamTest, ACorruptJpegIsCountedAndSkipped) {
    const CWireFormat format = Format(QStringLiteral("jpeg"));
    CLiveView* pView = OpenWithLine(QStringLiteral("jpeg"));
    ASSERT_NE(pView, nullptr);
    QByteArray corrupt = Payload(format, TestPicture(40, 30, 3));
    // The frame's size in its header zeroed: its segments still walk, but it is no picture.
    const int nSof = corrupt.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(nSof, 0);
    for (int i = nSof + 5; i < nSof + 9; ++i) corrupt[i] = 0;
    const QByteArray good = Payload(format, TestPicture(40, 30, 4));
    SendFrames(format, {Payload(format, TestPicture(40, 30, 1)), corrupt});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Stream()->Stats().BadFrames() == 1; }, 10000));
    EXPECT_TRUE(
        SameMat(pView->ShownFrame(), Decoded(format, Payload(format, TestPicture(40, 30, 1)))));
    SendFrames(format, {good});
    ASSERT_TRUE(WaitFrames(pView, 2));
    EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(format, good)));
    QTest::qWait(2 * CLiveView::kTickMs);
    const QString strStatus = pView->StatusText();
    EXPECT_TRUE(strStatus.contains(QStringLiteral("坏帧 1"))) << strStatus.toStdString();
    EXPECT_TRUE(strStatus.contains(QStringLiteral("无法解码"))) << strStatus.toStdString();
}

// Ctrl+S writes the picture shown, exactly, as a PNG named after the time in the current folder;
// a second in the same second takes the next free name. The name shows in the view.
TEST_F(LiveStreamTest, SnapshotSavesTheFrameShown) {
    const QString strLine = QStringLiteral("rgb565le 40x30 marker=FFAA");
    const CWireFormat format = Format(strLine);
    CLiveView* pView = OpenWithLine(strLine);
    ASSERT_NE(pView, nullptr);
    SendFrames(format, {Payload(format, TestPicture(40, 30, 5))});
    ASSERT_TRUE(WaitFrames(pView, 1));
    pView->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pView));
    QTest::keyClick(pView->WireField(), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(pView->WireField(), Qt::Key_S, Qt::ControlModifier);
    const QStringList files =
        QDir(m_dir.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 2) << pView->MessageText().toStdString();
    const QRegularExpression name(QStringLiteral("^\\d{14}(_1)?\\.png$"));
    for (const QString& strFile : files) {
        EXPECT_TRUE(name.match(strFile).hasMatch()) << strFile.toStdString();
        const cv::Mat saved =
            cv::imread(m_dir.filePath(strFile).toStdString(), cv::IMREAD_UNCHANGED);
        EXPECT_TRUE(SameMat(saved, pView->ShownFrame())) << strFile.toStdString();
    }
    EXPECT_TRUE(pView->MessageText().contains(files.back()) ||
                pView->MessageText().contains(files.front()))
        << pView->MessageText().toStdString();
}

// Every frame is written whole into the chosen folder (a JPEG as it came), and the AVI holds
// each of them, read back through OpenCV.
TEST_F(LiveStreamTest, RecordingWritesEveryFrameAndAVideo) {
    const CWireFormat format = Format(QStringLiteral("jpeg length=le32"));
    CLiveView* pView = OpenWithLine(QStringLiteral("jpeg length=le32"));
    ASSERT_NE(pView, nullptr);
    const QString strDir = m_dir.filePath(QStringLiteral("rec"));
    QDir().mkpath(strDir);
    pView->m_pfnChooseFolder = [&](QWidget*) { return strDir; };
    for (QComboBox* pBox : pView->findChildren<QComboBox*>())
        if (pBox->itemText(1) == QStringLiteral("原始字节")) pBox->setCurrentIndex(1);
    for (QCheckBox* pBox : pView->findChildren<QCheckBox*>())
        if (pBox->text() == QStringLiteral("AVI")) pBox->setChecked(true);
    QTest::mouseClick(pView->RecordButton(), Qt::LeftButton);
    ASSERT_TRUE(pView->Recorder().IsRunning());

    constexpr int kFrames = 7;
    std::vector<QByteArray> payloads;
    for (int i = 0; i < kFrames; ++i) payloads.push_back(Payload(format, TestPicture(40, 30, i)));
    SendFrames(format, payloads);
    ASSERT_TRUE(WaitFrames(pView, kFrames));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pView->Recorder().Status().nFrames == kFrames; }, 10000));
    QTest::mouseClick(pView->RecordButton(), Qt::LeftButton);
    EXPECT_FALSE(pView->Recorder().IsRunning());
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("录制结束: 7 帧")))
        << pView->MessageText().toStdString();

    const QStringList files =
        QDir(strDir).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), kFrames);
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(files[i].startsWith(QStringLiteral("%1-").arg(i + 1, 6, 10, QLatin1Char('0'))))
            << files[i].toStdString();
        QFile file(QDir(strDir).filePath(files[i]));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), payloads[i]) << files[i].toStdString();
    }
    const QStringList videos = QDir(strDir).entryList({QStringLiteral("*.avi")}, QDir::Files);
    ASSERT_EQ(videos.size(), 1);
    cv::VideoCapture video(QDir(strDir).filePath(videos[0]).toStdString(), cv::CAP_OPENCV_MJPEG);
    ASSERT_TRUE(video.isOpened());
    // Each frame in its turn; a frame that lasted longer than the video's rate shows as copies.
    int nRead = 0;
    cv::Mat frame;
    cv::Mat previous;
    while (video.read(frame)) {
        EXPECT_EQ(frame.cols, 40);
        EXPECT_EQ(frame.rows, 30);
        if (previous.empty() || cv::norm(frame, previous, cv::NORM_L1) > 0) {
            ASSERT_LT(nRead, kFrames);
            const cv::Mat sent =
                cv::imdecode(std::vector<uchar>(payloads[nRead].begin(), payloads[nRead].end()),
                             cv::IMREAD_COLOR);
            EXPECT_LT(cv::norm(frame, sent, cv::NORM_L1) / frame.total(), 8.0)
                << "video frame " << nRead << " is not the frame received";
            ++nRead;
        }
        previous = frame.clone();
    }
    EXPECT_EQ(nRead, kFrames);
}

// A disk that fills up stops the recording with a message; every file written is whole.
TEST_F(LiveStreamTest, AFullDiskStopsRecordingAndLeavesWholeFiles) {
    const QString strDir = m_dir.filePath(QStringLiteral("small"));
    QDir().mkpath(strDir);
    if (mount("tmpfs", QFile::encodeName(strDir).constData(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "no small file system to fill (mounting one needs root)";
    const auto unmount =
        qScopeGuard([&] { umount2(QFile::encodeName(strDir).constData(), MNT_DETACH); });
    const QString strLine = QStringLiteral("grey8 64x48 marker=55AA");
    const CWireFormat format = Format(strLine);
    CLiveView* pView = OpenWithLine(strLine);
    ASSERT_NE(pView, nullptr);
    pView->m_pfnChooseFolder = [&](QWidget*) { return strDir; };
    for (QComboBox* pBox : pView->findChildren<QComboBox*>())
        if (pBox->itemText(1) == QStringLiteral("原始字节")) pBox->setCurrentIndex(1);
    QTest::mouseClick(pView->RecordButton(), Qt::LeftButton);
    ASSERT_TRUE(pView->Recorder().IsRunning());
    std::vector<QByteArray> payloads;
    for (int i = 0; i < 200; ++i) payloads.push_back(QByteArray(64 * 48, static_cast<char>(i)));
    SendFrames(format, payloads);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pView->RecordButton()->isChecked(); }, 20000))
        << "recording went on on a full disk";
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("磁盘空间不足")))
        << pView->MessageText().toStdString();
    const QStringList files = QDir(strDir).entryList(QDir::Files, QDir::Name);
    ASSERT_GT(files.size(), 10);
    ASSERT_LT(files.size(), 200);
    // Whole frames only (a frame the queue had no room for is counted, not written).
    for (const QString& strFile : files) {
        QFile file(QDir(strDir).filePath(strFile));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_EQ(bytes.size(), 64 * 48) << strFile.toStdString();
        EXPECT_EQ(bytes, QByteArray(64 * 48, bytes[0])) << strFile.toStdString();
    }
}

// The poll bytes reach the device when the line is applied, after each frame, or on a timer.
TEST_F(LiveStreamTest, PollReachesTheDeviceAtTheChosenMoments) {
    const CWireFormat format = Format(QStringLiteral("grey8 16x8 marker=55AA"));
    const QByteArray frame = Payload(format, TestPicture(16, 8, 1));
    {
        SCOPED_TRACE("after each frame");
        CLiveView* pView = OpenWithLine(QStringLiteral("grey8 16x8 marker=55AA poll=01"));
        ASSERT_NE(pView, nullptr);
        EXPECT_EQ(m_pty.Read(1), QByteArray("\x01")) << "nothing asked for the first frame";
        SendFrames(format, {frame});
        ASSERT_TRUE(WaitFrames(pView, 1));
        EXPECT_EQ(m_pty.Read(1), QByteArray("\x01")) << "nothing asked after the frame";
        EXPECT_EQ(m_pty.Read(1, 300), QByteArray()) << "asked more than once per frame";
    }
    {
        SCOPED_TRACE("at the start only");
        m_pty.ReadAvailable();
        Meter()->LiveView()->WireField()->setText(
            QStringLiteral("grey8 16x8 marker=55AA poll=\"snap\" poll-at=start"));
        QTest::keyClick(Meter()->LiveView()->WireField(), Qt::Key_Return);
        EXPECT_EQ(m_pty.Read(4), QByteArray("snap"));
        SendFrames(format, {frame});
        ASSERT_TRUE(WaitFrames(Meter()->LiveView(), 1));
        EXPECT_EQ(m_pty.Read(1, 300), QByteArray()) << "asked again after a frame";
    }
    {
        SCOPED_TRACE("every 100 ms");
        Meter()->LiveView()->WireField()->setText(
            QStringLiteral("grey8 16x8 marker=55AA poll=10 poll-at=100ms"));
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(Meter()->LiveView()->WireField(), Qt::Key_Return);
        EXPECT_EQ(m_pty.Read(4, 2000), QByteArray(4, '\x10'));
        // Four asks are three periods, less the timer's coarse slack.
        EXPECT_GE(clock.elapsed(), 270) << "the timer asked faster than every 100 ms";
    }
}

// The nudges: 字节序 shows the other byte order, 错位 reads from one byte on; the probe gives
// each format's bytes and decoded value.
TEST_F(LiveStreamTest, NudgesAndTheProbeOnEachFormat) {
    QPushButton* pSlip = nullptr;
    QPushButton* pSwap = nullptr;
    auto FindButtons = [&](CLiveView* pView) {
        for (QPushButton* pButton : pView->findChildren<QPushButton*>()) {
            if (pButton->text() == QStringLiteral("错位")) pSlip = pButton;
            if (pButton->text() == QStringLiteral("字节序")) pSwap = pButton;
        }
        ASSERT_NE(pSlip, nullptr);
        ASSERT_NE(pSwap, nullptr);
    };
    const cv::Mat picture = TestPicture(40, 30, 3);
    {
        SCOPED_TRACE("5-6-5 sent low byte first, read as high byte first");
        const CWireFormat le = Format(QStringLiteral("rgb565le 40x30 marker=55AA"));
        CLiveView* pView = OpenWithLine(QStringLiteral("rgb565be 40x30 marker=55AA"));
        ASSERT_NE(pView, nullptr);
        ASSERT_NO_FATAL_FAILURE(FindButtons(pView));
        const QByteArray payload = Payload(le, picture);
        SendFrames(le, {payload});
        ASSERT_TRUE(WaitFrames(pView, 1));
        const cv::Mat right = Decoded(le, payload);
        EXPECT_FALSE(SameMat(pView->ShownFrame(), right));
        QTest::mouseClick(pSwap, Qt::LeftButton);
        EXPECT_TRUE(SameMat(pView->ShownFrame(), right)) << "字节序 did not swap the bytes";
        ExpectDrawn(pView, right);
        // The probe: the pixel's bytes as they came, and what they decode to now.
        const QRectF rc = pView->PictureRect();
        HoverAt(pView,
                QPointF(rc.left() + 7.5 * rc.width() / 40, rc.top() + 4.5 * rc.height() / 30));
        const int nAt = 2 * (4 * 40 + 7);
        const cv::Vec3b bgr = right.at<cv::Vec3b>(4, 7);
        EXPECT_EQ(pView->StatusText(),
                  QStringLiteral("x 7, y 4: 字节 %1 → R %2, G %3, B %4")
                      .arg(QString::fromLatin1(payload.mid(nAt, 2).toHex(' ').toUpper()))
                      .arg(bgr[2])
                      .arg(bgr[1])
                      .arg(bgr[0]));
        QTest::mouseClick(pSwap, Qt::LeftButton);
        // A byte lost before the frame: the view reads it from its second byte on.
        QByteArray shifted = payload;
        shifted.prepend('\x5A');
        shifted.chop(1);
        SendFrames(le, {shifted});
        ASSERT_TRUE(WaitFrames(pView, 2));
        QTest::mouseClick(pSlip, Qt::LeftButton);
        QTest::mouseClick(pSwap, Qt::LeftButton);
        QByteArray expected = payload;
        expected[expected.size() - 1] = 0;  // the byte never sent reads as zero
        EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(le, expected))) << "错位 did not slip";
        pView->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->LiveView() == nullptr; }, 5000));
    }
    {
        SCOPED_TRACE("grey and JPEG probes");
        CLiveView* pView = OpenWithLine(QStringLiteral("grey8 40x30 marker=55AA"));
        ASSERT_NE(pView, nullptr);
        const CWireFormat grey = Format(QStringLiteral("grey8 40x30 marker=55AA"));
        const QByteArray payload = Payload(grey, picture);
        SendFrames(grey, {payload});
        ASSERT_TRUE(WaitFrames(pView, 1));
        QTest::qWait(2 * CLiveView::kTickMs);  // drawn, so the picture has its place
        const QRectF rc = pView->PictureRect();
        HoverAt(pView,
                QPointF(rc.left() + 3.5 * rc.width() / 40, rc.top() + 2.5 * rc.height() / 30));
        EXPECT_EQ(pView->StatusText(),
                  QStringLiteral("x 3, y 2: 字节 %1 → 灰度 %2")
                      .arg(QString::fromLatin1(payload.mid(2 * 40 + 3, 1).toHex().toUpper()))
                      .arg(static_cast<uint8_t>(payload[2 * 40 + 3])));
        pView->WireField()->setText(QStringLiteral("jpeg"));
        QTest::keyClick(pView->WireField(), Qt::Key_Return);
        const CWireFormat jpeg = Format(QStringLiteral("jpeg"));
        const QByteArray file = Payload(jpeg, picture);
        SendFrames(jpeg, {file});
        ASSERT_TRUE(WaitFrames(pView, 1));
        QTest::qWait(2 * CLiveView::kTickMs);
        const QRectF rcJpeg = pView->PictureRect();
        HoverAt(pView, QPointF(rcJpeg.left() + 3.5 * rcJpeg.width() / 40,
                               rcJpeg.top() + 2.5 * rcJpeg.height() / 30));
        const cv::Vec3b bgr = Decoded(jpeg, file).at<cv::Vec3b>(2, 3);
        EXPECT_EQ(pView->StatusText(),
                  QStringLiteral("x 3, y 2: R %1, G %2, B %3").arg(bgr[2]).arg(bgr[1]).arg(bgr[0]));
    }
}

// The presets fill the line and apply it; the sizes go into it with the bytes a frame takes in
// the line's format; a line that does not parse is said and changes nothing.
TEST_F(LiveStreamTest, PresetAndSizeMenusFillTheLine) {
    CLiveView* pView = OpenWithLine(QStringLiteral("grey8 160x120 marker=55AA"));
    ASSERT_NE(pView, nullptr);
    QToolButton* pPresets = nullptr;
    QToolButton* pSizes = nullptr;
    for (QToolButton* pButton : pView->findChildren<QToolButton*>()) {
        if (pButton->text() == QStringLiteral("预设")) pPresets = pButton;
        if (pButton->text() == QStringLiteral("尺寸")) pSizes = pButton;
    }
    ASSERT_NE(pPresets, nullptr);
    ASSERT_NE(pSizes, nullptr);
    emit pSizes->menu()->aboutToShow();
    QStringList sizes;
    for (QAction* pAction : pSizes->menu()->actions()) sizes << pAction->text();
    EXPECT_TRUE(sizes.contains(QStringLiteral("320 × 240    76,800 字节/帧")))
        << sizes.join(" | ").toStdString();
    EXPECT_TRUE(sizes.contains(QStringLiteral("324 × 244    79,056 字节/帧")))
        << sizes.join(" | ").toStdString();
    // The thermal sensors' size.
    EXPECT_TRUE(sizes.contains(QStringLiteral("32 × 24    768 字节/帧")))
        << sizes.join(" | ").toStdString();
    pSizes->menu()->actions().at(2)->trigger();  // 320 x 240
    EXPECT_EQ(pView->WireField()->text(), QStringLiteral("grey8 320x240 marker=55AA"));
    EXPECT_EQ(pView->WireFormat().m_nWidth, 320);

    QAction* pMega = nullptr;
    for (QAction* pAction : pPresets->menu()->actions())
        if (pAction->text().startsWith(QStringLiteral("arducam-mega "))) pMega = pAction;
    ASSERT_NE(pMega, nullptr);
    pMega->trigger();
    EXPECT_EQ(pView->WireField()->text(),
              QStringLiteral("jpeg sync=FFAA01 length=le32 skip=1 trailer=FFBB"));
    ASSERT_NE(pView->Stream(), nullptr);
    EXPECT_EQ(pView->Stream()->Format().m_framing, EFraming::Length);

    pView->WireField()->setText(QStringLiteral("grey8 320x240 marker=XYZ"));
    QTest::keyClick(pView->WireField(), Qt::Key_Return);
    EXPECT_TRUE(pView->MessageText().startsWith(QStringLiteral("线路无效")))
        << pView->MessageText().toStdString();
    EXPECT_EQ(pView->Stream()->Format().m_framing, EFraming::Length)
        << "a refused line was applied";
}

// On a slow line the frame still arriving shows beside the last whole one, up to where its
// bytes reach.
TEST_F(LiveStreamTest, AFrameArrivingSlowlyShowsAsItComes) {
    const QString strLine = QStringLiteral("grey8 40x30 marker=55AA");
    const CWireFormat format = Format(strLine);
    CLiveView* pView = OpenWithLine(strLine);
    ASSERT_NE(pView, nullptr);
    const QByteArray frame = WrapWireFrame(format, Payload(format, TestPicture(40, 30, 6)));
    m_pty.Write(frame.left(2 + 40 * 12 + 5));  // the marker, 12 rows and 5 pixels
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pView->Stream()->PendingBytes() == 40 * 12 + 5; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pView->StatusText().contains(QStringLiteral("正在接收 485 字节")); }, 5000))
        << pView->StatusText().toStdString();
    const cv::Mat grey = Decoded(format, Payload(format, TestPicture(40, 30, 6)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pView->FormingRect().isEmpty(); }, 5000));
    const QImage shot = pView->grab().toImage();
    const QRectF rc = pView->FormingRect();
    for (const auto& [nX, nY] : {std::pair{0, 0}, {39, 11}, {4, 12}, {20, 5}}) {
        const uchar n = grey.at<uchar>(nY, nX);
        EXPECT_EQ(DrawnPixel(shot, rc, 40, 30, nX, nY), QColor(n, n, n))
            << "pixel " << nX << ", " << nY;
    }
    // Not arrived yet: dark.
    for (const auto& [nX, nY] : {std::pair{6, 12}, {0, 13}, {39, 29}})
        EXPECT_EQ(DrawnPixel(shot, rc, 40, 30, nX, nY), QColor(40, 40, 40))
            << "pixel " << nX << ", " << nY;
    // The rest arrives: the frame is whole, and nothing is forming any more.
    m_pty.Write(frame.mid(2 + 40 * 12 + 5));
    ASSERT_TRUE(WaitFrames(pView, 1));
    EXPECT_TRUE(SameMat(pView->ShownFrame(), grey));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->FormingRect().isEmpty(); }, 5000));
}

// A size typed into the fields is taken once the typing pauses, not at each keystroke; a size
// whose pictures do not fit in memory is said in the view, and the program goes on.
TEST_F(LiveViewTest, TypedSizesAreTakenOnceWithinTheScreen) {
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    Receive(GradientFrame(kW, kH), kFrameBytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Pixels() == kW * kH; }, 5000));
    const int nGeneration = pView->Frame().Generation();
    const QSize before = pView->size();
    auto* pHeight = static_cast<QLineEdit*>(m_dlg.GetDlgItem(IDC_HEIGHT));
    pHeight->selectAll();
    QTest::keyClicks(pHeight, QStringLiteral("240"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Height() == 240; }, 5000));
    EXPECT_EQ(pView->Frame().Generation(), nGeneration + 1) << "started over per keystroke";
    EXPECT_EQ(pView->size(), before) << "the view changed its size with the frame's";

    // 2^26 pixels is the largest size taken; its pictures need 768 MiB.
    SetField(IDC_WIDTH, QStringLiteral("8192"));
    SetField(IDC_HEIGHT, QStringLiteral("8192"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Width() == 8192; }, 5000));
    EXPECT_TRUE(pView->isVisible());
    QRect rcScreen = pView->screen()->availableGeometry();
    EXPECT_TRUE(rcScreen.contains(pView->frameGeometry()))
        << "larger than the screen: " << pView->frameGeometry().width() << " x "
        << pView->frameGeometry().height() << " on " << rcScreen.width() << " x "
        << rcScreen.height();
}

// Memory running out for the pictures of a new size is said in the view; the program, the
// receive path and the view go on, and a size that fits is shown again.
TEST_F(LiveViewTest, PicturesThatDoNotFitInMemoryAreSaidNotFatal) {
    if (!kCanFailAllocations) GTEST_SKIP() << "the sanitizer owns the allocator";
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    Receive(GradientFrame(kW, kH), kFrameBytes);
    g_nFailAllocAbove = 64 << 20;
    SetField(IDC_WIDTH, QStringLiteral("8192"));
    SetField(IDC_HEIGHT, QStringLiteral("6144"));
    const bool bSaid = QTest::qWaitFor([&] { return !pView->Frame().Fault().isEmpty(); }, 5000);
    g_nFailAllocAbove = 0;
    ASSERT_TRUE(bSaid);
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("内存不足")))
        << pView->MessageText().toStdString();
    EXPECT_TRUE(pView->isVisible());
    Receive(QByteArray(10, '\x01'), kFrameBytes + 10);
    SetField(IDC_WIDTH, QStringLiteral("160"));
    SetField(IDC_HEIGHT, QStringLiteral("120"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Pixels() == kW * kH; }, 5000));
    EXPECT_TRUE(pView->Frame().Fault().isEmpty());
}

// A frame far larger than the screen: the view opens within the screen all the same, the
// picture shrunk to fit it.
TEST_F(LiveViewTest, AHugeFrameOpensWithinTheScreen) {
    SetField(IDC_WIDTH, QStringLiteral("8192"));
    SetField(IDC_HEIGHT, QStringLiteral("8192"));
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pView));
    const QRect rcScreen = pView->screen()->availableGeometry();
    EXPECT_TRUE(rcScreen.contains(pView->frameGeometry()))
        << pView->frameGeometry().width() << " x " << pView->frameGeometry().height();
    EXPECT_LT(pView->PictureRect().width(), 8192);
    EXPECT_TRUE(pView->rect().contains(pView->PictureRect().toAlignedRect()));
}

// The view opens beside the main window, inside the screen, with the field for its line
// focused; the line and the size are there again next time.
TEST_F(LiveViewTest, OpensBesideTheWindowAndRemembersItsLine) {
    const QRect rcScreen = m_dlg.screen()->availableGeometry();
    m_dlg.move(rcScreen.left(), rcScreen.top() + 40);
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pView));
    EXPECT_TRUE(rcScreen.contains(pView->frameGeometry()))
        << "outside the screen: " << pView->frameGeometry().x() << ", "
        << pView->frameGeometry().y() << ", " << pView->frameGeometry().width() << " x "
        << pView->frameGeometry().height() << " on " << rcScreen.width() << " x "
        << rcScreen.height() << ", main at " << m_dlg.frameGeometry().x();
    EXPECT_FALSE(pView->frameGeometry().intersects(m_dlg.frameGeometry()))
        << "over the main window";
    EXPECT_EQ(QApplication::focusWidget(), pView->WireField());
    EXPECT_LE(pView->minimumSizeHint().width(), 420) << "too wide to fit beside the window";

    pView->WireField()->setText(QStringLiteral("jpeg length=le32"));
    QTest::keyClick(pView->WireField(), Qt::Key_Return);
    pView->resize(400, 380);
    pView->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->LiveView() == nullptr; }, 5000));
    pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    EXPECT_EQ(pView->WireField()->text(), QStringLiteral("jpeg length=le32"));
    EXPECT_NE(pView->Stream(), nullptr);
    EXPECT_EQ(pView->size(), QSize(400, 380));
}

// ---- With the real simulator ----

class LiveDeviceTest : public CDlgTest {
protected:
    static constexpr int kDevicePort = 9;

    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.filePath(QStringLiteral("config")));
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
    }
    void TearDown() override {
        StopDevice();
        ClosePreview();
    }
    void StartDevice(const QStringList& args) {
        m_device.setProgram(QStringLiteral(PIXLANE_DEVSIM_PATH));
        m_device.setArguments(
            args + QStringList{"--port", QString::number(kDevicePort), "--out-dir", m_dir.path()});
        m_device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_device.start();
        ASSERT_TRUE(m_device.waitForStarted(5000));
        const QString strLink = PortLinkPath(kDevicePort);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(strLink); }, 10000))
            << "the simulator never linked its port";
    }
    void StopDevice() {
        if (m_device.state() == QProcess::NotRunning) return;
        m_device.terminate();
        if (!m_device.waitForFinished(5000)) m_device.kill();
        m_device.waitForFinished(5000);
    }
    // Opens the simulator's port in the main window, then the view with strLine applied.
    CLiveView* OpenOnDevice(const QString& strLine) {
        SetField(IDC_PORT, QString::number(kDevicePort));
        Press(IDC_OPEN);
        EXPECT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
        m_dlg.FrameMeter()->OpenLiveView();
        CLiveView* pView = m_dlg.FrameMeter()->LiveView();
        EXPECT_NE(pView, nullptr);
        if (!pView) return nullptr;
        pView->WireField()->setText(strLine);
        QTest::keyClick(pView->WireField(), Qt::Key_Return);
        return pView;
    }
    void CloseAll() {
        if (CLiveView* pView = m_dlg.FrameMeter()->LiveView()) pView->close();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return m_dlg.FrameMeter()->LiveView() == nullptr; }, 5000));
        if (m_dlg.m_ctrlComm.GetPortOpen()) Press(IDC_OPEN);
        StopDevice();
        g_strRawData.clear();
    }

    QProcess m_device;
};

// Every board's preset, sent by the simulator and shown by the view with the same line: the
// picture is the frame decoded exactly (JPEG: the very JPEG the simulator encoded). A preset
// that polls gets its frames only when the view asks for them.
TEST_F(LiveDeviceTest, EachPresetsStreamFromTheSimulatorIsShown) {
    for (const CWirePreset& preset : WirePresets()) {
        const QString strName = QString::fromLatin1(preset.m_pszName);
        const QString strLine = QString::fromUtf8(preset.m_pszLine);
        SCOPED_TRACE(strName.toStdString());
        const CWireFormat format = Format(strLine);
        // Text between frames where the framing can tell it from a frame.
        const bool bText = format.m_framing != EFraming::Gap &&
                           (format.m_framing != EFraming::Length || !format.m_sync.IsEmpty());
        QStringList args = {"--preset", strName, "--pattern", "gradient", "--fast", "--on-enter"};
        if (bText) args << "--text-between";
        CDevSimOptions options;
        QString strError;
        ASSERT_EQ(ParseDevSimArgs(args, false, &options, &strError), EParseResult::Run)
            << strError.toStdString();
        const QByteArray payload = MakeWireFrame(options, cv::Mat(), 1).m_payload;
        ASSERT_NO_FATAL_FAILURE(StartDevice(args));
        CLiveView* pView = OpenOnDevice(strLine);
        ASSERT_NE(pView, nullptr);
        // Asked by the poll, or by Enter on the simulator's terminal.
        if (format.m_poll.isEmpty()) m_device.write("\n");
        if (!pView->Stream()) {
            // Bare 5-6-5: the view follows the main window's buffer as 保存 decodes it.
            const int64_t nPixels = int64_t{format.m_nWidth} * format.m_nHeight;
            ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Pixels() == nPixels; }, 10000));
            cv::Mat expected(format.m_nHeight, format.m_nWidth, CV_8UC3);
            DecodeFrame565(payload, 0, expected);
            EXPECT_TRUE(SameMat(pView->ShownFrame(), expected));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Stream()->Frames() >= 1; }, 10000))
                << pView->StatusText().toStdString();
            EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(format, payload)));
            EXPECT_EQ(pView->Stream()->Stats().BadFrames(), 0) << pView->StatusText().toStdString();
            // The simulator's chatter goes to the pane, not into the pixels.
            if (bText && !format.m_bHex) {
                const auto* pPane = pView->findChild<QPlainTextEdit*>();
                ASSERT_NE(pPane, nullptr);
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] {
                        return pPane->toPlainText().contains(QStringLiteral("ACK CMD frame 1"));
                    },
                    5000))
                    << pPane->toPlainText().toStdString();
            }
        }
        CloseAll();
    }
}

// The simulator cuts every second JPEG short: each is counted as bad with its reason, the
// picture stays on the last whole frame, and the whole ones keep coming.
TEST_F(LiveDeviceTest, CutJpegsFromTheSimulatorAreCountedAndSkipped) {
    const QStringList args = {
        "--wire",   "jpeg",   "--width", "96",  "--height",        "64", "--pattern",
        "gradient", "--fast", "--every", "0.1", "--corrupt-every", "2"};
    ASSERT_NO_FATAL_FAILURE(StartDevice(args));
    CLiveView* pView = OpenOnDevice(QStringLiteral("jpeg"));
    ASSERT_NE(pView, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pView->Stream()->Frames() >= 3 && pView->Stream()->Stats().BadFrames() >= 3; },
        15000))
        << pView->StatusText().toStdString();
    CDevSimOptions options;
    QString strError;
    ParseDevSimArgs(args, false, &options, &strError);
    EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(Format(QStringLiteral("jpeg")),
                                                     MakeWireFrame(options, {}, 1).m_payload)));
    QTest::qWait(2 * CLiveView::kTickMs);
    EXPECT_TRUE(pView->StatusText().contains(QStringLiteral("坏帧")))
        << pView->StatusText().toStdString();
}

// A camera that sends a JPEG for each 10, every third one cut short: the view counts the cut
// one and asks again, so the stream goes on rather than wait for an end that never comes.
TEST_F(LiveDeviceTest, APolledCameraWhoseFrameIsCutIsAskedAgain) {
    ASSERT_NO_FATAL_FAILURE(
        StartDevice({"--preset", "arducam-jpeg", "--width", "96", "--height", "64",
                     "--text-between", "--corrupt-every", "3", "--fast"}));
    CLiveView* pView = OpenOnDevice(QStringLiteral("jpeg poll=10"));
    ASSERT_NE(pView, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pView->Stream()->Frames() >= 4 && pView->Stream()->Stats().BadFrames() >= 2; },
        20000))
        << pView->StatusText().toStdString();
}

// DTR and RTS from the view reach the port's device at once: the modem-line interposer
// (pixlane_modemlines, preloaded into a run of this test in a process of its own, since a
// pseudo-terminal has no modem lines) logs each change the program makes.
TEST_F(LiveViewTest, ModemLinesReachThePortAtOnce) {
    const QByteArray strLog = qgetenv("PIXLANE_MODEM_LOG");
    if (strLog.isEmpty()) {
        // The parent: runs this test again with the interposer in front of libc.
        const QString strLogPath = m_dir.filePath(QStringLiteral("modem.log"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PIXLANE_MODEMLINES_PATH));
        env.insert(QStringLiteral("PIXLANE_MODEM_LOG"), strLogPath);
        // Under AddressSanitizer the interposer comes before its runtime; that is fine here.
        const QString strAsan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   strAsan + (strAsan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=LiveViewTest.ModemLinesReachThePortAtOnce")});
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitCode(), 0) << "the run with the interposer failed";
        QFile log(strLogPath);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "nothing reached the modem lines";
        return;
    }
    // The child: what the interposer logged for the port's device, in order.
    const QString strDevice = QFileInfo(m_pty.SlavePath()).canonicalFilePath();
    auto Changes = [&] {
        QFile log(QString::fromLocal8Bit(strLog));
        QStringList lines;
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray& line : log.readAll().split('\n'))
                if (line.startsWith(QFile::encodeName(strDevice) + ' '))
                    lines << QString::fromLatin1(line.mid(strDevice.size() + 1));
        return lines;
    };
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    pView->WireField()->setText(QStringLiteral("jpeg dtr=off rts=off"));
    QTest::keyClick(pView->WireField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Changes().contains("RTS 0"); }, 5000))
        << Changes().join(", ").toStdString();
    EXPECT_TRUE(Changes().contains("DTR 0")) << Changes().join(", ").toStdString();
    // The switches, clicked: applied on the open port at once, and written into the line.
    QCheckBox* pDtr = nullptr;
    for (QCheckBox* pBox : pView->findChildren<QCheckBox*>())
        if (pBox->text() == QStringLiteral("DTR")) pDtr = pBox;
    ASSERT_NE(pDtr, nullptr);
    ASSERT_EQ(pDtr->checkState(), Qt::Unchecked);
    QTest::mouseClick(pDtr, Qt::LeftButton, Qt::NoModifier, QPoint(4, pDtr->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Changes().endsWith("DTR 1"); }, 5000))
        << Changes().join(", ").toStdString();
    EXPECT_TRUE(pView->WireField()->text().contains(QStringLiteral("dtr=on")))
        << pView->WireField()->text().toStdString();
    // Set while the port is closed, it takes them as it opens.
    Press(IDC_OPEN);
    ASSERT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    QCheckBox* pRts = nullptr;
    for (QCheckBox* pBox : pView->findChildren<QCheckBox*>())
        if (pBox->text() == QStringLiteral("RTS")) pRts = pBox;
    ASSERT_NE(pRts, nullptr);
    QTest::mouseClick(pRts, Qt::LeftButton, Qt::NoModifier, QPoint(4, pRts->height() / 2));
    EXPECT_FALSE(Changes().endsWith("RTS 1")) << "a closed port's line changed";
    Press(IDC_OPEN);
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Changes().endsWith("RTS 1"); }, 5000))
        << Changes().join(", ").toStdString();
}

// A picture of one flat colour per frame, so each frame is known again in the video.
cv::Mat FlatPicture(int nIndex) {
    return cv::Mat(48, 64, CV_8UC3,
                   cv::Scalar((nIndex * 53) % 256, (nIndex * 97 + 40) % 256, (nIndex * 31) % 256));
}

// Which of the flat pictures a decoded video frame shows (-1: none within JPEG's error).
int FlatIndex(const cv::Mat& frame, int nCount) {
    const cv::Scalar mean = cv::mean(frame);
    for (int i = 0; i < nCount; ++i) {
        const cv::Scalar want = cv::mean(FlatPicture(i));
        if (std::abs(mean[0] - want[0]) < 6 && std::abs(mean[1] - want[1]) < 6 &&
            std::abs(mean[2] - want[2]) < 6)
            return i;
    }
    return -1;
}

// The AVI plays in real time whatever the rate: each frame shows from its time until the next
// one came, the rate a writer takes (never below 1), and every frame is in it.
TEST(LiveRecorderTest, TheVideoPlaysInRealTimeAtAnyRate) {
    struct CCase {
        const char* pszName;
        double dFps;       // what the stream measured when the frames came (0: nothing yet)
        int64_t nEveryMs;  // between frames
        int nFrames;
        double dLaterFps = -1;  // from the second frame on, when the stream measured one then
    };
    const CCase cases[] = {
        {"a board every 5 s, rate measured", 0.2, 5000, 4},
        {"a board every 5 s, no rate yet", 0, 5000, 3},
        {"half a frame a second", 0.5, 2000, 4},
        {"just under one a second", 0.99, 1010, 3},
        {"thirty a second", 30, 33, 60},
        {"thirty a second, no rate yet", 0, 33, 45},
        {"one frame alone", 0, 0, 1},
        {"no rate at the first frame, measured from the second", 0, 100, 12, 10},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        CLiveRecorder recorder;
        recorder.Start(dir.path(), CLiveRecorder::EForm::Raw, QStringLiteral(".raw"), true);
        const QDateTime start =
            QDateTime::fromString(QStringLiteral("2026-12-17T10:00:00.000"), Qt::ISODateWithMs);
        for (int i = 0; i < c.nFrames; ++i)
            recorder.Add(QByteArray(16, static_cast<char>(i)), FlatPicture(i),
                         start.addMSecs(i * c.nEveryMs),
                         i > 0 && c.dLaterFps >= 0 ? c.dLaterFps : c.dFps);
        recorder.Stop();
        const CLiveRecorder::CStatus status = recorder.Status();
        EXPECT_TRUE(status.strStop.isEmpty()) << status.strStop.toStdString();
        EXPECT_EQ(status.nFrames, c.nFrames);
        EXPECT_EQ(status.nVideoFrames, c.nFrames);
        ASSERT_FALSE(status.strVideo.isEmpty());
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.avi")}, QDir::Files).size(), 1);
        ASSERT_GT(QFileInfo(status.strVideo).size(), 0);

        cv::VideoCapture video(status.strVideo.toStdString(), cv::CAP_OPENCV_MJPEG);
        ASSERT_TRUE(video.isOpened());
        const double dFps = video.get(cv::CAP_PROP_FPS);
        EXPECT_GE(dFps, 1.0);
        std::vector<int> shown;
        cv::Mat frame;
        while (video.read(frame)) shown.push_back(FlatIndex(frame, c.nFrames));
        ASSERT_FALSE(shown.empty());
        // Each frame in order, none missing.
        std::vector<int> order;
        for (int nIndex : shown)
            if (order.empty() || order.back() != nIndex) order.push_back(nIndex);
        std::vector<int> want(static_cast<size_t>(c.nFrames));
        std::iota(want.begin(), want.end(), 0);
        EXPECT_EQ(order, want);
        // The last frame starts when it came, give or take a slot.
        const auto itLast = std::find(shown.begin(), shown.end(), c.nFrames - 1);
        const double dLastAt = static_cast<double>(itLast - shown.begin()) / dFps;
        EXPECT_NEAR(dLastAt, (c.nFrames - 1) * c.nEveryMs / 1000.0, 1.5 / dFps);
    }
}

// With an empty line the view follows the main window's buffer; every frame that arrives while
// recording becomes a file, not only the first one in the buffer.
TEST_F(LiveViewTest, RecordingFollowingTheBufferRecordsEachFrame) {
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    const QString strDir = m_dir.filePath(QStringLiteral("rec-buffer"));
    QDir().mkpath(strDir);
    pView->m_pfnChooseFolder = [&](QWidget*) { return strDir; };
    const QByteArray frame = GradientFrame(kW, kH);
    // Already in the buffer before recording starts: not recorded.
    Receive(frame, kFrameBytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Frame().Pixels() == kW * kH; }, 5000));
    QTest::mouseClick(pView->RecordButton(), Qt::LeftButton);
    ASSERT_TRUE(pView->Recorder().IsRunning());
    constexpr int kFrames = 4;
    for (int i = 1; i <= kFrames; ++i) Receive(frame, qsizetype{kFrameBytes} * (i + 1));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pView->Recorder().Status().nFrames == kFrames; }, 10000))
        << pView->Recorder().Status().nFrames;
    QTest::mouseClick(pView->RecordButton(), Qt::LeftButton);
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("录制结束: 4 帧")))
        << pView->MessageText().toStdString();
    const QStringList files = QDir(strDir).entryList({QStringLiteral("*.png")}, QDir::Files);
    ASSERT_EQ(files.size(), kFrames);
    const cv::Mat written = cv::imread(QDir(strDir).filePath(files.last()).toStdString());
    cv::Mat expected(kH, kW, CV_8UC3);
    DecodeFrame565(frame, 0, expected);
    EXPECT_TRUE(SameMat(written, expected));
}

// A device pulled in the middle of a frame and put back: the view says the port is gone and
// why, opens it again by itself, and the half frame is not finished with the new bytes.
TEST_F(LiveStreamTest, ALostPortIsSaidAndOpenedAgainWhenTheDeviceIsBack) {
    const QString strLine = QStringLiteral("rgb565be 40x30 marker=2A52");
    const CWireFormat format = Format(strLine);
    CLiveView* pView = OpenWithLine(strLine);
    ASSERT_NE(pView, nullptr);
    const QByteArray first = WrapWireFrame(format, Payload(format, TestPicture(40, 30, 1)));
    m_pty.Write(first);
    ASSERT_TRUE(WaitFrames(pView, 1));
    // Half of the next frame, then the device goes away.
    m_pty.Write(first.left(first.size() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Stream()->PendingBytes() > 0; }, 5000));
    m_pty.CloseMaster();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pView->MessageText().contains(QStringLiteral("串口已断开")); }, 10000))
        << pView->MessageText().toStdString();
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("拔出")))
        << pView->MessageText().toStdString();
    EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());

    // The same port number, a new device behind it.
    CPty back;
    CPortLink link(8, back.SlavePath());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dlg.m_ctrlComm.GetPortOpen(); }, 10000))
        << pView->MessageText().toStdString();
    EXPECT_EQ(static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_OPEN))->text(),
              QStringLiteral("关闭"));
    // The rest of the frame that was cut, then a whole new one: only the new one is a frame.
    const cv::Mat picture = TestPicture(40, 30, 2);
    const QByteArray second = WrapWireFrame(format, Payload(format, picture));
    back.Write(first.mid(first.size() / 2) + second);
    ASSERT_TRUE(WaitFrames(pView, 2));
    EXPECT_EQ(pView->Stream()->Frames(), 2);
    EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(format, Payload(format, picture))));
    EXPECT_GE(pView->Stream()->Stats().BadFrames(), 1);
}

// While the view takes the stream with its own line, the main window's full buffer puts up no
// box: the view's status line says it, and so does 保存's tooltip.
TEST_F(LiveStreamTest, AFullBufferIsSaidInTheViewNotInABox) {
    m_dlg.m_nReceiveLimit = 1000;
    const QString strLine = QStringLiteral("grey8 40x30 marker=2A52");
    const CWireFormat format = Format(strLine);
    CLiveView* pView = OpenWithLine(strLine);
    ASSERT_NE(pView, nullptr);
    std::vector<QByteArray> payloads;
    for (int i = 0; i < 3; ++i) payloads.push_back(Payload(format, TestPicture(40, 30, i)));
    SendFrames(format, payloads);
    ASSERT_TRUE(WaitFrames(pView, 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->DroppedBytes() > 0; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pView->StatusLine().contains(QStringLiteral("主窗口的接收缓冲区已满")); },
        5000))
        << pView->StatusLine().toStdString();
    EXPECT_TRUE(m_watcher.Texts().filter(QStringLiteral("接收缓冲区已满")).isEmpty())
        << m_watcher.Texts().join(' ').toStdString();
    EXPECT_TRUE(m_dlg.findChild<QMessageBox*>(QStringLiteral("ReceiveNotice")) == nullptr ||
                !m_dlg.findChild<QMessageBox*>(QStringLiteral("ReceiveNotice"))->isVisible());
    EXPECT_TRUE(Meter()->SaveTip().contains(QStringLiteral("1,000 字节")))
        << Meter()->SaveTip().toStdString();
}

// 字节序 and 错位 on a stream become the line: what fixes the picture can be copied as it is.
TEST_F(LiveStreamTest, NudgesAreWrittenIntoTheLine) {
    struct CCase {
        const char* pszLine;
        const char* pszButton;
        int nClicks;
        const char* pszWant;  // the line after the clicks
    };
    const CCase cases[] = {
        {"rgb565be 40x30 marker=2A52", "字节序", 1, "rgb565le 40x30 marker=2A52"},
        {"rgb565le 40x30 marker=2A52", "字节序", 2, "rgb565le 40x30 marker=2A52"},
        {"yuyv 40x30 marker=2A52", "字节序", 1, "uyvy 40x30 marker=2A52"},
        {"rgb888 40x30 marker=2A52", "字节序", 1, "bgr888 40x30 marker=2A52"},
        {"bayer-rggb 40x30 marker=2A52", "字节序", 1, "bayer-grbg 40x30 marker=2A52"},
        {"bayer-rggb 40x30 marker=2A52", "字节序", 4, "bayer-rggb 40x30 marker=2A52"},
        {"rgb565be 40x30 marker=2A52", "错位", 1, "rgb565be 40x30 marker=2A52 skip=1"},
        {"rgb565be 40x30 marker=2A52", "错位", 2, "rgb565be 40x30 marker=2A52"},
        {"rgb888 40x30 marker=2A52 skip=2", "错位", 1, "rgb888 40x30 marker=2A52 skip=3"},
        {"grey8 40x30 sync=AA length=le16", "错位", 1, "grey8 40x30 sync=AA length=le16 skip=1"},
    };
    const cv::Mat picture = TestPicture(40, 30, 5);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszLine + std::string(" ") + c.pszButton + " x" + std::to_string(c.nClicks));
        CLiveView* pView = OpenWithLine(QString::fromUtf8(c.pszLine));
        ASSERT_NE(pView, nullptr);
        const CWireFormat format = Format(QString::fromUtf8(c.pszLine));
        const QByteArray payload = Payload(format, picture);
        SendFrames(format, {payload});
        ASSERT_TRUE(WaitFrames(pView, 1));
        QPushButton* pButton = nullptr;
        for (QPushButton* pEach : pView->findChildren<QPushButton*>())
            if (pEach->text() == QString::fromUtf8(c.pszButton)) pButton = pEach;
        ASSERT_NE(pButton, nullptr);
        for (int i = 0; i < c.nClicks; ++i) QTest::mouseClick(pButton, Qt::LeftButton);
        const CWireFormat want = Format(QString::fromUtf8(c.pszWant));
        EXPECT_EQ(pView->WireField()->text(), WireLine(want));
        EXPECT_TRUE(pView->WireFormat() == want);
        // The frame shown is read the new line's way (a byte later: the last one reads as 0).
        const int nShift = want.m_nSkip - format.m_nSkip;
        QByteArray reread = payload.mid(nShift);
        reread.append(QByteArray(payload.size() - reread.size(), '\0'));  // never sent: zero
        EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(want, reread)));
        EXPECT_EQ(pView->Stream()->Frames(), 1);
        // The next frame comes through the new line.
        const QByteArray next = Payload(want, TestPicture(40, 30, 6));
        SendFrames(want, {next});
        ASSERT_TRUE(WaitFrames(pView, 2));
        EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(want, next)));
        pView->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->LiveView() == nullptr; }, 5000));
    }
}

// The rate: the interval of the last frames when they are slow, and no jump to 0 in a stall.
TEST(LiveStreamRateTest, TheRateFollowsSlowFramesAndSinksSmoothlyInAStall) {
    const CWireFormat format = Format(QStringLiteral("grey8 4x2 marker=2A52"));
    const QByteArray frame = WrapWireFrame(format, QByteArray(8, '\x40'));
    struct CCase {
        const char* pszName;
        int64_t nEveryMs;
        int nFrames;
        double dWant;  // frames per second right after the last frame
    };
    const CCase cases[] = {
        {"thirty a second", 33, 90, 1000.0 / 33},
        {"one every 5 s", 5000, 4, 0.2},
        {"one every 2 s, two frames", 2000, 2, 0.5},
        {"one frame", 1000, 1, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CLiveStream stream(format, 100);
        int64_t nNow = 0;
        // A marker frame without a trailer is whole once the next marker or a pause follows
        // it: the view's tick sees each pause of a slow board, a fast one goes straight on.
        for (int i = 0; i < c.nFrames; ++i) {
            nNow = int64_t{i} * c.nEveryMs;
            stream.Feed(frame, nNow);
            if (c.nEveryMs > 100) stream.Idle(nNow += 100);
        }
        if (c.nEveryMs <= 100) stream.Feed(QByteArray("\x2A\x52", 2), nNow += c.nEveryMs);
        ASSERT_EQ(stream.Frames(), c.nFrames);
        EXPECT_NEAR(stream.FramesPerSecond(nNow), c.dWant, c.dWant * 0.02);
        if (c.nFrames < 2) continue;
        // A stall: the rate goes down step by step, never to 0 at once.
        double dLast = stream.FramesPerSecond(nNow);
        for (int64_t nLater = c.nEveryMs / 2; nLater <= 10 * c.nEveryMs; nLater += c.nEveryMs / 2) {
            const double dRate = stream.FramesPerSecond(nNow + nLater);
            EXPECT_LE(dRate, dLast + 1e-9) << "at +" << nLater << " ms";
            EXPECT_GT(dRate, dLast * 0.5) << "at +" << nLater << " ms";
            dLast = dRate;
        }
    }
}

// Hex as owners type it: spaced, with 0x, run together; and what is refused.
TEST(LiveConsoleTest, HexBytesAreReadAsTyped) {
    struct CCase {
        const char* pszText;
        const char* pszBytes;  // hex of the bytes, nullptr: refused
    };
    const CCase cases[] = {
        {"01 0A ff", "010aff"},
        {"0x01,0x0a;0xFF", "010aff"},
        {"010AFF", "010aff"},
        {"0x1 0x2", "0102"},
        {"", ""},
        {"0G", nullptr},
        {"ABC", nullptr},
        {"12 3", nullptr},
        {"ＡＢ", nullptr},
    };
    for (const CCase& c : cases) {
        QString strError;
        const std::optional<QByteArray> bytes =
            ParseHexBytes(QString::fromUtf8(c.pszText), &strError);
        if (c.pszBytes == nullptr) {
            EXPECT_FALSE(bytes.has_value()) << c.pszText;
            EXPECT_FALSE(strError.isEmpty()) << c.pszText;
        } else {
            ASSERT_TRUE(bytes.has_value()) << c.pszText << ": " << strError.toStdString();
            EXPECT_EQ(bytes->toHex(), QByteArray(c.pszBytes)) << c.pszText;
        }
    }
}

// The console sends once what is typed, with the chosen line end or as hex; the pane shows it
// with the time; Up brings back what was sent; a closed port is said, nothing sent.
TEST_F(LiveStreamTest, TheConsoleSendsTextAndHexOnce) {
    CLiveView* pView = OpenWithLine(QStringLiteral("grey8 40x30 marker=2A52"));
    ASSERT_NE(pView, nullptr);
    pView->ConsoleAction()->trigger();
    CLiveConsole* pConsole = pView->Console();
    ASSERT_TRUE(pConsole->isVisible());
    struct CCase {
        const char* pszText;
        int nEnd;  // 0 none, 1 \r\n, 2 \n, 3 \r
        bool bHex;
        QByteArray wire;
    };
    const CCase cases[] = {
        {"snap", 1, false, QByteArray("snap\r\n")},
        {"AT+GO", 2, false, QByteArray("AT+GO\n")},
        {"go", 0, false, QByteArray("go")},
        {"01 0a FF", 1, true, QByteArray("\x01\x0a\xff", 3)},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszText);
        pConsole->Hex()->setChecked(c.bHex);
        pConsole->LineEnd()->setCurrentIndex(c.nEnd);
        pConsole->Field()->setText(QString::fromUtf8(c.pszText));
        QTest::keyClick(pConsole->Field(), Qt::Key_Return);
        EXPECT_EQ(m_pty.Read(c.wire.size()), c.wire);
        EXPECT_TRUE(pConsole->Field()->text().isEmpty());
    }
    // Whatever comes next on the line is the next send: nothing went twice.
    pConsole->Hex()->setChecked(false);
    pConsole->LineEnd()->setCurrentIndex(0);
    pConsole->Field()->setText(QStringLiteral("end"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Return);
    EXPECT_EQ(m_pty.Read(3), QByteArray("end")) << "sent more than once";
    const QString strPane = pView->findChild<QPlainTextEdit*>()->toPlainText();
    EXPECT_TRUE(strPane.contains(
        QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  → snap"))))
        << strPane.toStdString();
    EXPECT_TRUE(strPane.contains(QStringLiteral("→ 01 0A FF"))) << strPane.toStdString();
    // The history, newest first.
    QTest::keyClick(pConsole->Field(), Qt::Key_Up);
    EXPECT_EQ(pConsole->Field()->text(), QStringLiteral("end"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Up);
    EXPECT_EQ(pConsole->Field()->text(), QStringLiteral("01 0a FF"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Up);
    EXPECT_EQ(pConsole->Field()->text(), QStringLiteral("go"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Down);
    EXPECT_EQ(pConsole->Field()->text(), QStringLiteral("01 0a FF"));
    // Wrong hex and a closed port: said, nothing on the line.
    pConsole->Hex()->setChecked(true);
    pConsole->Field()->setText(QStringLiteral("0G"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Return);
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("未发送")))
        << pView->MessageText().toStdString();
    Press(IDC_OPEN);
    ASSERT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    pConsole->Field()->setText(QStringLiteral("01"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Return);
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("串口未打开")))
        << pView->MessageText().toStdString();
    EXPECT_TRUE(m_pty.ReadAvailable().isEmpty());
}

// The manual poll goes out once, and the status counts polls and replies.
TEST_F(LiveStreamTest, AManualPollGoesOutOnceAndIsCounted) {
    const QString strLine = QStringLiteral("grey8 40x30 marker=2A52 poll=\"snap\" poll-at=start");
    CLiveView* pView = OpenWithLine(strLine);
    ASSERT_NE(pView, nullptr);
    EXPECT_EQ(m_pty.Read(4), QByteArray("snap"));  // at the start
    pView->ConsoleAction()->trigger();
    QTest::mouseClick(pView->PollOnceButton(), Qt::LeftButton);
    EXPECT_EQ(m_pty.Read(4), QByteArray("snap"));
    const CWireFormat format = Format(strLine);
    SendFrames(format, {Payload(format, TestPicture(40, 30, 1))});
    ASSERT_TRUE(WaitFrames(pView, 1));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pView->StatusLine().contains(QStringLiteral("请求 2 次 / 回应 1")); }, 5000))
        << pView->StatusLine().toStdString();
}

// The histogram's figures per channel, on pictures whose figures are known.
TEST(LiveHistogramTest, FiguresPerChannel) {
    cv::Mat colour(2, 2, CV_8UC3);
    colour.at<cv::Vec3b>(0, 0) = {10, 20, 30};  // B, G, R
    colour.at<cv::Vec3b>(0, 1) = {10, 40, 255};
    colour.at<cv::Vec3b>(1, 0) = {10, 60, 0};
    colour.at<cv::Vec3b>(1, 1) = {10, 80, 100};
    const std::vector<CChannelStats> stats = ChannelStats(colour);
    ASSERT_EQ(stats.size(), 3U);
    EXPECT_EQ(stats[0].strName, QStringLiteral("R"));
    EXPECT_EQ(stats[0].nMin, 0);
    EXPECT_EQ(stats[0].nMax, 255);
    EXPECT_DOUBLE_EQ(stats[0].dMean, (30 + 255 + 0 + 100) / 4.0);
    EXPECT_EQ(stats[1].nMin, 20);
    EXPECT_EQ(stats[1].nMax, 80);
    EXPECT_DOUBLE_EQ(stats[1].dMean, 50);
    EXPECT_EQ(stats[2].nMin, 10);
    EXPECT_EQ(stats[2].nMax, 10);
    EXPECT_EQ(stats[2].counts[10], 4);
    EXPECT_EQ(ChannelStatsText(stats),
              QStringLiteral("R 0–255 均值 96.3 | G 20–80 均值 50.0 | B 10–10 均值 10.0"));
    const cv::Mat grey(3, 1, CV_8UC1, cv::Scalar(7));
    const std::vector<CChannelStats> greyStats = ChannelStats(grey);
    ASSERT_EQ(greyStats.size(), 1U);
    EXPECT_EQ(greyStats[0].strName, QStringLiteral("灰度"));
    EXPECT_EQ(greyStats[0].counts[7], 3);
    EXPECT_TRUE(ChannelStats(cv::Mat()).empty());
}

// Zoom: the keys and the wheel scale the frame shown, about the pointer; the pixel under the
// pointer is read out; the grid comes at 8 times; the histogram follows the frame.
TEST_F(LiveStreamTest, ZoomAndHistogramFollowTheFrameShown) {
    const QString strLine = QStringLiteral("grey8 40x30 marker=2A52");
    const CWireFormat format = Format(strLine);
    CLiveView* pView = OpenWithLine(strLine);
    ASSERT_NE(pView, nullptr);
    const cv::Mat picture = Decoded(format, Payload(format, TestPicture(40, 30, 4)));
    SendFrames(format, {Payload(format, TestPicture(40, 30, 4))});
    ASSERT_TRUE(WaitFrames(pView, 1));
    pView->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pView));
    QTest::keyClick(pView, Qt::Key_0, Qt::ControlModifier);
    CLiveZoom* pZoom = pView->Zoom();
    ASSERT_TRUE(pZoom->isVisible());
    EXPECT_EQ(pZoom->Scale(), 1);
    for (const auto& [key, dWant] : {std::pair{Qt::Key_Plus, 2.0},
                                     {Qt::Key_Plus, 4.0},
                                     {Qt::Key_Minus, 2.0},
                                     {Qt::Key_Plus, 4.0},
                                     {Qt::Key_Plus, 8.0}}) {
        QTest::keyClick(pView, key, Qt::ControlModifier);
        EXPECT_EQ(pZoom->Scale(), dWant);
    }
    EXPECT_TRUE(pZoom->GridShown());
    // The wheel about a point: the image point under it stays there.
    const QPointF ptAt(pZoom->width() / 3.0, pZoom->height() / 3.0);
    const QPointF ptImage = pZoom->ToImage(ptAt);
    QWheelEvent wheel(ptAt, pZoom->mapToGlobal(ptAt.toPoint()), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pZoom, &wheel);
    EXPECT_EQ(pZoom->Scale(), 4.0);
    EXPECT_LT(QLineF(pZoom->ToImage(ptAt), ptImage).length(), 1e-9);
    // Hovering reads the pixel under the pointer.
    const QPointF ptPixel = pZoom->ToImage(QPointF(pZoom->width() / 2.0, pZoom->height() / 2.0));
    QMouseEvent move(QEvent::MouseMove, QPointF(pZoom->width() / 2.0, pZoom->height() / 2.0),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pZoom, &move);
    const int nX = static_cast<int>(ptPixel.x());
    const int nY = static_cast<int>(ptPixel.y());
    EXPECT_TRUE(pView->StatusText().startsWith(QStringLiteral("x %1, y %2:").arg(nX).arg(nY)))
        << pView->StatusText().toStdString();
    EXPECT_TRUE(
        pView->StatusText().endsWith(QStringLiteral("灰度 %1").arg(picture.at<uchar>(nY, nX))))
        << pView->StatusText().toStdString();

    // The readout goes before the counts, which stay in view.
    EXPECT_TRUE(pView->StatusLine().startsWith(pView->StatusText()) &&
                pView->StatusLine().contains(QStringLiteral("1 帧, ")))
        << pView->StatusLine().toStdString();

    pView->HistogramAction()->trigger();
    ASSERT_TRUE(pView->Histogram()->isVisible());
    double dMin = 0;
    double dMax = 0;
    cv::minMaxLoc(picture, &dMin, &dMax);
    ASSERT_EQ(pView->Histogram()->Stats().size(), 1U);
    EXPECT_EQ(pView->Histogram()->Stats()[0].nMin, static_cast<int>(dMin));
    EXPECT_EQ(pView->Histogram()->Stats()[0].nMax, static_cast<int>(dMax));
    EXPECT_NEAR(pView->Histogram()->Stats()[0].dMean, cv::mean(picture)[0], 1e-6);
    // A new frame: both follow.
    const QByteArray flat(40 * 30, '\x33');
    SendFrames(format, {flat});
    ASSERT_TRUE(WaitFrames(pView, 2));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !pView->Histogram()->Stats().empty() &&
                   pView->Histogram()->Stats()[0].nMax == 0x33;
        },
        5000));
    EXPECT_EQ(pView->Histogram()->Stats()[0].nMin, 0x33);
}

// An invalid line is said whole beside the field while the old line goes on; a refused poll
// does not stay in its field.
TEST_F(LiveStreamTest, RefusalsAreSaidBesideTheirFields) {
    CLiveView* pView = OpenWithLine(QStringLiteral("grey8 40x30 marker=2A52"));
    ASSERT_NE(pView, nullptr);
    const CLiveStream* pStream = pView->Stream();
    pView->WireField()->setText(QStringLiteral("grey8 40x30 marker=2A52 skip=x"));
    QTest::keyClick(pView->WireField(), Qt::Key_Return);
    EXPECT_TRUE(pView->LineError().contains(QStringLiteral("skip")))
        << pView->LineError().toStdString();
    EXPECT_TRUE(pView->LineError().contains(QStringLiteral("仍按原来的线路")));
    EXPECT_EQ(pView->Stream(), pStream);
    pView->WireField()->setText(QStringLiteral("grey8 40x30 marker=2A52"));
    QTest::keyClick(pView->WireField(), Qt::Key_Return);
    EXPECT_TRUE(pView->LineError().isEmpty());

    QLineEdit* pPoll = pView->findChild<QLineEdit*>(QStringLiteral("Poll"));
    ASSERT_NE(pPoll, nullptr);
    pPoll->setText(QStringLiteral("0x10"));
    emit pPoll->editingFinished();
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("请求无效")));
    EXPECT_TRUE(pPoll->text().isEmpty()) << pPoll->text().toStdString();
    EXPECT_TRUE(pView->LineError().contains(QStringLiteral("请求无效: 0x10")))
        << pView->LineError().toStdString();
    EXPECT_TRUE(pView->LineError().contains(QStringLiteral("仍按原来的请求发送")));
    pPoll->setText(QStringLiteral("10"));
    emit pPoll->editingFinished();
    EXPECT_TRUE(pView->LineError().isEmpty()) << pView->LineError().toStdString();
    EXPECT_EQ(pView->WireFormat().m_poll, QByteArray("\x10", 1));
    EXPECT_EQ(pPoll->text(), QStringLiteral("10"));

    // A long refusal, from each way a line is taken: whole, wrapped within the window, however
    // long the line it quotes.
    QLabel* pError = pView->findChild<QLabel*>(QStringLiteral("LineError"));
    ASSERT_NE(pError, nullptr);
    const QString strBad = QStringLiteral(
        "grey8 40x30 marker=2A52 poll=\"please send the next frame now\" poll-at=frame dtr=on "
        "rts=on trailer=0D0A skip=x");
    const struct {
        const char* m_pszHow;
        std::function<void()> m_fnApply;
        const char* m_pszSaid;
    } kWays[] = {
        {"Return", [&] { QTest::keyClick(pView->WireField(), Qt::Key_Return); }, "仍按原来的线路"},
        {"a size from the menu",
         [&] {
             QToolButton* pSizes = nullptr;
             for (QToolButton* pButton : pView->findChildren<QToolButton*>())
                 if (pButton->text() == QStringLiteral("尺寸")) pSizes = pButton;
             ASSERT_NE(pSizes, nullptr);
             emit pSizes->menu()->aboutToShow();
             pSizes->menu()->actions().at(0)->trigger();
         },
         "尺寸未改"},
        {"a switch clicked",
         [&] {
             QCheckBox* pRts = nullptr;
             for (QCheckBox* pBox : pView->findChildren<QCheckBox*>())
                 if (pBox->text() == QStringLiteral("RTS")) pRts = pBox;
             ASSERT_NE(pRts, nullptr);
             QTest::mouseClick(pRts, Qt::LeftButton, Qt::NoModifier, QPoint(4, pRts->height() / 2));
         },
         "仍按原来的线路"},
    };
    pStream = pView->Stream();  // the poll taken above made a new one
    for (const auto& way : kWays) {
        SCOPED_TRACE(way.m_pszHow);
        pView->WireField()->setText(strBad);
        way.m_fnApply();
        EXPECT_TRUE(pView->LineError().contains(QString::fromUtf8(way.m_pszSaid)))
            << pView->LineError().toStdString();
        EXPECT_TRUE(pView->LineError().contains(strBad)) << pView->LineError().toStdString();
        EXPECT_EQ(pView->Stream(), pStream) << "a refused line was applied";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return pError->isVisible() &&
                       pError->height() >= pError->heightForWidth(pError->width()) &&
                       pView->rect().contains(pError->geometry());
            },
            5000))
            << "cut off: " << pError->width() << " x " << pError->height() << ", needs "
            << pError->heightForWidth(pError->width());
        pView->WireField()->setText(QStringLiteral("grey8 40x30 marker=2A52 poll=10"));
        QTest::keyClick(pView->WireField(), Qt::Key_Return);
        ASSERT_TRUE(pView->LineError().isEmpty()) << pView->LineError().toStdString();
        pStream = pView->Stream();
    }
}

}  // namespace
