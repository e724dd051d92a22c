// The live view's test fixtures: the main window with the view's remembered settings in the
// test's folder, the view opened with a line as a user types it, and frames as a device sends them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QSettings>
#include <QToolButton>
#include <QTest>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "app/DetectDlg.h"
#include "app/FrameMeter.h"
#include "app/LiveStream.h"
#include "app/LiveView.h"
#include "app/Preview.h"
#include "frames/FrameCodec.h"
#include "frames/WirePixels.h"
#include "serial/PortNaming.h"
#include "support/DlgFixture.h"
#include "support/Pty.h"

inline constexpr int kW = 160;
inline constexpr int kH = 120;
inline constexpr int kFrameBytes = kW * kH * 2;

// A picture whose every row differs, as device bytes (high byte first).
inline QByteArray GradientFrame(int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / nWidth),
                                                  static_cast<uchar>(y * 255 / nHeight), 200);
    return EncodeFrame565(image);
}

inline bool SameMat(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A colour picture of nWidth x nHeight that differs with nSeed.
inline cv::Mat TestPicture(int nWidth, int nHeight, int nSeed) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / nWidth),
                                                  static_cast<uchar>(y * 255 / nHeight),
                                                  static_cast<uchar>(nSeed * 40 + 20));
    return image;
}

inline CWireFormat Format(const QString& strLine) {
    QString strError;
    const std::optional<CWireFormat> format = ParseWireLine(strLine, &strError);
    EXPECT_TRUE(format) << strLine.toStdString() << ": " << strError.toStdString();
    return format.value_or(CWireFormat());
}

// The frame's payload in the line's pixel format (JPEG: a JPEG file of the picture).
inline QByteArray Payload(const CWireFormat& format, const cv::Mat& picture) {
    if (format.m_pixel != EPixelFormat::Jpeg) return EncodeWirePixels(format.m_pixel, picture);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", picture, jpeg);
    return QByteArray(reinterpret_cast<const char*>(jpeg.data()), static_cast<int>(jpeg.size()));
}

inline cv::Mat Decoded(const CWireFormat& format, const QByteArray& payload) {
    cv::Mat image;
    QString strError;
    EXPECT_TRUE(DecodeWireFrame(format, payload, image, &strError)) << strError.toStdString();
    return image;
}

// Moves the pointer to pt (the view's coordinates) over whatever the view shows there.
inline void HoverAt(QWidget* pView, const QPointF& pt) {
    QWidget* pTarget = pView->childAt(pt.toPoint());
    ASSERT_NE(pTarget, nullptr);
    const QPointF ptLocal = pTarget->mapFrom(pView, pt.toPoint()) + (pt - pt.toPoint());
    QMouseEvent move(QEvent::MouseMove, ptLocal, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &move);
}

// The picture as drawn on screen: the main picture's pixel (x, y) taken at its centre.
inline QColor DrawnPixel(const QImage& shot, const QRectF& rcMain, int nWidth, int nHeight, int nX,
                         int nY) {
    const double dX = rcMain.left() + (nX + 0.5) * rcMain.width() / nWidth;
    const double dY = rcMain.top() + (nY + 0.5) * rcMain.height() / nHeight;
    return shot.pixelColor(static_cast<int>(dX), static_cast<int>(dY));
}

// Presses 识别 and waits for its list.
inline CDetectDlg* PressDetect(CLiveView* pView, int nWaitMs = 20000) {
    QTest::mouseClick(pView->DetectButton(), Qt::LeftButton);
    CDetectDlg* pDlg = pView->DetectDialog();
    EXPECT_NE(pDlg, nullptr);
    if (!pDlg) return nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return pDlg->Done(); }, nWaitMs));
    return pDlg;
}

// The main window shown, no port open; the view opens from the meter.
class CLiveViewFixture : public CDlgTest {
protected:
    void SetUp() override {
        // The line and the size the view remembers stay with this test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.filePath(QStringLiteral("config")));
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
    }
    void TearDown() override { ClosePreview(); }

    CFrameMeter* Meter() { return m_dlg.FrameMeter(); }
    virtual CLiveView* OpenView() {
        Meter()->OpenLiveView();
        return Meter()->LiveView();
    }
    // Opens the view and applies strLine as a user does: typed into the field, Return.
    CLiveView* OpenWithLine(const QString& strLine) {
        CLiveView* pView = OpenView();
        EXPECT_NE(pView, nullptr);
        if (!pView) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pView));
        pView->WireField()->setText(strLine);
        QTest::keyClick(pView->WireField(), Qt::Key_Return);
        return pView;
    }
    // As OpenWithLine, for a line the view takes the stream with.
    CLiveView* OpenStream(const QString& strLine) {
        CLiveView* pView = OpenWithLine(strLine);
        if (pView) {
            EXPECT_NE(pView->Stream(), nullptr) << pView->MessageText().toStdString();
        }
        return pView;
    }
};

// Port 8 open on a pseudo-terminal whose other end plays the device; the view opens with Ctrl+L.
class CLivePortFixture : public CLiveViewFixture {
protected:
    void SetUp() override {
        CLiveViewFixture::SetUp();
        if (HasFatalFailure()) return;
        ShowAndOpen();
    }

    QPushButton* Button(int nID) { return static_cast<QPushButton*>(m_dlg.GetDlgItem(nID)); }

    // Sends bytes from the device and waits until the buffer holds nTotal.
    void Receive(const QByteArray& bytes, qsizetype nTotal) {
        m_pty.Write(bytes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() >= nTotal; }, 10000));
    }

    CLiveView* OpenByShortcut() {
        m_dlg.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
        Field()->setFocus();
        QTest::keyClick(Field(), Qt::Key_L, Qt::ControlModifier);
        return Meter()->LiveView();
    }
    CLiveView* OpenView() override { return OpenByShortcut(); }

    CPty m_pty;
    CPortLink m_link{8, m_pty.SlavePath()};
};

// The view's own stream: frames sent as the device puts them on the line.
class CLiveStreamFixture : public CLivePortFixture {
protected:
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

#ifdef PIXLANE_DEVSIM_PATH
// The real simulator as the device, on a port of its own.
class CLiveDeviceFixture : public CLiveViewFixture {
protected:
    static constexpr int kDevicePort = 9;

    void TearDown() override {
        StopDevice();
        CLiveViewFixture::TearDown();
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
        return OpenWithLine(strLine);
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
#endif
