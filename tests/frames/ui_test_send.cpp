// Sending an image file: from the picked file to the bytes read back on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <opencv2/imgcodecs.hpp>

#include "app/MainDlg.h"
#include "app/Preview.h"
#include "support/DlgFixture.h"
#include "support/Pty.h"
#include "support/TestApp.h"

namespace {

// Drives the send command through the dialog and compares what arrives on the other end of a
// pseudo-terminal with bytes computed from the picked image. The fixture opens the port before
// each test and replaces the file chooser with one that returns m_strPick, so a test sets the pick
// and the size fields first and then presses 发送. Send does both steps and reads the result. The
// tests cover exact frame content, cropping, refused input, cancelling, a closed port and a frame
// large enough to outlast the command handler.
class SendTest : public CDlgTest {
protected:
    void SetUp() override {
        // The lambda reads m_strPick when the chooser is called, not here, so each press returns
        // the path set just before it.
        m_dlg.m_pfnChooseImageFile = [this](QWidget*) {
            ++m_nChooserCalls;
            return m_strPick;
        };
        Press(IDC_OPEN);
        ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    }
    void TearDown() override { ClosePreview(); }

    // Writes image as a lossless PNG at strRelative inside the temporary folder.
    QString WriteImage(const QString& strRelative, const cv::Mat& image) {
        const QString strPath = m_dir.filePath(strRelative);
        QDir().mkpath(QFileInfo(strPath).absolutePath());
        // Encoding in memory and writing through QFile keeps OpenCV away from the path, which may
        // hold non-ASCII characters.
        std::vector<uchar> png;
        cv::imencode(".png", image, png);
        QFile file(strPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(png.data()), static_cast<qint64>(png.size()));
        return strPath;
    }
    // Presses 发送 with strPath picked and returns what reached the device.
    QByteArray Send(const QString& strPath, qsizetype nExpected) {
        m_strPick = strPath;
        Press(IDC_SEND);
        // Expecting nothing means waiting out the whole limit, so that case gets the shorter one.
        return m_pty.Read(nExpected, nExpected == 0 ? 300 : 3000);
    }

    QString m_strPick;
    int m_nChooserCalls = 0;
    // Must stay declared before m_link, whose initializer calls SlavePath() on it; members are
    // initialized in declaration order.
    CPty m_pty;
    CPortLink m_link{8, m_pty.SlavePath()};
};

// Channel 0 changes by 7 per column and 13 per row, modulo 256, so a shifted pixel or row alters
// the bytes: at (159, 119) it is 2660 & 0xFF = 100. The other channels differ from it, which
// exposes a wrong channel.
cv::Mat PatternImage(int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x * 7 + y * 13) & 0xFF),
                                                  static_cast<uchar>(x), static_cast<uchar>(y));
    return image;
}

// What the device should receive: channel 0 halved, rows from the top.
QByteArray ExpectedFrame(const cv::Mat& image, int nWidth, int nHeight) {
    QByteArray frame;
    // Reads only the top-left nWidth × nHeight block, so image may be larger than the frame but
    // must not be smaller.
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            frame += static_cast<char>(image.at<cv::Vec3b>(y, x)[0] >> 1);
    return frame;
}

TEST_F(SendTest, AFrameSizedImageSendsEveryPixelHalved) {
    const cv::Mat image = PatternImage(160, 120);
    const QByteArray received = Send(WriteImage("frame.png", image), 19200);
    EXPECT_EQ(received.size(), 19200);
    EXPECT_EQ(received, ExpectedFrame(image, 160, 120));
    EXPECT_TRUE(m_watcher.m_boxes.empty());
    EXPECT_EQ(m_watcher.m_nPreviewsAnswered, 1);
    EXPECT_EQ(FindPreviewWindow(), nullptr);
    // Nothing more follows the frame.
    EXPECT_TRUE(m_pty.Read(1, 200).isEmpty());
}

TEST_F(SendTest, ChannelZeroExtremesArriveHalved) {
    SetField(IDC_WIDTH, "4");
    SetField(IDC_HEIGHT, "1");
    // The other two channels hold 9, which would arrive as 4 if one of them were sent instead.
    cv::Mat image(1, 4, CV_8UC3, cv::Scalar(9, 9, 9));
    const uchar kValues[] = {255, 254, 1, 0};
    for (int x = 0; x < 4; ++x) image.at<cv::Vec3b>(0, x)[0] = kValues[x];
    // The explicit length is needed because the expected bytes contain zeros; without it the array
    // would end after the two 0x7F bytes.
    EXPECT_EQ(Send(WriteImage("edges.png", image), 4), QByteArray("\x7F\x7F\x00\x00", 4));
}

TEST_F(SendTest, ALargerImageSendsItsTopLeftBlock) {
    SetField(IDC_WIDTH, "33");
    SetField(IDC_HEIGHT, "17");
    const cv::Mat image = PatternImage(100, 50);
    // 33 × 17 gives 561 bytes, and byte 33 must be the first pixel of the image's second row, not
    // the 34th of its first.
    EXPECT_EQ(Send(WriteImage("big.png", image), 33 * 17), ExpectedFrame(image, 33, 17));
}

TEST_F(SendTest, ANonAsciiPathLoadsAndBecomesTheCurrentFolder) {
    const cv::Mat image = PatternImage(160, 120);
    const QString strPath = WriteImage("图片/测试 帧.png", image);
    EXPECT_EQ(Send(strPath, 19200), ExpectedFrame(image, 160, 120));
    EXPECT_EQ(QDir::current().canonicalPath(), QFileInfo(strPath).dir().canonicalPath());
}

TEST_F(SendTest, RefusalsSendNothingAndSayWhy) {
    const QString strSmall = WriteImage("small.png", PatternImage(80, 60));
    const QString strEmpty = m_dir.filePath("empty.jpg");
    QFile(strEmpty).open(QIODevice::WriteOnly);
    const QString strText = m_dir.filePath("notes.jpg");
    {
        // The inner scope closes the file, flushing its text to disk before the dialog reads it.
        QFile file(strText);
        file.open(QIODevice::WriteOnly);
        file.write("not an image at all");
    }
    const struct {
        QString strPath;
        const char* pszWidth;
        QStringList mustContain;
    } kCases[] = {
        {strSmall, "160", {"small.png", "80", "60", "160", "120"}},
        {strEmpty, "160", {"empty.jpg"}},
        {strText, "160", {"notes.jpg"}},
        {m_dir.filePath("missing.png"), "160", {"missing.png"}},
        {strSmall, "0", {"0"}},
        {strSmall, "-3", {"-3"}},
    };
    for (const auto& c : kCases) {
        m_watcher.m_boxes.clear();
        // Set on every round, since the field keeps the previous case's width.
        SetField(IDC_WIDTH, c.pszWidth);
        EXPECT_TRUE(Send(c.strPath, 0).isEmpty()) << c.strPath.toStdString();
        ASSERT_EQ(m_watcher.m_boxes.size(), 1u) << c.strPath.toStdString();
        for (const QString& strPart : c.mustContain)
            EXPECT_TRUE(m_watcher.m_boxes[0].strText.contains(strPart))
                << m_watcher.m_boxes[0].strText.toStdString() << " lacks " << strPart.toStdString();
        EXPECT_EQ(FindPreviewWindow(), nullptr) << "preview left after " << c.strPath.toStdString();
    }
}

TEST_F(SendTest, CancellingTheChooserChangesNothing) {
    const QString strBefore = QDir::currentPath();
    EXPECT_TRUE(Send(QString(), 0).isEmpty());
    // Shows that the press did reach the chooser, so the silence comes from the empty path.
    EXPECT_EQ(m_nChooserCalls, 1);
    EXPECT_TRUE(m_watcher.m_boxes.empty());
    EXPECT_EQ(m_watcher.m_nPreviewsAnswered, 0);
    EXPECT_EQ(QDir::currentPath(), strBefore);
}

TEST_F(SendTest, WithThePortClosedTheErrorIsShownAndThePreviewStays) {
    Press(IDC_OPEN);  // close
    ASSERT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    m_watcher.m_bAnswerPreview = false;  // let the one-second wait run out
    EXPECT_TRUE(Send(WriteImage("frame.png", PatternImage(160, 120)), 0).isEmpty());
    ASSERT_EQ(m_watcher.m_boxes.size(), 1u);
    EXPECT_EQ(m_watcher.m_boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(m_watcher.m_boxes[0].strText.contains("COM8"));
    // This preview outlives the command, and TearDown closes it.
    EXPECT_NE(FindPreviewWindow(), nullptr);
}

TEST_F(SendTest, ALargeFrameDrainsCompletelyWhileTheWindowStaysResponsive) {
    SetField(IDC_WIDTH, "640");
    SetField(IDC_HEIGHT, "480");
    const cv::Mat image = PatternImage(640, 480);
    // Bypasses Send because 307200 bytes get a longer read limit.
    m_strPick = WriteImage("vga.png", image);
    Press(IDC_SEND);
    // The handler has returned with the bytes still queued; they drain as the loop runs.
    const QByteArray received = m_pty.Read(640 * 480, 5000);
    EXPECT_EQ(received, ExpectedFrame(image, 640, 480));
    EXPECT_EQ(m_dlg.m_ctrlComm.PendingOutput(), 0);
}

}  // namespace
