// The live view's picture keeps what it draws: frames replaced between two refreshes leave it
// drawing the frame it was given, never memory that went with the old frame.
#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QSettings>
#include <QTest>
#include <opencv2/core.hpp>
#include <vector>

#include "app/FrameMeter.h"
#include "app/LivePicture.h"
#include "app/LiveStream.h"
#include "app/LiveView.h"
#include "frames/WireFormat.h"
#include "frames/WirePixels.h"
#include "support/ScreenGrab.h"
#include "tests/app/LiveViewFixture.h"

#ifdef __SANITIZE_ADDRESS__
// The painting that reads a picture's pixels is the toolkit's, which the address sanitizer does
// not watch: freed memory is overwritten as it is freed, so a picture drawn from a buffer that
// went shows it, as with the C library's allocator below.
extern "C" const char* __asan_default_options() {
    return "max_free_fill_size=16777216:free_fill_byte=90";
}
#endif

namespace {

constexpr int kBlocks = 4;  // blocks across and down in each test picture

// A picture of kBlocks x kBlocks flat blocks whose colours differ with nSeed, so that a sample
// at a block's centre reads the same pixel at any scale of the view.
cv::Mat BlockPicture(int nWidth, int nHeight, int nSeed) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int by = 0; by < kBlocks; ++by) {
        for (int bx = 0; bx < kBlocks; ++bx) {
            const int n = nSeed * 53 + by * kBlocks + bx;
            const cv::Scalar colour((n * 37) % 256, (n * 91 + 40) % 256, (n * 13 + 90) % 256);
            image(cv::Rect(bx * nWidth / kBlocks, by * nHeight / kBlocks, nWidth / kBlocks,
                           nHeight / kBlocks))
                .setTo(colour);
        }
    }
    return image;
}

// The colour the picture should show for pixel (nX, nY) of a decoded frame.
QColor ColourOf(const cv::Mat& decoded, int nX, int nY) {
    if (decoded.channels() == 1) {
        const int nGrey = decoded.at<uchar>(nY, nX);
        return QColor(nGrey, nGrey, nGrey);
    }
    const cv::Vec3b bgr = decoded.at<cv::Vec3b>(nY, nX);
    return QColor(bgr[2], bgr[1], bgr[0]);
}

// How the view's grab differs from decoded at the centre of each block, or empty when it
// matches everywhere.
std::string Mismatch(const QImage& shot, const QRectF& rcPicture, const cv::Mat& decoded) {
    std::string strWhy;
    for (int by = 0; by < kBlocks; ++by) {
        for (int bx = 0; bx < kBlocks; ++bx) {
            const int nX = (2 * bx + 1) * decoded.cols / (2 * kBlocks);
            const int nY = (2 * by + 1) * decoded.rows / (2 * kBlocks);
            const QPoint pt(
                static_cast<int>(rcPicture.left() + (nX + 0.5) * rcPicture.width() / decoded.cols),
                static_cast<int>(rcPicture.top() + (nY + 0.5) * rcPicture.height() / decoded.rows));
            const QColor want = ColourOf(decoded, nX, nY);
            const QColor got = shot.pixelColor(pt);
            if (got.rgb() != want.rgb()) {
                strWhy += "pixel " + std::to_string(nX) + "," + std::to_string(nY) + ": drawn " +
                          got.name().toStdString() + ", frame " + want.name().toStdString() + "\n";
            }
        }
    }
    return strWhy;
}

class LivePictureTest : public CLiveViewFixture {
protected:
    static void SetUpTestSuite() {
        CLiveViewFixture::SetUpTestSuite();
#ifdef __GLIBC__
        // Freed memory is overwritten at once: a picture drawn from a buffer that went shows
        // this grey instead of a frame's colours, not by chance the old pixels still there.
        mallopt(M_PERTURB, 0x5A);
#endif
    }
};

// One frame shown, then many frames in one piece of received bytes (more than the view lets
// wait for its next refresh, so it frames them at once and replaces its newest frame), then a
// repaint before that refresh: the picture still shows the first frame, whole. After the refresh
// it shows the last one.
TEST_F(LivePictureTest, ARepaintBetweenAFrameReplacedAndTheRefreshDrawsTheFrameGiven) {
    const struct {
        const char* m_pszLine;
        int m_nFrames;  // in the one piece, together more than the 4 MiB the view lets wait
    } kCases[] = {
        {"grey8 640x480", 14},    // one byte a pixel, drawn as grey
        {"rgb565le 640x480", 8},  // two bytes a pixel, drawn as colour
        {"rgb888 320x240", 20},   // three bytes a pixel, a smaller picture enlarged
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.m_pszLine);
        const CWireFormat format = Format(QString::fromLatin1(c.m_pszLine));
        CLiveView* pView = OpenStream(QString::fromLatin1(c.m_pszLine));
        ASSERT_NE(pView, nullptr);
        ASSERT_NE(pView->Stream(), nullptr);

        const auto BlockPayload = [&](int nSeed) {
            return Payload(format, BlockPicture(format.m_nWidth, format.m_nHeight, nSeed));
        };
        const QByteArray first = BlockPayload(1);
        const cv::Mat firstDecoded = Decoded(format, first);
        emit m_dlg.Received(WrapWireFrame(format, first));
        ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Stream()->Frames() == 1; }, 10000));
        const std::string strFirst =
            Mismatch(pView->grab().toImage(), pView->PictureRect(), firstDecoded);
        ASSERT_EQ(strFirst, "") << "the first frame is not what the view shows";

        QByteArray burst;
        for (int i = 0; i < c.m_nFrames; ++i) burst += WrapWireFrame(format, BlockPayload(2 + i));
        ASSERT_GE(burst.size(), 4 << 20);
        emit m_dlg.Received(burst);
        // Framed at once: the stream's newest frame is now another one.
        ASSERT_EQ(pView->Stream()->Frames(), 1 + c.m_nFrames);
        // No event loop in between: the view has not refreshed, its picture is the first frame.
        EXPECT_EQ(Mismatch(pView->grab().toImage(), pView->PictureRect(), firstDecoded), "")
            << "a repaint before the refresh does not draw the frame the picture was given";

        const cv::Mat lastDecoded = Decoded(format, BlockPayload(1 + c.m_nFrames));
        std::string strLast;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                strLast = Mismatch(pView->grab().toImage(), pView->PictureRect(), lastDecoded);
                return strLast.empty();
            },
            10000))
            << "the refresh does not show the newest frame:\n"
            << strLast;
        pView->close();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return m_dlg.FrameMeter()->LiveView() == nullptr; }, 5000));
    }
}

// A side caption replaced by a shorter one over a picture of the same size (only its band is
// repainted) leaves nothing of the old one on the screen, also where it ran past its picture.
TEST_F(LivePictureTest, AShorterSideCaptionLeavesNothingOfTheLongerOne) {
    const struct {
        const char* m_pszBefore;
        const char* m_pszAfter;
    } kCases[] = {
        {"正在接收: 57,078 / 76,800 字节", "正在接收: 5,800 / 76,800 字节"},
        {"正在接收: 1,234,567 / 2,457,600 字节, 比小图宽得多的一行", "8 位灰度"},
        {"5-6-5 低字节在前", ""},
    };
    CLivePicture picture;
    picture.resize(640, 360);
    picture.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picture));
    const cv::Mat main(120, 160, CV_8UC1, cv::Scalar(200));
    const cv::Mat side(120, 160, CV_8UC1, cv::Scalar(90));
    picture.SetMain(PictureImage(main), -1, true);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.m_pszBefore);
        picture.SetSide(0, PictureImage(side), QString::fromUtf8(c.m_pszBefore));
        ASSERT_TRUE(QTest::qWaitFor([&] { return OnScreen(&picture) == Drawn(&picture); }, 5000));
        picture.SetSide(0, PictureImage(side), QString::fromUtf8(c.m_pszAfter));
        EXPECT_TRUE(QTest::qWaitFor([&] { return OnScreen(&picture) == Drawn(&picture); }, 5000))
            << "the screen still holds part of the old caption";
    }
}

}  // namespace
