// A frame still going out when the port is closed: the window drains it, shows it going, and
// lets the device go once it has been taken or given up.
#include "SerialFaultFixture.h"

namespace {

// Set in a copy of this executable that runs one test under strace.
constexpr char kTracedVariable[] = "PIXLANE_TEST_TRACED";

// A 640 x 480 frame is more than the system's buffers take at once, so most of it is still
// queued when 发送 returns while the device end reads nothing.
class DrainTest : public SerialFaultTest {
protected:
    QByteArray SendVgaFrame() {
        WriteSendImage(640, 480);
        SetField(IDC_WIDTH, "640");
        SetField(IDC_HEIGHT, "480");
        Press(IDC_SEND);
        EXPECT_GT(m_dlg.m_ctrlComm.PendingOutput(), 0);
        return ExpectedSendFrame();
    }
    void OpenWith(int nPort, const QString& strSettings) {
        SetField(IDC_PORT, QString::number(nPort));
        SetField(IDC_SETTINGS, strSettings);
        Press(IDC_OPEN);
    }
};

TEST_F(DrainTest, AClosedPortDrainsItsFrameAndReopeningTheSameNumberCarriesOn) {
    OpenWith(8, "115200,n,8,1");
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    const QByteArray expected = SendVgaFrame();

    Press(IDC_OPEN);
    EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_EQ(Caption(), "打开");
    // Closed for the window: what the device says now is not received.
    m_pty.Write("late");
    QTest::qWait(100);
    EXPECT_TRUE(g_strRawData.isEmpty());

    Press(IDC_OPEN);
    EXPECT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_EQ(Caption(), "关闭");
    const QByteArray received = m_pty.Read(expected.size(), 5000);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the frame was cut, doubled or reordered";
    EXPECT_TRUE(g_strRawData.isEmpty()) << "bytes from while the port was closed were kept";
    m_pty.Write("\x01\x02");
    EXPECT_TRUE(QTest::qWaitFor([] { return g_strRawData == "\x01\x02"; }, 5000));
    EXPECT_TRUE(m_watcher.m_boxes.empty()) << m_watcher.Texts().join('\n').toStdString();
}

TEST_F(DrainTest, AnotherPortWaitsUntilTheClosedOneHasDrained) {
    CPty other;
    CPortLink otherLink{9, other.SlavePath()};
    OpenWith(8, "115200,n,8,1");
    const QByteArray expected = SendVgaFrame();
    Press(IDC_OPEN);

    OpenWith(9, "115200,n,8,1");
    EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_EQ(Caption(), "打开");
    ASSERT_NO_FATAL_FAILURE(ExpectOneStopBox("还在发出上一帧"));

    // The device takes the frame, one pass of the event loop at a time. The press comes in
    // the very pass that handed over the last byte, before the port has heard that its
    // write is done: the drained port must be let go then and there.
    QByteArray received;
    QElapsedTimer limit;
    limit.start();
    while (m_dlg.m_ctrlComm.PendingOutput() > 0 && limit.elapsed() < 30000) {
        received += m_pty.ReadAvailable();
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(m_dlg.m_ctrlComm.PendingOutput(), 0);
    Press(IDC_OPEN);
    EXPECT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_EQ(m_dlg.m_ctrlComm.PortDevice(), otherLink.Path());
    received += m_pty.Read(expected.size() - received.size(), 5000);
    EXPECT_TRUE(received == expected) << "the frame was cut: " << received.size() << " bytes";
    other.Write("\x7F");
    EXPECT_TRUE(QTest::qWaitFor([] { return g_strRawData.endsWith('\x7F'); }, 5000));
    EXPECT_EQ(m_watcher.m_boxes.size(), 1u);
}

// A device that stops taking data cannot hold a closed port for ever: after a quiet spell
// sized from the baud rate the rest is dropped, and the user is told once how much.
TEST_F(DrainTest, ADeviceThatStopsReadingIsGivenUpWithOneReport) {
    OpenWith(8, "4000000,n,8,1");  // the shortest quiet spell, about 3 s
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    const QByteArray expected = SendVgaFrame();
    Press(IDC_OPEN);
    EXPECT_TRUE(m_watcher.m_boxes.empty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_watcher.m_boxes.empty(); }, 10000));
    QTest::qWait(200);
    ASSERT_NO_FATAL_FAILURE(ExpectOneStopBox("未能发出"));
    EXPECT_EQ(m_dlg.m_ctrlComm.PendingOutput(), 0);
    EXPECT_EQ(Caption(), "打开");
    const QByteArray received = m_pty.ReadAvailable();
    EXPECT_LT(received.size(), expected.size());
    EXPECT_TRUE(expected.startsWith(received)) << "what did go out is not the frame's start";

    OpenWith(8, "115200,n,8,1");
    EXPECT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
}

// Closing the window with a frame still going out: a small window shows what is left and how
// long it takes at the set baud rate while a slow device takes it.
TEST_F(DrainTest, ClosingTheWindowShowsTheRestGoingOutUntilTheDeviceHasTakenIt) {
    int nDrainWindows = 0;
    QByteArray received;
    bool bReading = false;
    QString strSeen;
    qint64 nLeftSeen = 0;
    m_watcher.m_fnOtherModal = [&](QWidget* pModal) {
        auto* pDrain = qobject_cast<CDrainDlg*>(pModal);
        if (pDrain == nullptr) return;
        if (!pDrain->property("pixlaneCounted").toBool()) {
            pDrain->setProperty("pixlaneCounted", true);
            ++nDrainWindows;
        }
        if (!bReading) {
            // The device has read nothing yet, so once the line is full what is left holds still.
            const qint64 nLeft = m_dlg.m_ctrlComm.PendingOutput();
            if (!pDrain->Text().contains(QStringLiteral("剩余 %1 字节").arg(GroupedNumber(nLeft))))
                return;
            strSeen = pDrain->Text();
            nLeftSeen = nLeft;
            bReading = true;
        }
        // A slow device: a little at every poll of the watcher.
        char buffer[4096];
        const ssize_t n = read(m_pty.MasterFd(), buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<int>(n));
    };

    // Nothing left to send: no window, and the port is closed.
    OpenWith(8, "115200,n,8,1");
    m_dlg.reject();
    FinishOutput(m_dlg.m_ctrlComm);
    EXPECT_EQ(nDrainWindows, 0);
    EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());

    OpenWith(8, "9600,n,8,2");  // 11 bits a character: start, 8 data, 2 stop
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    const QByteArray expected = SendVgaFrame();
    m_dlg.reject();
    FinishOutput(m_dlg.m_ctrlComm);
    EXPECT_EQ(nDrainWindows, 1);
    ASSERT_TRUE(bReading) << "the window never showed what is left";
    const qint64 nSeconds = ((nLeftSeen * 11 * 1000 + 9599) / 9600 + 999) / 1000;
    EXPECT_GT(nSeconds, 60);
    EXPECT_TRUE(
        strSeen.contains(QStringLiteral("%1 分 %2 秒").arg(nSeconds / 60).arg(nSeconds % 60)))
        << strSeen.toStdString();
    EXPECT_TRUE(strSeen.contains("COM8")) << strSeen.toStdString();

    received += m_pty.Read(expected.size() - received.size(), 5000);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the frame was cut, doubled or reordered";
    EXPECT_EQ(m_dlg.m_ctrlComm.PendingOutput(), 0);
    // The device is let go: it opens again at once.
    OpenWith(8, "115200,n,8,1");
    EXPECT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_TRUE(m_watcher.m_boxes.empty()) << m_watcher.Texts().join('\n').toStdString();
}

// 关闭 right after 发送: the device is let go (closed, its settings left alone) only once the
// system has reported its output queue empty. The test runs itself under strace and reads the
// calls the window made on its port.
TEST_F(DrainTest, ClosingRightAfterSendLetsTheDeviceGoOnlyOnceTheQueueIsEmpty) {
    if (qEnvironmentVariableIsSet(kTracedVariable)) {
        std::printf("traced-device: %s\n", qPrintable(m_pty.SlavePath()));
        std::fflush(stdout);
        OpenWith(8, "115200,n,8,1");
        ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
        const QByteArray expected = SendVgaFrame();
        Press(IDC_OPEN);
        EXPECT_EQ(Caption(), "打开");
        EXPECT_TRUE(m_dlg.m_ctrlComm.Draining());
        const QByteArray received = m_pty.Read(expected.size(), 5000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_dlg.m_ctrlComm.Draining(); }, 10000));
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "the frame was cut, doubled or reordered";
        return;
    }
    const QString strLog = m_dir.filePath("window.strace");
    QProcess traced;
    QProcessEnvironment env = TracedEnvironment(QProcessEnvironment::systemEnvironment());
    env.insert(QString::fromLatin1(kTracedVariable), QStringLiteral("1"));
    traced.setProcessEnvironment(env);
    traced.start("strace",
                 StraceArgs(strLog) +
                     QStringList{QCoreApplication::applicationFilePath(),
                                 "--gtest_filter=DrainTest."
                                 "ClosingRightAfterSendLetsTheDeviceGoOnlyOnceTheQueueIsEmpty"});
    ASSERT_TRUE(traced.waitForFinished(120000));
    const QString strOut = QString::fromLocal8Bit(traced.readAllStandardOutput());
    ASSERT_EQ(traced.exitCode(), 0)
        << strOut.toStdString() << traced.readAllStandardError().toStdString();
    const QRegularExpressionMatch device =
        QRegularExpression(QStringLiteral("traced-device: (\\S+)")).match(strOut);
    ASSERT_TRUE(device.hasMatch()) << strOut.toStdString();
    const QString strFault = CheckDrainBeforeClose(strLog, device.captured(1));
    EXPECT_TRUE(strFault.isEmpty()) << strFault.toStdString();
}

TEST_F(DrainTest, GivingUpInTheWindowDropsTheRestAndLetsTheDeviceGo) {
    QString strWindowTexts;
    m_watcher.m_fnOtherModal = [&](QWidget* pModal) {
        auto* pDrain = qobject_cast<CDrainDlg*>(pModal);
        if (pDrain == nullptr || !strWindowTexts.isEmpty()) return;
        for (const QLabel* pLabel : pDrain->findChildren<QLabel*>())
            strWindowTexts += pLabel->text() + '\n';
        for (QPushButton* pButton : pDrain->findChildren<QPushButton*>()) {
            if (pButton->text() == QStringLiteral("放弃发送"))
                QMetaObject::invokeMethod(
                    pButton, [pButton] { QTest::mouseClick(pButton, Qt::LeftButton); },
                    Qt::QueuedConnection);
        }
    };
    OpenWith(8, "9600,n,8,1");
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    const QByteArray expected = SendVgaFrame();
    m_dlg.reject();
    FinishOutput(m_dlg.m_ctrlComm);

    // The window said what giving up does to the device before it was pressed.
    EXPECT_TRUE(strWindowTexts.contains("不再同步")) << strWindowTexts.toStdString();
    EXPECT_EQ(m_dlg.m_ctrlComm.PendingOutput(), 0);
    const QByteArray received = m_pty.ReadAvailable();
    EXPECT_LT(received.size(), expected.size());
    EXPECT_TRUE(expected.startsWith(received)) << "what did go out is not the frame's start";
    EXPECT_TRUE(m_pty.Read(1, 300).isEmpty()) << "the dropped rest still went out";
    OpenWith(8, "115200,n,8,1");
    EXPECT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_TRUE(m_watcher.m_boxes.empty()) << m_watcher.Texts().join('\n').toStdString();
}

}  // namespace
