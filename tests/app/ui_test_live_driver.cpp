// The PC's side of the live view's line: the poll, DTR and RTS at the port, the console, and a
// lost port opened again.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "app/LiveConsole.h"
#include "app/LiveView.h"
#include "tests/app/LiveViewFixture.h"

namespace {

using LiveViewTest = CLivePortFixture;
using LiveStreamTest = CLiveStreamFixture;

// The poll bytes reach the device when the line is applied, after each frame, or on a timer.
TEST_F(LiveStreamTest, PollReachesTheDeviceAtTheChosenMoments) {
    const CWireFormat format = Format(QStringLiteral("grey8 16x8 marker=55AA"));
    const QByteArray frame = Payload(format, TestPicture(16, 8, 1));
    {
        SCOPED_TRACE("after each frame");
        CLiveView* pView = OpenStream(QStringLiteral("grey8 16x8 marker=55AA poll=01"));
        ASSERT_NE(pView, nullptr);
        EXPECT_EQ(m_pty.Read(1), QByteArray("\x01")) << "nothing asked for the first frame";
        SendFrames(format, {frame});
        ASSERT_TRUE(WaitFrames(pView, 1));
        EXPECT_EQ(m_pty.Read(1), QByteArray("\x01")) << "nothing asked after the frame";
        EXPECT_EQ(m_pty.Read(1, 300), QByteArray()) << "asked more than once per frame";
    }
    {
        SCOPED_TRACE("at the start only");
        m_pty.ReadAvailable();
        Meter()->LiveView()->WireField()->setText(
            QStringLiteral("grey8 16x8 marker=55AA poll=\"snap\" poll-at=start"));
        QTest::keyClick(Meter()->LiveView()->WireField(), Qt::Key_Return);
        EXPECT_EQ(m_pty.Read(4), QByteArray("snap"));
        SendFrames(format, {frame});
        ASSERT_TRUE(WaitFrames(Meter()->LiveView(), 1));
        EXPECT_EQ(m_pty.Read(1, 300), QByteArray()) << "asked again after a frame";
    }
    {
        SCOPED_TRACE("every 100 ms");
        Meter()->LiveView()->WireField()->setText(
            QStringLiteral("grey8 16x8 marker=55AA poll=10 poll-at=100ms"));
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(Meter()->LiveView()->WireField(), Qt::Key_Return);
        EXPECT_EQ(m_pty.Read(4, 2000), QByteArray(4, '\x10'));
        // Four asks are three periods, less the timer's coarse slack.
        EXPECT_GE(clock.elapsed(), 270) << "the timer asked faster than every 100 ms";
    }
}

// DTR and RTS from the view reach the port's device at once: the modem-line interposer
// (pixlane_modemlines, preloaded into a run of this test in a process of its own, since a
// pseudo-terminal has no modem lines) logs each change the program makes.
TEST_F(LiveViewTest, ModemLinesReachThePortAtOnce) {
    const QByteArray strLog = qgetenv("PIXLANE_MODEM_LOG");
    if (strLog.isEmpty()) {
        // The parent: runs this test again with the interposer in front of libc.
        const QString strLogPath = m_dir.filePath(QStringLiteral("modem.log"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PIXLANE_MODEMLINES_PATH));
        env.insert(QStringLiteral("PIXLANE_MODEM_LOG"), strLogPath);
        // Under AddressSanitizer the interposer comes before its runtime; that is fine here.
        const QString strAsan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   strAsan + (strAsan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=LiveViewTest.ModemLinesReachThePortAtOnce")});
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitCode(), 0) << "the run with the interposer failed";
        QFile log(strLogPath);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "nothing reached the modem lines";
        return;
    }
    // The child: what the interposer logged for the port's device, in order.
    const QString strDevice = QFileInfo(m_pty.SlavePath()).canonicalFilePath();
    auto Changes = [&] {
        QFile log(QString::fromLocal8Bit(strLog));
        QStringList lines;
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray& line : log.readAll().split('\n'))
                if (line.startsWith(QFile::encodeName(strDevice) + ' '))
                    lines << QString::fromLatin1(line.mid(strDevice.size() + 1));
        return lines;
    };
    CLiveView* pView = OpenByShortcut();
    ASSERT_NE(pView, nullptr);
    pView->WireField()->setText(QStringLiteral("jpeg dtr=off rts=off"));
    QTest::keyClick(pView->WireField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Changes().contains("RTS 0"); }, 5000))
        << Changes().join(", ").toStdString();
    EXPECT_TRUE(Changes().contains("DTR 0")) << Changes().join(", ").toStdString();
    // The switches, clicked: applied on the open port at once, and written into the line.
    QCheckBox* pDtr = nullptr;
    for (QCheckBox* pBox : pView->findChildren<QCheckBox*>())
        if (pBox->text() == QStringLiteral("DTR")) pDtr = pBox;
    ASSERT_NE(pDtr, nullptr);
    ASSERT_EQ(pDtr->checkState(), Qt::Unchecked);
    QTest::mouseClick(pDtr, Qt::LeftButton, Qt::NoModifier, QPoint(4, pDtr->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Changes().endsWith("DTR 1"); }, 5000))
        << Changes().join(", ").toStdString();
    EXPECT_TRUE(pView->WireField()->text().contains(QStringLiteral("dtr=on")))
        << pView->WireField()->text().toStdString();
    // Set while the port is closed, it takes them as it opens.
    Press(IDC_OPEN);
    ASSERT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    QCheckBox* pRts = nullptr;
    for (QCheckBox* pBox : pView->findChildren<QCheckBox*>())
        if (pBox->text() == QStringLiteral("RTS")) pRts = pBox;
    ASSERT_NE(pRts, nullptr);
    QTest::mouseClick(pRts, Qt::LeftButton, Qt::NoModifier, QPoint(4, pRts->height() / 2));
    EXPECT_FALSE(Changes().endsWith("RTS 1")) << "a closed port's line changed";
    Press(IDC_OPEN);
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Changes().endsWith("RTS 1"); }, 5000))
        << Changes().join(", ").toStdString();
}

// A device pulled in the middle of a frame and put back: the view says the port is gone and
// why, opens it again by itself, and the half frame is not finished with the new bytes.
TEST_F(LiveStreamTest, ALostPortIsSaidAndOpenedAgainWhenTheDeviceIsBack) {
    const QString strLine = QStringLiteral("rgb565be 40x30 marker=2A52");
    const CWireFormat format = Format(strLine);
    CLiveView* pView = OpenStream(strLine);
    ASSERT_NE(pView, nullptr);
    const QByteArray first = WrapWireFrame(format, Payload(format, TestPicture(40, 30, 1)));
    m_pty.Write(first);
    ASSERT_TRUE(WaitFrames(pView, 1));
    // Half of the next frame, then the device goes away.
    m_pty.Write(first.left(first.size() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Stream()->PendingBytes() > 0; }, 5000));
    m_pty.CloseMaster();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pView->MessageText().contains(QStringLiteral("串口已断开")); }, 10000))
        << pView->MessageText().toStdString();
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("拔出")))
        << pView->MessageText().toStdString();
    EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());

    // The same port number, a new device behind it.
    CPty back;
    CPortLink link(8, back.SlavePath());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dlg.m_ctrlComm.GetPortOpen(); }, 10000))
        << pView->MessageText().toStdString();
    EXPECT_EQ(static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_OPEN))->text(),
              QStringLiteral("关闭"));
    // The rest of the frame that was cut, then a whole new one: only the new one is a frame.
    const cv::Mat picture = TestPicture(40, 30, 2);
    const QByteArray second = WrapWireFrame(format, Payload(format, picture));
    back.Write(first.mid(first.size() / 2) + second);
    ASSERT_TRUE(WaitFrames(pView, 2));
    EXPECT_EQ(pView->Stream()->Frames(), 2);
    EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(format, Payload(format, picture))));
    EXPECT_GE(pView->Stream()->Stats().BadFrames(), 1);
}

// Hex as owners type it: spaced, with 0x, run together; and what is refused.
TEST(LiveConsoleTest, HexBytesAreReadAsTyped) {
    struct CCase {
        const char* pszText;
        const char* pszBytes;  // hex of the bytes, nullptr: refused
    };
    const CCase cases[] = {
        {"01 0A ff", "010aff"},
        {"0x01,0x0a;0xFF", "010aff"},
        {"010AFF", "010aff"},
        {"0x1 0x2", "0102"},
        {"", ""},
        {"0G", nullptr},
        {"ABC", nullptr},
        {"12 3", nullptr},
        {"ＡＢ", nullptr},
    };
    for (const CCase& c : cases) {
        QString strError;
        const std::optional<QByteArray> bytes =
            ParseHexBytes(QString::fromUtf8(c.pszText), &strError);
        if (c.pszBytes == nullptr) {
            EXPECT_FALSE(bytes.has_value()) << c.pszText;
            EXPECT_FALSE(strError.isEmpty()) << c.pszText;
        } else {
            ASSERT_TRUE(bytes.has_value()) << c.pszText << ": " << strError.toStdString();
            EXPECT_EQ(bytes->toHex(), QByteArray(c.pszBytes)) << c.pszText;
        }
    }
}

// The console sends once what is typed, with the chosen line end or as hex; the pane shows it
// with the time; Up brings back what was sent; a closed port is said, nothing sent.
TEST_F(LiveStreamTest, TheConsoleSendsTextAndHexOnce) {
    CLiveView* pView = OpenStream(QStringLiteral("grey8 40x30 marker=2A52"));
    ASSERT_NE(pView, nullptr);
    pView->ConsoleAction()->trigger();
    CLiveConsole* pConsole = pView->Console();
    ASSERT_TRUE(pConsole->isVisible());
    struct CCase {
        const char* pszText;
        int nEnd;  // 0 none, 1 \r\n, 2 \n, 3 \r
        bool bHex;
        QByteArray wire;
    };
    const CCase cases[] = {
        {"snap", 1, false, QByteArray("snap\r\n")},
        {"AT+GO", 2, false, QByteArray("AT+GO\n")},
        {"go", 0, false, QByteArray("go")},
        {"01 0a FF", 1, true, QByteArray("\x01\x0a\xff", 3)},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszText);
        pConsole->Hex()->setChecked(c.bHex);
        pConsole->LineEnd()->setCurrentIndex(c.nEnd);
        pConsole->Field()->setText(QString::fromUtf8(c.pszText));
        QTest::keyClick(pConsole->Field(), Qt::Key_Return);
        EXPECT_EQ(m_pty.Read(c.wire.size()), c.wire);
        EXPECT_TRUE(pConsole->Field()->text().isEmpty());
    }
    // Whatever comes next on the line is the next send: nothing went twice.
    pConsole->Hex()->setChecked(false);
    pConsole->LineEnd()->setCurrentIndex(0);
    pConsole->Field()->setText(QStringLiteral("end"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Return);
    EXPECT_EQ(m_pty.Read(3), QByteArray("end")) << "sent more than once";
    const QString strPane = pView->findChild<QPlainTextEdit*>()->toPlainText();
    EXPECT_TRUE(strPane.contains(
        QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  → snap"))))
        << strPane.toStdString();
    EXPECT_TRUE(strPane.contains(QStringLiteral("→ 01 0A FF"))) << strPane.toStdString();
    // The history, newest first.
    QTest::keyClick(pConsole->Field(), Qt::Key_Up);
    EXPECT_EQ(pConsole->Field()->text(), QStringLiteral("end"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Up);
    EXPECT_EQ(pConsole->Field()->text(), QStringLiteral("01 0a FF"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Up);
    EXPECT_EQ(pConsole->Field()->text(), QStringLiteral("go"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Down);
    EXPECT_EQ(pConsole->Field()->text(), QStringLiteral("01 0a FF"));
    // Wrong hex and a closed port: said, nothing on the line.
    pConsole->Hex()->setChecked(true);
    pConsole->Field()->setText(QStringLiteral("0G"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Return);
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("未发送")))
        << pView->MessageText().toStdString();
    Press(IDC_OPEN);
    ASSERT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    pConsole->Field()->setText(QStringLiteral("01"));
    QTest::keyClick(pConsole->Field(), Qt::Key_Return);
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("串口未打开")))
        << pView->MessageText().toStdString();
    EXPECT_TRUE(m_pty.ReadAvailable().isEmpty());
}

// The manual poll goes out once, and the status counts polls and replies.
TEST_F(LiveStreamTest, AManualPollGoesOutOnceAndIsCounted) {
    const QString strLine = QStringLiteral("grey8 40x30 marker=2A52 poll=\"snap\" poll-at=start");
    CLiveView* pView = OpenStream(strLine);
    ASSERT_NE(pView, nullptr);
    EXPECT_EQ(m_pty.Read(4), QByteArray("snap"));  // at the start
    pView->ConsoleAction()->trigger();
    QTest::mouseClick(pView->PollOnceButton(), Qt::LeftButton);
    EXPECT_EQ(m_pty.Read(4), QByteArray("snap"));
    const CWireFormat format = Format(strLine);
    SendFrames(format, {Payload(format, TestPicture(40, 30, 1))});
    ASSERT_TRUE(WaitFrames(pView, 1));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pView->StatusLine().contains(QStringLiteral("请求 2 次 / 回应 1")); }, 5000))
        << pView->StatusLine().toStdString();
}

}  // namespace
