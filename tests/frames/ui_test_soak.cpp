// Soak: many frames in a row from a pseudo-terminal, each saved as it arrives; every file,
// every byte and the memory are checked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "support/DlgFixture.h"
#include "support/Pty.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Freed memory waits in the sanitizer's quarantine, so resident memory says nothing there.
constexpr bool kResidentMemoryMeaningful = false;
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif

// Frames in a row; PIXLANE_SOAK_FRAMES asks for a longer run.
int SoakFrames() {
    const int nFrames = qEnvironmentVariableIntValue("PIXLANE_SOAK_FRAMES");
    return nFrames > 0 ? nFrames : 200;
}

int64_t ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);) {
        if (strLine.rfind("VmRSS:", 0) == 0) return std::stoll(strLine.substr(6));
    }
    return -1;
}

// Frame k: ramps that move with k and a checkerboard whose phase flips with k, so a file
// holding a neighbouring frame, or rows out of step, shows as a large difference.
cv::Mat FrameImage(int k, int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>((x + 3 * k) * 255 / (nWidth + 600)),
                          static_cast<uchar>((y * 2 + 5 * k) % 256),
                          static_cast<uchar>((x / 16 + y / 16 + k) % 2 * 255));
    return image;
}

// The device's bytes for an image: 5-6-5 pixels, high byte first, channel 0 in the top bits.
QByteArray DeviceBytes(const cv::Mat& image) {
    QByteArray bytes;
    bytes.reserve(static_cast<int>(image.total() * 2));
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b& p = image.at<cv::Vec3b>(y, x);
            const unsigned nValue = ((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3);
            bytes += static_cast<char>(nValue >> 8);
            bytes += static_cast<char>(nValue & 0xFF);
        }
    return bytes;
}

class SoakTest : public CDlgTest {
protected:
    QSet<QString> SavedNames() const {
        const QStringList names = QDir(m_dir.path()).entryList({"*.jpg"}, QDir::Files);
        return QSet<QString>(names.begin(), names.end());
    }

    CPty m_pty;
    CPortLink m_link{8, m_pty.SlavePath()};
};

TEST_F(SoakTest, FramesReceivedAndSavedInARowAllArriveWholeAndMemoryStaysFlat) {
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    constexpr int kWarmUpFrames = 20;
    const int nFrames = SoakFrames();
    m_dlg.m_ctrlHex->setChecked(true);
    Press(IDC_OPEN);
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());

    QRandomGenerator generator(77);
    int64_t nBaselineKb = 0;
    for (int k = 0; k < nFrames; ++k) {
        SCOPED_TRACE(k);
        const cv::Mat image = FrameImage(k, kWidth, kHeight);
        const QByteArray frame = DeviceBytes(image);
        // Pieces of any size, as a device and the kernel split them.
        for (qsizetype nDone = 0; nDone < frame.size();) {
            const qsizetype nPiece =
                std::min<qsizetype>(1 + generator.bounded(6000), frame.size() - nDone);
            m_pty.Write(frame.mid(nDone, nPiece));
            nDone += nPiece;
        }
        const bool bArrived =
            QTest::qWaitFor([&] { return g_strRawData.size() >= frame.size(); }, 10000);
        EXPECT_TRUE(bArrived);
        EXPECT_TRUE(g_strRawData == frame) << g_strRawData.size() << " bytes";
        EXPECT_EQ(m_dlg.m_strReceive.size(), frame.size() * 3);

        const QSet<QString> before = SavedNames();
        m_watcher.m_boxes.clear();
        Press(IDC_SAVE);
        EXPECT_EQ(m_watcher.Texts(), QStringList{"保存成功!"});
        EXPECT_TRUE(g_strRawData.isEmpty());
        EXPECT_TRUE(m_dlg.m_strReceive.isEmpty());
        EXPECT_EQ(g_nRawPos, frame.size());

        const QSet<QString> added = SavedNames() - before;
        EXPECT_EQ(added.size(), 1);
        if (added.size() == 1) {
            const cv::Mat written =
                cv::imread(QFile::encodeName(m_dir.filePath(*added.begin())).toStdString());
            ASSERT_EQ(written.size(), image.size());
            // The 5-6-5 image within JPEG error; a frame out of place costs far more.
            const cv::Mat expected = image & cv::Scalar(0xF8, 0xFC, 0xF8);
            EXPECT_LT(cv::norm(written, expected, cv::NORM_L1) / written.total() / 3, 8.0);
        }
        if (HasFailure()) break;  // the first frame that goes wrong tells the story
        if (k + 1 == kWarmUpFrames) nBaselineKb = ResidentKb();
    }
    EXPECT_EQ(SavedNames().size(), nFrames);

    if (kResidentMemoryMeaningful && nFrames > kWarmUpFrames) {
        // Frames and files are let go of as they are saved: what stays is caches, not frames.
        const int64_t nGrowthMb = (ResidentKb() - nBaselineKb) / 1024;
        RecordProperty("ResidentGrowthMb", static_cast<int>(nGrowthMb));
        EXPECT_LT(nGrowthMb, 16) << "resident memory kept growing over " << nFrames << " frames";
    }
}

}  // namespace
