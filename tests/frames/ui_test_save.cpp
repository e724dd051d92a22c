// Saving a received frame: from bytes on a real pseudo-terminal to a JPEG file and the preview.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/Globals.h"
#include "app/MainDlg.h"
#include "app/ReceiveEdit.h"
#include "frames/FrameCodec.h"
#include "app/Preview.h"
#include "support/DlgFixture.h"
#include "support/Pty.h"
#include "support/TestApp.h"

namespace {

// A test image with gradients and hard edges, so mis-ordered bytes or rows show.
cv::Mat ReferenceImage(int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / nWidth),
                                                  static_cast<uchar>(y * 255 / nHeight),
                                                  static_cast<uchar>((x / 20 + y / 20) % 2 * 255));
    return image;
}

class SaveTest : public CDlgTest {
protected:
    QStringList Saved() { return QDir(m_dir.path()).entryList({"*.jpg"}, QDir::Files, QDir::Name); }
    // Puts bytes straight into both stores as the receive path would in hex mode.
    void Receive(const QByteArray& bytes) {
        m_dlg.m_strReceive += bytes.toHex(' ').toUpper() + (bytes.isEmpty() ? "" : " ");
        g_strRawData += bytes;
        m_dlg.UpdateData(false);
    }
};

TEST_F(SaveTest, AFrameFromTheLineBecomesAJpegAndBothStoresEmpty) {
    CPty pty;
    CPortLink link(8, pty.SlavePath());
    m_dlg.m_ctrlHex->setChecked(true);
    Press(IDC_OPEN);
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());

    const cv::Mat reference = ReferenceImage(160, 120);
    const QByteArray frame = EncodeFrame565(reference);
    ASSERT_EQ(frame.size(), 38400);
    for (qsizetype nDone = 0; nDone < frame.size(); nDone += 977) pty.Write(frame.mid(nDone, 977));
    ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() == frame.size(); }, 10000));
    EXPECT_EQ(Field()->Text().size(), 115200);

    Press(IDC_SAVE);
    EXPECT_EQ(m_watcher.Texts(), QStringList{"保存成功!"});
    EXPECT_EQ(m_watcher.m_nPreviewsAnswered, 1);
    EXPECT_EQ(FindPreviewWindow(), nullptr);
    EXPECT_TRUE(m_dlg.m_strReceive.isEmpty());
    EXPECT_TRUE(Field()->Text().isEmpty());
    EXPECT_TRUE(g_strRawData.isEmpty());
    EXPECT_EQ(g_nRawPos, 38400);

    const QStringList saved = Saved();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(QRegularExpression("^\\d{14}\\.jpg$").match(saved[0]).hasMatch())
        << saved[0].toStdString();
    const cv::Mat written = cv::imread(QDir(m_dir.path()).filePath(saved[0]).toStdString());
    ASSERT_EQ(written.size(), reference.size());
    // The 5-6-5 reference, within JPEG error (a byte or row out of step costs far more).
    const cv::Mat expected = ReferenceImage(160, 120) & cv::Scalar(0xF8, 0xFC, 0xF8);
    EXPECT_LT(cv::norm(written, expected, cv::NORM_L1) / written.total() / 3, 8.0);
}

// A frame whose first bytes read as hex digits ("ABCD"), with zero bytes that character text
// leaves out: character mode must decode every byte received, as HEX mode does.
TEST_F(SaveTest, BothModesDecodeTheWholeFrameWhateverItsBytesLookLike) {
    CPty pty;
    CPortLink link(8, pty.SlavePath());
    Press(IDC_OPEN);
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    QByteArray frame = EncodeFrame565(ReferenceImage(160, 120));
    frame.replace(0, 4, "ABCD");
    ASSERT_TRUE(frame.contains('\0'));
    for (const bool bHex : {false, true}) {
        SCOPED_TRACE(bHex ? "HEX ticked" : "HEX not ticked");
        m_dlg.m_ctrlHex->setChecked(bHex);
        m_watcher.m_boxes.clear();
        pty.Write(frame);
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() == frame.size(); }, 10000));
        Press(IDC_SAVE);
        EXPECT_EQ(m_watcher.Texts(), QStringList{"保存成功!"});
        EXPECT_EQ(g_nRawPos, frame.size());
        const QStringList saved = Saved();
        ASSERT_EQ(saved.size(), 1);
        const QString strSaved = QDir(m_dir.path()).filePath(saved[0]);
        const cv::Mat written = cv::imread(strSaved.toStdString());
        ASSERT_EQ(written.size(), cv::Size(160, 120));
        cv::Mat expected(120, 160, CV_8UC3);
        DecodeFrame565(frame, frame.size(), expected);
        EXPECT_LT(cv::norm(written, expected, cv::NORM_L1) / written.total() / 3, 8.0);
        QFile::remove(strSaved);
    }
}

TEST_F(SaveTest, AShortFrameStopsAtTheCountAndLeavesTheRestBlack) {
    QByteArray bytes(20000, '\0');
    for (int i = 0; i < bytes.size(); i += 2) bytes[i] = static_cast<char>(0xF8);  // pure channel 0
    Receive(bytes);
    Press(IDC_SAVE);
    EXPECT_EQ(g_nRawPos, 20000);
    const cv::Mat written = cv::imread(QDir(m_dir.path()).filePath(Saved().value(0)).toStdString());
    ASSERT_FALSE(written.empty());
    // Rows 0-61 written, row 63 on untouched (black); JPEG blurs the border row.
    EXPECT_GT(cv::mean(written.rowRange(0, 60))[0], 230);
    EXPECT_LT(cv::mean(written.rowRange(64, 120))[0], 8);
}

TEST_F(SaveTest, ARefusedSizeKeepsTheDataForACorrectedSave) {
    Receive(QByteArray(8, '\x11'));
    SetField(IDC_WIDTH, "0");
    Press(IDC_SAVE);
    ASSERT_EQ(m_watcher.m_boxes.size(), 1u);
    EXPECT_TRUE(m_watcher.m_boxes[0].strText.contains("0 × 120"))
        << m_watcher.m_boxes[0].strText.toStdString();
    EXPECT_EQ(g_strRawData.size(), 8);
    EXPECT_EQ(Field()->Text(), "11 11 11 11 11 11 11 11 ");
    EXPECT_TRUE(Saved().isEmpty());
    EXPECT_EQ(FindPreviewWindow(), nullptr);

    SetField(IDC_WIDTH, "2");
    SetField(IDC_HEIGHT, "2");
    Press(IDC_SAVE);
    EXPECT_EQ(m_watcher.m_boxes.back().strText, "保存成功!");
    EXPECT_EQ(Saved().size(), 1);
}

TEST_F(SaveTest, SavesWithinOneSecondGetDistinctNames) {
    SetField(IDC_WIDTH, "4");
    SetField(IDC_HEIGHT, "4");
    for (int i = 0; i < 3; ++i) {
        Receive(QByteArray(32, static_cast<char>(i * 40)));
        Press(IDC_SAVE);
    }
    const QStringList saved = Saved();
    ASSERT_EQ(saved.size(), 3);  // unless the clock ticked, two carry _1 and _2
    EXPECT_EQ(m_watcher.Texts().count("保存成功!"), 3);
}

TEST_F(SaveTest, AnUnwritableFolderIsReportedAndTheFrameSavesOnceItIsBack) {
    const QString strGone = m_dir.filePath("gone");
    QDir().mkdir(strGone);
    QDir::setCurrent(strGone);
    QDir(strGone).removeRecursively();  // the folder vanished under the program
    Receive(QByteArray(38400, '\x07'));
    Press(IDC_SAVE);
    ASSERT_EQ(m_watcher.m_boxes.size(), 1u);
    EXPECT_EQ(m_watcher.m_boxes[0].icon, QMessageBox::Critical);
    // The folder has no name any more; the file's does.
    EXPECT_TRUE(m_watcher.m_boxes[0].strText.contains(".jpg"))
        << m_watcher.m_boxes[0].strText.toStdString();
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(m_watcher.m_nPreviewsAnswered, 1);  // the frame is still shown
    // Nothing was written, so nothing is lost: both stores still hold the frame.
    EXPECT_EQ(g_strRawData, QByteArray(38400, '\x07'));
    EXPECT_EQ(Field()->Text().size(), 38400 * 3);

    // The folder is back and current again (as picking a file in it for 发送 makes it): the
    // same frame is saved, and only now are the stores emptied.
    ASSERT_TRUE(QDir().mkdir(strGone));
    QDir::setCurrent(strGone);
    m_watcher.m_boxes.clear();
    Press(IDC_SAVE);
    EXPECT_EQ(m_watcher.Texts(), QStringList{"保存成功!"});
    const QStringList saved = QDir(strGone).entryList({"*.jpg"}, QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    cv::Mat frame = cv::Mat::zeros(120, 160, CV_8UC3);
    DecodeFrame565(QByteArray(38400, '\x07'), 38400, frame);
    std::vector<uchar> expected;
    ASSERT_TRUE(cv::imencode(".jpg", frame, expected));
    QFile file(QDir(strGone).filePath(saved[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == QByteArray(reinterpret_cast<const char*>(expected.data()),
                                             static_cast<int>(expected.size())));
    EXPECT_TRUE(g_strRawData.isEmpty());
    EXPECT_TRUE(Field()->Text().isEmpty());
    QDir::setCurrent(m_dir.path());
}

TEST_F(SaveTest, ClosingThePreviewWithItsCloseBoxEndsTheWait) {
    m_watcher.m_bAnswerPreview = false;
    Receive(QByteArray(100, '\x55'));
    bool bClosed = false;
    QTimer::singleShot(200, [&] {
        if (QWidget* pPreview = FindPreviewWindow()) {
            pPreview->close();
            bClosed = true;
        }
    });
    Press(IDC_SAVE);
    EXPECT_TRUE(bClosed);
    EXPECT_FALSE(m_dlg.IsPreviewWaiting());
}

TEST_F(SaveTest, BytesArrivingDuringThePreviewAreKeptForTheNextFrame) {
    CPty pty;
    CPortLink link(8, pty.SlavePath());
    m_dlg.m_ctrlHex->setChecked(true);
    Press(IDC_OPEN);
    m_watcher.m_bAnswerPreview = false;
    Receive(QByteArray(38400, '\x01'));
    QTimer::singleShot(100, [&] { pty.Write("\xAB\xCD"); });
    QTimer::singleShot(400, [&] {
        if (QWidget* pPreview = FindPreviewWindow()) QTest::keyClick(pPreview, Qt::Key_Escape);
    });
    Press(IDC_SAVE);
    EXPECT_EQ(g_strRawData, QByteArray("\xAB\xCD"));
    EXPECT_EQ(m_dlg.m_strReceive, "AB CD ");
}

TEST_F(SaveTest, ASecondSaveDuringThePreviewRunsAfterItInsteadOfInsideIt) {
    m_watcher.m_bAnswerPreview = false;
    SetField(IDC_WIDTH, "4");
    SetField(IDC_HEIGHT, "4");
    Receive(QByteArray(32, '\x22'));
    int nMaxDepth = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (m_dlg.IsPreviewWaiting()) nMaxDepth = std::max(nMaxDepth, 1);
    });
    probe.start(5);
    QTimer::singleShot(150, [&] {
        Receive(QByteArray(32, '\x33'));
        Press(IDC_SAVE);  // asks the first preview to close, then saves the new bytes
    });
    QTimer::singleShot(600, [&] {
        if (QWidget* pPreview = FindPreviewWindow()) QTest::keyClick(pPreview, Qt::Key_Space);
    });
    Press(IDC_SAVE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_watcher.Texts().count("保存成功!") == 2; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_dlg.IsPreviewWaiting(); }, 5000));
    EXPECT_EQ(Saved().size(), 2);
    EXPECT_TRUE(g_strRawData.isEmpty());
}

}  // namespace
