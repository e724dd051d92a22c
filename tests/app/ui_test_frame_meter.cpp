// What 保存's and 发送's tooltips say when things go wrong: bytes dropped at the receive limit, a
// port lost in mid-send, a send given up, and where the next frame is saved.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/FrameMeter.h"
#include "frames/FrameProgress.h"
#include "app/Preview.h"
#include "support/DlgFixture.h"
#include "support/Pty.h"

// Failure messages show text, not UTF-16 units.
void PrintTo(const QString& strText, std::ostream* pOut) {
    *pOut << strText.toStdString();
}

namespace {

class FrameMeterTest : public CDlgTest {
protected:
    void SetUp() override { ShowAndOpen(); }
    void TearDown() override { ClosePreview(); }

    // The figure in "最近 1 秒: N 字节/秒".
    static qint64 RateIn(const QString& strTip) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("最近 1 秒: ([0-9,]+) 字节/秒")).match(strTip);
        return match.hasMatch() ? match.captured(1).remove(',').toLongLong() : -1;
    }

    // A 640 x 480 frame picked for 发送; the device reads none of it yet.
    void StartSend() {
        ASSERT_NO_FATAL_FAILURE(PickToSend(m_files.filePath(QStringLiteral("send.png")), 640, 480));
        Press(IDC_SEND);
        ASSERT_GT(m_dlg.m_ctrlComm.PendingOutput(), 0);
    }

    QTemporaryDir m_files;  // picked files, apart from the folder frames are saved into
    CPty m_pty;
    CPortLink m_link{8, m_pty.SlavePath()};
};

TEST_F(FrameMeterTest, WhileBytesAreDroppedAtTheLimitTheRateAndLastByteCountThem) {
    m_dlg.m_nReceiveLimit = 1000;
    m_pty.Write(QByteArray(1000, '\x21'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() == 1000; }, 10000));
    QElapsedTimer sinceFull;
    sinceFull.start();
    // The device keeps sending past the limit; nothing more is kept.
    std::atomic<bool> bStop{false};
    std::thread device([&] {
        while (!bStop) {
            m_pty.Write(QByteArray(2000, '\x22'));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Longer than the rate's window: a meter that only watched the buffer would show 0 now.
    const bool bDropping = QTest::qWaitFor(
        [&] { return sinceFull.elapsed() > 1500 && ShownTip(IDC_SAVE).contains("已丢弃"); }, 20000);
    const QString strTip = ShownTip(IDC_SAVE);
    bStop = true;
    device.join();
    ASSERT_TRUE(bDropping) << strTip.toStdString();
    EXPECT_EQ(g_strRawData.size(), 1000);
    EXPECT_GT(RateIn(strTip), 0) << strTip.toStdString();
    // The last byte arrived just now, not when the buffer filled.
    const QRegularExpressionMatch last =
        QRegularExpression(QStringLiteral("最后一个字节在 ([0-9.]+) 秒前")).match(strTip);
    ASSERT_TRUE(last.hasMatch()) << strTip.toStdString();
    EXPECT_LT(last.captured(1).toDouble() * 1000, sinceFull.elapsed() - 500)
        << strTip.toStdString();
    EXPECT_TRUE(strTip.contains(QStringLiteral("其后收到的 "))) << strTip.toStdString();

    // Once the line is quiet, 保存 empties the stores: nothing counts as dropped any more.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_dlg.FrameMeter()->ReceiveProgress().nSinceLastMs >= kQuietMs; }, 10000));
    Press(IDC_SAVE);
    EXPECT_FALSE(ShownTip(IDC_SAVE).contains("已丢弃"));
}

TEST_F(FrameMeterTest, SaveTipNamesTheFolderOfTheNextFileAndTheLastFileWritten) {
    const QString strFolder =
        QStringLiteral("保存到文件夹: %1").arg(QDir::toNativeSeparators(QDir::currentPath()));
    QString strTip = ShownTip(IDC_SAVE);
    EXPECT_TRUE(strTip.contains(strFolder)) << strTip.toStdString();
    EXPECT_FALSE(strTip.contains(QStringLiteral("上一次保存"))) << strTip.toStdString();

    SetField(IDC_WIDTH, QStringLiteral("4"));
    SetField(IDC_HEIGHT, QStringLiteral("4"));
    m_pty.Write(QByteArray(32, '\x40'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() == 32; }, 10000));
    Press(IDC_SAVE);
    const QStringList saved = QDir(m_dir.path()).entryList({"*.jpg"}, QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    strTip = ShownTip(IDC_SAVE);
    EXPECT_TRUE(strTip.contains(
        QStringLiteral("上一次保存: %1").arg(QDir::toNativeSeparators(m_dir.filePath(saved[0])))))
        << strTip.toStdString();

    // 发送 moves the current folder to the picked file's; the tip follows it.
    ASSERT_NO_FATAL_FAILURE(StartSend());
    strTip = ShownTip(IDC_SAVE);
    EXPECT_TRUE(strTip.contains(
        QStringLiteral("保存到文件夹: %1").arg(QDir::toNativeSeparators(m_files.path()))))
        << strTip.toStdString();
    m_pty.Read(307'200);
}

TEST_F(FrameMeterTest, SendTipNeverSaysAllWentOutWhenSomeWasThrownAway) {
    struct CCase {
        const char* pszName;
        std::function<void()> fnEnd;
    };
    const CCase cases[] = {
        // 关闭 while the frame drains, then 放弃发送.
        {"closing port gives up",
         [this] {
             Press(IDC_OPEN);
             ASSERT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
             m_dlg.m_ctrlComm.DiscardOutput();
         }},
        // The device goes away in mid-send: the port fails and is closed.
        {"port fault", [this] { m_pty.CloseMaster(); }},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (!m_dlg.m_ctrlComm.GetPortOpen()) Press(IDC_OPEN);
        ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
        ASSERT_NO_FATAL_FAILURE(StartSend());
        const QByteArray got = m_pty.Read(50'000);
        ASSERT_GE(got.size(), 50'000);
        ASSERT_NO_FATAL_FAILURE(c.fnEnd());
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_dlg.m_ctrlComm.PendingOutput() == 0; }, 10000));
        const QString strTip = ShownTip(IDC_SEND);
        EXPECT_FALSE(strTip.contains(QStringLiteral("全部发出"))) << strTip.toStdString();
        EXPECT_TRUE(strTip.startsWith(QStringLiteral("上一次发送没有完成: 307,200 字节中")))
            << strTip.toStdString();
        // And it stays so once the meter has moved on from that send.
        QTest::qWait(3 * CFrameMeter::kFrameMs);
        EXPECT_EQ(ShownTip(IDC_SEND), strTip);
        m_watcher.m_boxes.clear();
        if (std::string(c.pszName) == "port fault") break;  // the line is gone for good
    }
}

}  // namespace
