// A device that keeps streaming: the receive stores stop at their limit or when memory runs out,
// the user is told once without a modal box, 保存 still saves the frame, and receiving resumes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <opencv2/imgcodecs.hpp>

#include "frames/FrameCodec.h"
#include "frames/FrameProgress.h"
#include "support/DlgFixture.h"
#include "support/FailAlloc.h"
#include "support/Pty.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

QByteArray HexForm(const QByteArray& bytes) {
    return bytes.isEmpty() ? QByteArray() : bytes.toHex(' ').toUpper() + ' ';
}

QByteArray CharForm(QByteArray bytes) {
    return bytes.replace('\0', QByteArray());
}

// Smooth gradients and hard edges: a frame whose bytes are out of place would not match.
cv::Mat TestScene() {
    cv::Mat image(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / kWidth),
                                                  static_cast<uchar>(y * 255 / kHeight),
                                                  static_cast<uchar>((x / 20 + y / 20) % 2 * 255));
    return image;
}

QByteArray Filler(qsizetype nSize, char cSeed) {
    QByteArray bytes(nSize, Qt::Uninitialized);
    for (int i = 0; i < nSize; ++i) bytes[i] = static_cast<char>(cSeed + i * 7);
    return bytes;
}

class ReceiveLimitTest : public CDlgTest {
protected:
    void SetUp() override {
        Press(IDC_OPEN);
        ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    }

    // The receive notices up now; there should never be more than one.
    static QList<QMessageBox*> Notices() {
        QList<QMessageBox*> notices;
        for (QWidget* pWidget : QApplication::topLevelWidgets())
            if (pWidget->isVisible() && pWidget->objectName() == "ReceiveNotice")
                notices << qobject_cast<QMessageBox*>(pWidget);
        return notices;
    }
    // Waits until the one notice says that nDropped bytes were dropped.
    static bool WaitForNotice(qint64 nDropped) {
        const QString strDropped = QStringLiteral("已丢弃 %1 字节").arg(GroupedNumber(nDropped));
        return QTest::qWaitFor(
            [&] { return Notices().size() == 1 && Notices()[0]->text().contains(strDropped); },
            20000);
    }
    // The count of dropped bytes the one notice shows; -1 without one.
    static qint64 DroppedInNotice() {
        if (Notices().size() != 1) return -1;
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("已丢弃 ([\\d,]+) 字节")).match(Notices()[0]->text());
        return match.hasMatch() ? match.captured(1).remove(QLatin1Char(',')).toLongLong() : -1;
    }
    // Writes bytes in pieces as fast as the program takes them.
    void Stream(const QByteArray& bytes) {
        for (qsizetype nDone = 0; nDone < bytes.size(); nDone += 4093)
            m_pty.Write(bytes.mid(nDone, 4093));
    }
    // Presses 保存 (while allocations above nFailAbove fail, when not 0) and checks the written
    // file against the scene.
    void SaveAndCheck(const cv::Mat& scene, size_t nFailAbove = 0) {
        m_watcher.m_boxes.clear();
        g_nFailAllocAbove = nFailAbove;
        Press(IDC_SAVE);
        g_nFailAllocAbove = 0;
        EXPECT_EQ(m_watcher.Texts(), QStringList{"保存成功!"});
        EXPECT_TRUE(g_strRawData.isEmpty());
        EXPECT_TRUE(m_dlg.m_strReceive.isEmpty());
        const QStringList saved = QDir(m_dir.path()).entryList({"*.jpg"}, QDir::Files);
        ASSERT_EQ(saved.size(), 1);
        const cv::Mat written =
            cv::imread(QFile::encodeName(m_dir.filePath(saved[0])).toStdString());
        ASSERT_EQ(written.cols, kWidth);
        ASSERT_EQ(written.rows, kHeight);
        const cv::Mat expected = scene & cv::Scalar(0xF8, 0xFC, 0xF8);
        EXPECT_LT(cv::norm(written, expected, cv::NORM_L1) / written.total() / 3, 8.0);
        QFile::remove(m_dir.filePath(saved[0]));
    }

    CPty m_pty;
    CPortLink m_link{8, m_pty.SlavePath()};
};

TEST_F(ReceiveLimitTest, StreamingPastTheLimitKeepsTheFirstBytesAndTellsOnce) {
    struct CCase {
        const char* pszName;
        bool bHex;
    };
    const CCase cases[] = {{"HEX ticked", true}, {"HEX not ticked", false}};
    const cv::Mat scene = TestScene();
    const QByteArray frame = EncodeFrame565(scene);
    constexpr qsizetype kLimit = 50'000;  // one frame and some more
    m_dlg.m_nReceiveLimit = kLimit;
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_dlg.m_ctrlHex->setChecked(c.bHex);
        m_watcher.m_boxes.clear();
        const QByteArray stream = frame + Filler(200'000, 'c');
        Stream(stream);
        ASSERT_TRUE(WaitForNotice(stream.size() - kLimit));
        // The limit with its digits grouped, as every count of bytes the window shows.
        EXPECT_TRUE(Notices()[0]->text().contains(QStringLiteral("接收缓冲区已满 (50,000 字节)")))
            << Notices()[0]->text().toStdString();
        const QByteArray kept = stream.left(kLimit);
        EXPECT_EQ(g_strRawData, kept);
        EXPECT_EQ(m_dlg.m_strReceive, c.bHex ? HexForm(kept) : CharForm(kept));
        EXPECT_EQ(Field()->Text().constData(), m_dlg.m_strReceive.constData());
        EXPECT_TRUE(m_watcher.m_boxes.empty()) << "nothing modal while the device streams";

        // Still streaming: nothing more is kept, the same notice counts on.
        Stream(Filler(10'000, 'd'));
        ASSERT_TRUE(WaitForNotice(stream.size() + 10'000 - kLimit));
        EXPECT_EQ(g_strRawData.size(), kLimit);
        EXPECT_EQ(Notices().size(), 1);

        SaveAndCheck(scene);
        EXPECT_EQ(g_nRawPos, frame.size());

        // Receiving goes on as before, and no new notice comes with it.
        Stream("\x01\x02\x03");
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() == 3; }, 10000));
        EXPECT_EQ(g_strRawData, QByteArray("\x01\x02\x03"));
        EXPECT_EQ(m_dlg.m_strReceive, c.bHex ? "01 02 03 " : "\x01\x02\x03");
        EXPECT_EQ(Notices().size(), 1);
        EXPECT_EQ(Field()->Text(), m_dlg.m_strReceive);
        for (QMessageBox* pNotice : Notices()) pNotice->close();
        Press(IDC_SAVE);  // empty both stores for the next case
        for (const QString& strName : QDir(m_dir.path()).entryList({"*.jpg"}, QDir::Files))
            QFile::remove(m_dir.filePath(strName));
    }
}

TEST_F(ReceiveLimitTest, AChunkIsCutExactlyAtTheLimit) {
    m_dlg.m_ctrlHex->setChecked(true);
    m_dlg.m_nReceiveLimit = 10;
    Stream("0123456789ABCDEF");
    ASSERT_TRUE(WaitForNotice(6));
    EXPECT_EQ(g_strRawData, "0123456789");
    EXPECT_EQ(m_dlg.m_strReceive, HexForm("0123456789"));
}

TEST_F(ReceiveLimitTest, RunningOutOfMemoryIsToldAndReceivingResumesAfterSave) {
    if (!kCanFailAllocations) GTEST_SKIP() << "the sanitizer owns the allocator";
    m_dlg.m_ctrlHex->setChecked(true);
    const cv::Mat scene = TestScene();
    const QByteArray frame = EncodeFrame565(scene);
    // The hex text outgrows 1 MiB first; the frame itself fits.
    g_nFailAllocAbove = 1 << 20;
    const QByteArray stream = frame + Filler(1'000'000, 'm');
    Stream(stream);
    // Told, and every byte either kept or counted as dropped.
    const bool bTold = QTest::qWaitFor(
        [&] {
            return Notices().size() == 1 && Notices()[0]->text().contains("内存不足") &&
                   g_strRawData.size() + DroppedInNotice() == stream.size();
        },
        20000);
    if (!bTold) g_nFailAllocAbove = 0;
    ASSERT_TRUE(bTold) << (Notices().isEmpty() ? QString() : Notices()[0]->text()).toStdString();
    EXPECT_EQ(Notices()[0]->icon(), QMessageBox::Critical);
    EXPECT_TRUE(m_watcher.m_boxes.empty());
    // The stores stopped together, in step, before the failing chunk.
    ASSERT_GE(g_strRawData.size(), frame.size());
    EXPECT_LT(g_strRawData.size(), stream.size());
    const QByteArray kept = g_strRawData;  // compared while memory is short, without a copy
    g_nFailAllocAbove = 0;
    EXPECT_EQ(kept, stream.left(kept.size()));
    EXPECT_EQ(m_dlg.m_strReceive, HexForm(kept));

    // Memory is still short, shorter even than when storing stopped: 保存 needs nothing the
    // size of the received data, and saves.
    SaveAndCheck(scene, 256 << 10);
    Stream("\x10\x20");
    ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() == 2; }, 10000));
    EXPECT_EQ(m_dlg.m_strReceive, "10 20 ");
}

// The bytes cannot even be taken from the port: they are dropped there and counted, not lost
// without a count while the port's buffer stays full.
TEST_F(ReceiveLimitTest, InputTooLargeToTakeIsDroppedAndCounted) {
    if (!kCanFailAllocations) GTEST_SKIP() << "the sanitizer owns the allocator";
    m_dlg.m_ctrlHex->setChecked(true);
    // With receive events off the port gathers what arrives, as while the window is busy.
    m_dlg.m_ctrlComm.SetRThreshold(0);
    const QByteArray waiting = Filler(2'000'000, 'w');
    Stream(waiting);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_dlg.m_ctrlComm.BufferedInput() == waiting.size(); }, 20000));
    // Taking 2 MB at once fails; small pieces do not.
    g_nFailAllocAbove = 1 << 20;
    m_dlg.m_ctrlComm.SetRThreshold(1);
    Stream("\x01\x02");
    const bool bTold = QTest::qWaitFor(
        [&] {
            return Notices().size() == 1 && Notices()[0]->text().contains("内存不足") &&
                   g_strRawData.size() + DroppedInNotice() == waiting.size() + 2;
        },
        20000);
    g_nFailAllocAbove = 0;
    ASSERT_TRUE(bTold) << (Notices().isEmpty() ? QString() : Notices()[0]->text()).toStdString();
    EXPECT_EQ(m_dlg.m_ctrlComm.BufferedInput(), 0);
    EXPECT_EQ(m_dlg.m_strReceive, HexForm(g_strRawData));
}

TEST_F(ReceiveLimitTest, CharacterModeLinesBreakInTheFieldOnlyAsReceived) {
    m_dlg.m_ctrlHex->setChecked(false);
    // CR and LF in separate writes, so in separate arrivals.
    for (const QByteArray& piece :
         {QByteArray("OK\r"), QByteArray("\nERR 2\r"), QByteArray("\n\x01"), QByteArray("\r\n")}) {
        const qsizetype nBefore = g_strRawData.size();
        m_pty.Write(piece);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return g_strRawData.size() == nBefore + piece.size(); }, 10000));
    }
    const QByteArray expected("OK\r\nERR 2\r\n\x01\r\n");
    EXPECT_EQ(m_dlg.m_strReceive, expected);
    EXPECT_EQ(g_strRawData, expected);
    ASSERT_EQ(Field()->Text(), expected);
    // Lines "OK", "ERR 2", the control byte with its mark, and the empty line after it.
    ASSERT_EQ(Field()->LineCount(), 4);
    EXPECT_EQ(Field()->LineStart(1), 4);
    EXPECT_EQ(Field()->LineLength(1), 5);
    EXPECT_EQ(Field()->LineStart(2), 11);
    EXPECT_EQ(Field()->LineLength(2), 1);
    // What 保存 counts is the text as received.
    m_dlg.UpdateData(true);
    EXPECT_EQ(m_dlg.m_strReceive, expected);
}

TEST_F(ReceiveLimitTest, TheFieldShowsTheReceivedTextWithoutACopy) {
    m_dlg.m_ctrlHex->setChecked(true);
    m_pty.Write("\x41\x42");
    ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() == 2; }, 10000));
    EXPECT_EQ(Field()->Text().constData(), m_dlg.m_strReceive.constData());
    // An edit makes the field's own copy; the next arrival shows the text in place again.
    Field()->setFocus();
    Field()->SelectAll();
    QTest::keyClick(Field(), Qt::Key_Delete);
    EXPECT_NE(Field()->Text(), m_dlg.m_strReceive);
    m_pty.Write("\x43");
    ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() == 3; }, 10000));
    EXPECT_EQ(Field()->Text().constData(), m_dlg.m_strReceive.constData());
    // Reading the fields leaves a single copy too.
    m_dlg.UpdateData(true);
    EXPECT_EQ(Field()->Text().constData(), m_dlg.m_strReceive.constData());
    EXPECT_EQ(m_dlg.m_strReceive, "41 42 43 ");
}

}  // namespace
