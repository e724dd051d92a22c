// The live view's snapshot and recording: the frame shown saved, every frame written whole, the
// video in real time, a full disk, and recording while following the main window's buffer.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "app/LiveRecorder.h"
#include "app/LiveView.h"
#include "tests/app/LiveViewFixture.h"

namespace {

using LiveViewTest = CLivePortFixture;
using LiveStreamTest = CLiveStreamFixture;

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

// Ctrl+S writes the picture shown, exactly, as a PNG named after the time in the current folder;
// a second in the same second takes the next free name. The name shows in the view.
TEST_F(LiveStreamTest, SnapshotSavesTheFrameShown) {
    const QString strLine = QStringLiteral("rgb565le 40x30 marker=FFAA");
    const CWireFormat format = Format(strLine);
    CLiveView* pView = OpenStream(strLine);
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
    CLiveView* pView = OpenStream(QStringLiteral("jpeg length=le32"));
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
    CLiveView* pView = OpenStream(strLine);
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

}  // namespace
