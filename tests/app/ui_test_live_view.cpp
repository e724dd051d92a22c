// Where a frame stands: the fills of 保存 and 发送, their tooltips, and the live view following
// the main window's buffer, with frames through a real pseudo-terminal.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include "app/FrameMeter.h"
#include "app/LiveView.h"
#include "app/Preview.h"
#include "support/FailAlloc.h"
#include "tests/app/LiveViewFixture.h"

namespace {

class LiveViewTest : public CLivePortFixture {
protected:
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

}  // namespace
