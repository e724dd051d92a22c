// Serial faults through real pseudo-terminals: a port another process holds, garbage at line
// rate, and commands pressed while a message box or the preview waits.
#include "SerialFaultFixture.h"

namespace {

constexpr char kHoldVariable[] = "PIXLANE_TEST_HOLD_PORT";

// When started with kHoldVariable set, this executable is the other process: it opens the
// named port with QSerialPort, says "held" (or "refused") and keeps the port until its
// standard input closes. It runs before main, so no test of this file runs in that process.
const bool g_bHolderProcess = [] {
    const QByteArray device = qgetenv(kHoldVariable);
    if (device.isEmpty()) return false;
    // The real program path as argv[0]: the lock file names the process by it.
    static char s_szExe[4096] = {};
    if (readlink("/proc/self/exe", s_szExe, sizeof s_szExe - 1) <= 0) std::_Exit(2);
    int argc = 1;
    char* argv[] = {s_szExe, nullptr};
    QCoreApplication app(argc, argv);
    QSerialPort port(QString::fromLocal8Bit(device));
    const bool bHeld = port.open(QIODevice::ReadWrite);
    std::printf("%s\n", bHeld ? "held" : "refused");
    std::fflush(stdout);
    char ch = 0;
    while (read(STDIN_FILENO, &ch, 1) > 0) {
    }
    port.close();
    std::_Exit(bHeld ? 0 : 1);
}();

// Another process holding a port through its own QSerialPort.
class CPortHolder {
public:
    explicit CPortHolder(const QString& strDevice) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kHoldVariable), strDevice);
        m_process.setProcessEnvironment(env);
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
    }
    ~CPortHolder() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Waits for the holder's word: true once it has the port.
    bool WaitHeld() {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(15000)) return false;
        }
        return m_process.readLine().trimmed() == "held";
    }
    // Lets go of the port the orderly way, or dies without cleaning up.
    void Release() { m_process.closeWriteChannel(); }
    void Kill() { m_process.kill(); }
    qint64 Pid() const { return m_process.processId(); }
    bool WaitGone() { return m_process.waitForFinished(10000); }

private:
    QProcess m_process;
};

// ---- A port held by another process ----

TEST_F(SerialFaultTest, APortAnotherProcessHoldsIsRefusedByNameUntilItLetsGo) {
    // As root the exclusive-open flag of a terminal is not enforced, so the lock file that
    // QSerialPort keeps is what must stop the second open.
    const struct {
        const char* pszHow;
        void (CPortHolder::*pfnLetGo)();
    } kCases[] = {{"released", &CPortHolder::Release}, {"killed", &CPortHolder::Kill}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszHow);
        m_watcher.m_boxes.clear();
        CPortHolder holder(m_link.Path());
        ASSERT_TRUE(holder.WaitHeld());

        Press(IDC_OPEN);
        EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
        EXPECT_EQ(Caption(), "打开");
        // Named as in use, and by whom: the lock file names the holder's process.
        ASSERT_NO_FATAL_FAILURE(ExpectOneStopBox(
            QStringLiteral("无法打开串口 COM8 (%1): 串口正被其他程序占用: 进程 %2 (ui_test_faults)")
                .arg(m_link.Path())
                .arg(holder.Pid())));

        // Once the holder is gone, cleanly or not, the same press opens the port.
        (holder.*c.pfnLetGo)();
        ASSERT_TRUE(holder.WaitGone());
        Press(IDC_OPEN);
        EXPECT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
        EXPECT_EQ(Caption(), "关闭");
        EXPECT_EQ(m_watcher.m_boxes.size(), 1u);
        m_pty.Write("\x5A");
        EXPECT_TRUE(QTest::qWaitFor([] { return g_strRawData.endsWith('\x5A'); }, 5000));
        Press(IDC_OPEN);  // closed again for the next case
        ASSERT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    }
}

TEST_F(SerialFaultTest, WhileTheWindowHoldsThePortAnotherProcessIsRefused) {
    Press(IDC_OPEN);
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    CPortHolder other(m_link.Path());
    EXPECT_FALSE(other.WaitHeld());
    // Its attempt costs the window nothing.
    m_pty.Write("\x01\x02");
    EXPECT_TRUE(QTest::qWaitFor([] { return g_strRawData.size() == 2; }, 5000));
    EXPECT_TRUE(m_watcher.m_boxes.empty());
}

// ---- Garbage at line rate ----

// Seconds of garbage, two minutes unless PIXLANE_GARBAGE_SECONDS says otherwise.
int GarbageSeconds() {
    const int nSeconds = qEnvironmentVariableIntValue("PIXLANE_GARBAGE_SECONDS");
    return nSeconds > 0 ? nSeconds : 120;
}

// Measures the longest time the event loop went without running a 10 ms timer.
class CResponsivenessProbe {
public:
    CResponsivenessProbe() {
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_nMaxGapMs = std::max(m_nMaxGapMs, m_clock.restart()); });
        m_clock.start();
        m_timer.start(10);
    }
    qint64 MaxGapMs() const { return m_nMaxGapMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nMaxGapMs = 0;
};

TEST_F(SerialFaultTest, GarbageAtLineRateIsKeptWholeWhileTheWindowStaysResponsive) {
    constexpr int kBytesPerSecond = 115200 / 10;  // start, 8 data and stop bits
    const int nSeconds = GarbageSeconds();
    QByteArray garbage(qsizetype{nSeconds} * kBytesPerSecond, '\0');
    QRandomGenerator generator(2024);
    for (char& b : garbage) b = static_cast<char>(generator.bounded(256));
    for (int i = 0; i < 256; ++i) garbage[i * 7] = static_cast<char>(i);  // every value, early
    QByteArray shown = garbage;
    shown.replace(QByteArray(1, '\0'), QByteArray());

    ASSERT_FALSE(m_dlg.m_ctrlHex->isChecked());
    Press(IDC_OPEN);
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    CResponsivenessProbe probe;

    std::atomic<bool> bWritten{false};
    const int nMaster = m_pty.MasterFd();
    std::jthread writer([&](std::stop_token stop) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        qsizetype nSent = 0;
        while (nSent < garbage.size() && !stop.stop_requested()) {
            const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            const qsizetype nDue = std::min<qsizetype>(
                garbage.size(), static_cast<qsizetype>(dSeconds * kBytesPerSecond) + 1);
            if (nSent >= nDue) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const ssize_t n = write(nMaster, garbage.constData() + nSent, nDue - nSent);
            if (n > 0) {
                nSent += n;
            } else {
                pollfd pfd{nMaster, POLLOUT, 0};
                poll(&pfd, 1, 10);
            }
        }
        bWritten = true;
    });

    const bool bAllArrived = QTest::qWaitFor(
        [&] { return bWritten && g_strRawData.size() >= garbage.size(); }, (nSeconds + 60) * 1000);
    writer.request_stop();
    writer.join();
    ASSERT_TRUE(bAllArrived) << g_strRawData.size() << " of " << garbage.size() << " bytes";
    QCoreApplication::processEvents();

    // Compared without printing megabytes: the first difference is enough.
    const auto firstDifference = [](const QByteArray& a, const QByteArray& b) {
        const qsizetype n = std::min(a.size(), b.size());
        return std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin();
    };
    EXPECT_EQ(g_strRawData.size(), garbage.size());
    EXPECT_TRUE(g_strRawData == garbage)
        << "raw bytes differ at " << firstDifference(g_strRawData, garbage);
    EXPECT_TRUE(m_dlg.m_strReceive == shown)
        << "received text differs at " << firstDifference(m_dlg.m_strReceive, shown);
    EXPECT_TRUE(Field()->Text() == m_dlg.m_strReceive);
    EXPECT_LT(probe.MaxGapMs(), 500) << "the window stalled";
    EXPECT_TRUE(m_watcher.m_boxes.empty());
}

// ---- Commands while a message box waits ----

TEST_F(SerialFaultTest, ClicksOnTheWindowWhileAMessageBoxWaitsRunNothing) {
    WriteSendImage();
    SetField(IDC_WIDTH, "4");
    SetField(IDC_HEIGHT, "4");
    m_dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
    QWindow* pWindow = m_dlg.windowHandle();
    ASSERT_NE(pWindow, nullptr);
    // Clicks arrive as the window system delivers them, so a modal box can hold them back.
    const auto clickThroughTheWindowSystem = [&](int nID) {
        QWidget* pButton = m_dlg.GetDlgItem(nID);
        QTest::mouseClick(pWindow, Qt::LeftButton, {},
                          pButton->mapTo(&m_dlg, pButton->rect().center()));
    };
    int nBoxes = 0;
    m_watcher.m_fnOnBox = [&](const CSeenBox&) {
        if (++nBoxes > 1) return;
        clickThroughTheWindowSystem(IDC_SAVE);
        clickThroughTheWindowSystem(IDC_SEND);
        clickThroughTheWindowSystem(IDC_OPEN);
    };
    g_strRawData = QByteArray(32, '\x44');
    m_dlg.m_strReceive = QByteArray(32, '\x44').toHex(' ').toUpper() + ' ';
    m_dlg.UpdateData(false);
    clickThroughTheWindowSystem(IDC_SAVE);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_dlg.IsPreviewWaiting() && nBoxes > 0; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(m_watcher.Texts(), QStringList{"保存成功!"});
    EXPECT_EQ(SavedFiles(), 1);
    EXPECT_EQ(m_nChooserCalls, 0);
    EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
}

// ---- Commands while the preview waits ----

TEST_F(SerialFaultTest, SendPressedDuringTheSavePreviewRunsAfterIt) {
    Press(IDC_OPEN);
    WriteSendImage();
    ReceiveFrameOnTheLine();
    PressDuringPreview(IDC_SAVE, [&] { Press(IDC_SEND); });
    EXPECT_EQ(m_pty.Read(19200, 5000), ExpectedSendFrame());
    EXPECT_EQ(m_nChooserCalls, 1);
    EXPECT_EQ(m_nNested, 0);
    EXPECT_EQ(m_nForcedAnswers, 0);
    EXPECT_EQ(SavedFiles(), 1);
    EXPECT_EQ(m_watcher.Texts(), QStringList{"保存成功!"});
    EXPECT_TRUE(g_strRawData.isEmpty());
}

TEST_F(SerialFaultTest, SaveOrSendPressedDuringTheSendPreviewRunsAfterIt) {
    const struct {
        int nDuring;
        int nFrames;  // whole frames expected on the line
        int nSaved;
    } kCases[] = {{IDC_SAVE, 1, 1}, {IDC_SEND, 2, 0}};
    Press(IDC_OPEN);
    WriteSendImage();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nDuring);
        m_nChooserCalls = m_nNested = 0;
        m_watcher.m_boxes.clear();
        const int nSavedBefore = SavedFiles();
        bool bBoxDuringPreview = false;
        m_watcher.m_fnOnBox = [&](const CSeenBox&) {
            bBoxDuringPreview |= m_dlg.IsPreviewWaiting();
        };
        g_strRawData = QByteArray(38400, '\x21');
        m_dlg.m_strReceive = QByteArray(38400, '\x21').toHex(' ').toUpper() + ' ';

        PressDuringPreview(IDC_SEND, [&] { Press(c.nDuring); });
        QByteArray expected;
        for (int i = 0; i < c.nFrames; ++i) expected += ExpectedSendFrame();
        EXPECT_EQ(m_pty.Read(expected.size(), 5000), expected);
        EXPECT_TRUE(m_pty.Read(1, 200).isEmpty());
        EXPECT_EQ(m_nChooserCalls, c.nFrames);
        EXPECT_EQ(m_nNested, 0);
        EXPECT_FALSE(bBoxDuringPreview);
        EXPECT_EQ(SavedFiles(), nSavedBefore + c.nSaved);
    }
}

TEST_F(SerialFaultTest, OpeningOrClosingThePortDuringTheSavePreviewKeepsTheSave) {
    for (const bool bOpenAtStart : {true, false}) {
        SCOPED_TRACE(bOpenAtStart ? "closing" : "opening");
        m_watcher.m_boxes.clear();
        if (m_dlg.m_ctrlComm.GetPortOpen() != bOpenAtStart) Press(IDC_OPEN);
        g_strRawData = QByteArray(38400, '\x0F');
        m_dlg.m_strReceive = QByteArray(38400, '\x0F').toHex(' ').toUpper() + ' ';
        m_dlg.UpdateData(false);
        const int nSavedBefore = SavedFiles();

        PressDuringPreview(IDC_SAVE, [&] {
            Press(IDC_OPEN);
            m_pty.Write("\x7E");  // kept only if the port is now open
        });
        // Until the save has told and, on an open port, the byte has come (a closed one reads
        // nothing, so there is nothing to wait for).
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !m_watcher.Texts().isEmpty() && (bOpenAtStart || !g_strRawData.isEmpty());
            },
            10000));
        EXPECT_EQ(m_dlg.m_ctrlComm.GetPortOpen(), !bOpenAtStart);
        EXPECT_EQ(Caption(), bOpenAtStart ? "打开" : "关闭");
        EXPECT_EQ(m_watcher.Texts(), QStringList{"保存成功!"});
        EXPECT_EQ(SavedFiles(), nSavedBefore + 1);
        EXPECT_EQ(g_strRawData, bOpenAtStart ? QByteArray() : QByteArray("\x7E"));
    }
}

TEST_F(SerialFaultTest, ClosingThePortDuringTheSendPreviewSendsNothingAndSaysWhy) {
    Press(IDC_OPEN);
    WriteSendImage();
    PressDuringPreview(IDC_SEND, [&] { Press(IDC_OPEN); });
    EXPECT_EQ(Caption(), "打开");
    ASSERT_NO_FATAL_FAILURE(ExpectOneStopBox("COM8"));
    EXPECT_TRUE(m_pty.Read(1, 300).isEmpty());
}

TEST_F(SerialFaultTest, ClosingTheWindowDuringAPreviewEndsTheWaitAndFinishesTheCommand) {
    Press(IDC_OPEN);
    WriteSendImage();
    for (const int nID : {IDC_SAVE, IDC_SEND}) {
        SCOPED_TRACE(nID);
        g_strRawData = QByteArray(38400, '\x33');
        m_dlg.m_strReceive = QByteArray(38400, '\x33').toHex(' ').toUpper() + ' ';
        const int nSavedBefore = SavedFiles();
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
        PressDuringPreview(
            nID, [&] { m_dlg.close(); }, false);
        EXPECT_FALSE(m_dlg.isVisible());
        EXPECT_FALSE(m_dlg.IsPreviewWaiting());
        if (nID == IDC_SAVE) {
            // The save's preview waits for a key without end: only the close can end it.
            EXPECT_EQ(m_nForcedAnswers, 0) << "the wait outlived the window";
            EXPECT_EQ(SavedFiles(), nSavedBefore + 1);
            EXPECT_EQ(FindPreviewWindow(), nullptr);
        } else {
            EXPECT_EQ(m_pty.Read(19200, 5000), ExpectedSendFrame());
        }
    }
}

// The frame handed to the port drains after 发送 returns; closing the port or the window
// must not cut it short, or the device is left out of step. The device end reads all the time,
// as a real line drains at its rate; the close comes before the event loop wrote anything.
TEST_F(SerialFaultTest, ClosingRightAfterASendStillDeliversTheWholeFrame) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    cv::Mat image(kHeight, kWidth, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    const QString strPath = m_dir.filePath("vga.png");
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(strPath).toStdString(), image));
    const QByteArray expected = EncodeSendFrame(image, kWidth, kHeight);

    const struct {
        const char* pszHow;
        std::function<void(CMainDlg*)> fnClose;  // closes, and deletes the window
    } kCases[] = {
        {"pressing 关闭",
         [](CMainDlg* pDlg) {
             QTest::mouseClick(pDlg->GetDlgItem(IDC_OPEN), Qt::LeftButton);
             delete pDlg;  // with the port closed, nothing is left for it to write
         }},
        {"closing the window",
         [](CMainDlg* pDlg) {
             pDlg->close();
             delete pDlg;  // as the application does once its window is closed
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszHow);
        QByteArray received;
        const int nMaster = m_pty.MasterFd();
        std::jthread reader([&](std::stop_token stop) {
            char buffer[65536];
            // Reads on for half a second after the stop request: the last bytes may be in flight.
            for (int nQuietPolls = 0; nQuietPolls < 50 || !stop.stop_requested();) {
                pollfd pfd{nMaster, POLLIN, 0};
                if (poll(&pfd, 1, 10) <= 0) {
                    if (stop.stop_requested()) ++nQuietPolls;
                    continue;
                }
                const ssize_t n = read(nMaster, buffer, sizeof buffer);
                if (n > 0) received.append(buffer, static_cast<int>(n));
            }
        });
        auto* pDlg = new CMainDlg;
        pDlg->m_pfnChooseImageFile = [strPath](QWidget*) { return strPath; };
        static_cast<QLineEdit*>(pDlg->GetDlgItem(IDC_WIDTH))->setText(QString::number(kWidth));
        static_cast<QLineEdit*>(pDlg->GetDlgItem(IDC_HEIGHT))->setText(QString::number(kHeight));
        pDlg->show();
        QTest::mouseClick(pDlg->GetDlgItem(IDC_OPEN), Qt::LeftButton);
        ASSERT_TRUE(pDlg->m_ctrlComm.GetPortOpen());
        QTest::mouseClick(pDlg->GetDlgItem(IDC_SEND), Qt::LeftButton);
        c.fnClose(pDlg);
        reader.request_stop();
        reader.join();
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected);
    }
}

}  // namespace
