// Soak: many frames in a row from the device simulator, each saved as it arrives; every file,
// every byte and the memory are checked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QSet>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "frames/FrameCodec.h"
#include "frames/FrameProgress.h"
#include "serial/PortNaming.h"
#include "serial/ReceiveFormat.h"
#include "support/DlgFixture.h"
#include "support/Pty.h"
#include "tools/devsim/DevSimCore.h"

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

// A line of /proc/self/status in kB: "VmRSS" now, "VmHWM" the peak so far.
int64_t StatusKb(const std::string& strField = "VmRSS") {
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);) {
        if (strLine.rfind(strField + ":", 0) == 0)
            return std::stoll(strLine.substr(strField.size() + 1));
    }
    return -1;
}

int64_t ResidentKb() {
    return StatusKb();
}

class SoakTest : public CDlgTest {
protected:
    ~SoakTest() override {
        m_device.kill();
        m_device.waitForFinished(5000);
    }

    QSet<QString> SavedNames() const {
        const QStringList names = QDir(m_dir.path()).entryList({"*.jpg"}, QDir::Files);
        return QSet<QString>(names.begin(), names.end());
    }

    // The simulator as port 8, sending its counter pattern unpaced each time it reads a line.
    void StartDevice(int nWidth, int nHeight) {
        m_device.setProgram(QStringLiteral(PIXLANE_DEVSIM_PATH));
        m_device.setArguments({"--port", "8", "--width", QString::number(nWidth), "--height",
                               QString::number(nHeight), "--pattern", "counter", "--on-enter",
                               "--fast", "--out-dir", m_dir.path()});
        m_device.setProcessChannelMode(QProcess::ForwardedChannels);
        m_device.start();
        ASSERT_TRUE(m_device.waitForStarted(5000));
        const QString strLink = PortLinkPath(8);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(strLink); }, 10000))
            << "the simulator never linked port 8";
    }

    QProcess m_device;
};

TEST_F(SoakTest, FramesReceivedAndSavedInARowAllArriveWholeAndMemoryStaysFlat) {
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    constexpr int kWarmUpFrames = 20;
    const int nFrames = SoakFrames();
    ASSERT_NO_FATAL_FAILURE(StartDevice(kWidth, kHeight));
    m_dlg.m_ctrlHex->setChecked(true);
    Press(IDC_OPEN);
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());

    int64_t nBaselineKb = 0;
    cv::Mat previous;
    for (int k = 0; k < nFrames; ++k) {
        SCOPED_TRACE(k);
        // The simulator numbers its frames from 1.
        const cv::Mat image = MakePattern(EPattern::Counter, kWidth, kHeight, k + 1);
        const QByteArray frame = EncodeFrame565(image);
        m_device.write("\n");
        const bool bArrived =
            QTest::qWaitFor([&] { return g_strRawData.size() >= frame.size(); }, 10000);
        EXPECT_TRUE(bArrived);
        QTest::qWait(1);  // a byte too many would show up now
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
            // The 5-6-5 image within JPEG error, and nearer to its own frame than to the one
            // before: the counter is all that tells neighbouring frames apart.
            const cv::Mat expected = image & cv::Scalar(0xF8, 0xFC, 0xF8);
            const double dError = cv::norm(written, expected, cv::NORM_L1) / written.total() / 3;
            EXPECT_LT(dError, 8.0);
            if (!previous.empty()) {
                const cv::Mat neighbour = previous & cv::Scalar(0xF8, 0xFC, 0xF8);
                EXPECT_LT(cv::norm(written, expected, cv::NORM_L1),
                          cv::norm(written, neighbour, cv::NORM_L1));
            }
        }
        previous = image;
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

TEST_F(SoakTest, ADeviceStreamingPastTheRealReceiveLimitLeavesTheFrameAndThePortWorking) {
    // A device that never stops, HEX ticked, nobody pressing 保存: the stores fill to their
    // limit and stop there; the program stays up and the first frame still saves.
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    CPty pty;
    CPortLink link(8, pty.SlavePath());
    m_dlg.m_ctrlHex->setChecked(true);
    Press(IDC_OPEN);
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    ASSERT_EQ(m_dlg.m_nReceiveLimit, kMaxReceiveBytes);

    const cv::Mat image = MakePattern(EPattern::Counter, kWidth, kHeight, 1);
    const QByteArray frame = EncodeFrame565(image);
    const QByteArray block = EncodeFrame565(MakePattern(EPattern::Counter, 512, 1024, 2));
    const qsizetype nTotal = kMaxReceiveBytes + 4 * block.size();
    pty.Write(frame);
    qsizetype nWritten = frame.size();
    for (; nWritten < nTotal; nWritten += block.size()) pty.Write(block);

    auto Notice = [] {
        for (QWidget* pWidget : QApplication::topLevelWidgets())
            if (pWidget->isVisible() && pWidget->objectName() == "ReceiveNotice")
                return qobject_cast<QMessageBox*>(pWidget);
        return static_cast<QMessageBox*>(nullptr);
    };
    const QString strDropped =
        QStringLiteral("已丢弃 %1 字节").arg(GroupedNumber(nWritten - kMaxReceiveBytes));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Notice() != nullptr && Notice()->text().contains(strDropped); }, 60000))
        << (Notice() ? Notice()->text().toStdString() : "no notice");
    EXPECT_EQ(g_strRawData.size(), kMaxReceiveBytes);
    EXPECT_EQ(m_dlg.m_strReceive.size(), 3 * kMaxReceiveBytes);
    EXPECT_TRUE(g_strRawData.startsWith(frame));
    EXPECT_TRUE(m_watcher.m_boxes.empty());
    const int64_t nPeakReceivingMb = StatusKb("VmHWM") / 1024;

    Press(IDC_SAVE);
    EXPECT_EQ(m_watcher.Texts(), QStringList{"保存成功!"});
    EXPECT_TRUE(g_strRawData.isEmpty());
    EXPECT_TRUE(m_dlg.m_strReceive.isEmpty());
    const QSet<QString> saved = SavedNames();
    ASSERT_EQ(saved.size(), 1);
    const cv::Mat written =
        cv::imread(QFile::encodeName(m_dir.filePath(*saved.begin())).toStdString());
    ASSERT_EQ(written.size(), image.size());
    const cv::Mat expected = image & cv::Scalar(0xF8, 0xFC, 0xF8);
    EXPECT_LT(cv::norm(written, expected, cv::NORM_L1) / written.total() / 3, 8.0);
    const int64_t nPeakSavingMb = StatusKb("VmHWM") / 1024;

    // Receiving goes on as usual.
    pty.Write(frame);
    ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() == frame.size(); }, 10000));
    EXPECT_EQ(g_strRawData, frame);

    RecordProperty("PeakResidentReceivingMb", static_cast<int>(nPeakReceivingMb));
    RecordProperty("PeakResidentSavingMb", static_cast<int>(nPeakSavingMb));
    if (kResidentMemoryMeaningful) {
        // Raw buffer and hex text, each held once: 1 GiB, plus the program itself.
        EXPECT_LT(nPeakReceivingMb, 1024 + 200);
        // Saving adds the count's scratch bytes (one per received byte) for a moment.
        EXPECT_LT(nPeakSavingMb, 1024 + 256 + 200);
    }
}

}  // namespace
