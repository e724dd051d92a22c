// The live view's own stream: frames found between text and junk and shown as they decode, the
// frame still arriving, the rate, the zoom and the histogram, and the simulator's streams.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QWheelEvent>

#include "app/LiveHistogram.h"
#include "app/LiveView.h"
#include "app/LiveZoom.h"
#include "serial/PortNaming.h"
#include "tests/app/LiveViewFixture.h"
#include "tools/devsim/DevSimCore.h"

namespace {

using LiveStreamTest = CLiveStreamFixture;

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
        CLiveView* pView = OpenStream(QString::fromLatin1(pszLine));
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
    CLiveView* pView = OpenStream(QStringLiteral("jpeg"));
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

// On a slow line the frame still arriving shows beside the last whole one, up to where its
// bytes reach.
TEST_F(LiveStreamTest, AFrameArrivingSlowlyShowsAsItComes) {
    const QString strLine = QStringLiteral("grey8 40x30 marker=55AA");
    const CWireFormat format = Format(strLine);
    CLiveView* pView = OpenStream(strLine);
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

// While the view takes the stream with its own line, the main window's full buffer puts up no
// box: the view's status line says it, and so does 保存's tooltip.
TEST_F(LiveStreamTest, AFullBufferIsSaidInTheViewNotInABox) {
    m_dlg.m_nReceiveLimit = 1000;
    const QString strLine = QStringLiteral("grey8 40x30 marker=2A52");
    const CWireFormat format = Format(strLine);
    CLiveView* pView = OpenStream(strLine);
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
    CLiveView* pView = OpenStream(strLine);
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

// ---- With the real simulator ----

using LiveDeviceTest = CLiveDeviceFixture;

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

}  // namespace
