// Opening and closing the port through a real pseudo-terminal reached as COM<N>.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cerrno>

#include "app/MainDlg.h"
#include "app/ReceiveEdit.h"
#include "support/DlgFixture.h"
#include "support/Pty.h"
#include "support/TestApp.h"

namespace {

class OpenCloseTest : public CDlgTest {
protected:
    void PressOpen() { Press(IDC_OPEN); }
    QByteArray Shown() { return Field()->Text(); }

    CPty m_pty;
    CPortLink m_link{8, m_pty.SlavePath()};
};

TEST_F(OpenCloseTest, OpenCloseOpenFollowsTheCaptionAndKeepsTheText) {
    m_dlg.m_strReceive = "41 42 ";
    m_dlg.UpdateData(false);
    const QStringList expected = {"关闭", "打开", "关闭"};
    for (const QString& strCaption : expected) {
        PressOpen();
        EXPECT_EQ(Caption(), strCaption);
        EXPECT_EQ(m_dlg.m_ctrlComm.GetPortOpen(), strCaption == "关闭");
        EXPECT_EQ(Shown(), "41 42 ");
    }
    EXPECT_EQ(m_dlg.m_ctrlComm.PortDevice(), m_link.Path());
    EXPECT_TRUE(m_watcher.m_boxes.empty());
}

struct CSettingsCase {
    const char* pszSettings;
    speed_t speed;
    bool bTwoStop;
};

class SettingsOnTheLineTest : public OpenCloseTest,
                              public ::testing::WithParamInterface<CSettingsCase> {};

// A pseudo-terminal keeps speed and stop bits; the kernel forces 8 data bits without parity.
TEST_P(SettingsOnTheLineTest, TheTerminalCarriesTheSettings) {
    const CSettingsCase& c = GetParam();
    SetField(IDC_SETTINGS, c.pszSettings);
    PressOpen();
    ASSERT_EQ(Caption(), "关闭") << m_watcher.Texts().join("|").toStdString();
    const termios attributes = m_pty.SlaveAttributes();
    EXPECT_EQ(cfgetospeed(&attributes), c.speed);
    EXPECT_EQ(cfgetispeed(&attributes), c.speed);
    EXPECT_EQ(attributes.c_cflag & CSIZE, CS8);
    EXPECT_EQ((attributes.c_cflag & CSTOPB) != 0, c.bTwoStop);
    EXPECT_EQ(attributes.c_cflag & CRTSCTS, 0u);
}

INSTANTIATE_TEST_SUITE_P(Texts, SettingsOnTheLineTest,
                         ::testing::Values(CSettingsCase{"115200,n,8,1", B115200, false},
                                           CSettingsCase{"9600,N,8,2", B9600, true},
                                           CSettingsCase{" 19200 , n , 8 , 1 ", B19200, false},
                                           CSettingsCase{"230400,n,8,1", B230400, false}));

TEST_F(OpenCloseTest, DataBitsTheDeviceCannotCarryAreRefusedByName) {
    SetField(IDC_SETTINGS, "9600,n,7,1");
    PressOpen();
    ASSERT_EQ(m_watcher.m_boxes.size(), 1u);
    EXPECT_TRUE(m_watcher.m_boxes[0].strText.contains("数据位"))
        << m_watcher.m_boxes[0].strText.toStdString();
    EXPECT_EQ(Caption(), "打开");
}

// A refused text leaves the port open with receive events off, and the device keeps sending:
// the port holds at most its bound, and the line's own buffer then stops taking more.
TEST_F(OpenCloseTest, ARefusedSettingsTextLeavesAPortThatHoldsABoundedInput) {
    SetField(IDC_SETTINGS, "115200,n,7,1");
    PressOpen();
    ASSERT_EQ(m_watcher.m_boxes.size(), 1u);
    ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_EQ(Caption(), "打开");

    const QByteArray chunk(64 * 1024, '\x55');
    qint64 nOffered = 0;
    for (;;) {
        const ssize_t n = write(m_pty.MasterFd(), chunk.constData(), chunk.size());
        ASSERT_TRUE(n > 0 || errno == EAGAIN) << "write to the line failed";
        if (n > 0) nOffered += n;
        const qint64 nHeld = m_dlg.m_ctrlComm.BufferedInput();
        ASSERT_LE(nHeld, kInputBufferBytes) << "after " << nOffered << " bytes offered";
        // Full: the port holds its bound and the line takes nothing more.
        if (n <= 0 && nHeld == kInputBufferBytes) break;
        // Old code holds everything: offering far beyond the bound shows it.
        ASSERT_LT(nOffered, 4 * kInputBufferBytes);
        QCoreApplication::processEvents();
    }
    EXPECT_GT(nOffered, kInputBufferBytes);
    EXPECT_EQ(m_dlg.m_ctrlComm.BufferedInput(), kInputBufferBytes);
    EXPECT_TRUE(g_strRawData.isEmpty());

    // The next press closes the port, and the one after opens it as usual.
    SetField(IDC_SETTINGS, "115200,n,8,1");
    PressOpen();
    EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    PressOpen();
    EXPECT_EQ(Caption(), "关闭");
    m_pty.ReadAvailable();
    EXPECT_EQ(m_watcher.m_boxes.size(), 1u);
}

// The control keeps the last settings a device took. Another device may refuse them (one
// adapter takes 7 data bits, a pseudo-terminal only ever carries 8): the text typed
// for this open decides, and a refusal names that text. One sequence, each step after the last.
TEST_F(OpenCloseTest, TheTypedSettingsDecideAnOpenNotTheOnesAnEarlierDeviceTook) {
    const struct {
        const char* pszKept;  // what an earlier device left in the control, or nothing
        const char* pszTyped;
        speed_t speed;  // 0: the typed text is refused
    } kSteps[] = {
        {"9600,n,7,1", "115200,n,8,1", B115200}, {nullptr, "9600,n,7,1", 0},
        {nullptr, "19200,n,8,1", B19200},        {"9600,m,8,1", "9600,n,6,1", 0},
        {nullptr, "57600,n,8,2", B57600},        {"4800,o,7,2", "4800,n,8,1", B4800},
        {"2400,s,5,1.5", "2400,n,8,1", B2400},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.pszTyped);
        m_watcher.m_boxes.clear();
        if (step.pszKept != nullptr) {
            ASSERT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
            m_dlg.m_ctrlComm.SetSettings(step.pszKept);
        }
        SetField(IDC_SETTINGS, step.pszTyped);
        PressOpen();
        if (step.speed != 0) {
            EXPECT_TRUE(m_watcher.m_boxes.empty()) << m_watcher.Texts().join("|").toStdString();
            ASSERT_EQ(Caption(), "关闭");
            EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(m_pty.SlaveAttributes())),
                      step.speed);
        } else {
            ASSERT_EQ(m_watcher.m_boxes.size(), 1u);
            const QString strBox = m_watcher.m_boxes[0].strText;
            EXPECT_TRUE(strBox.contains(step.pszTyped)) << strBox.toStdString();
            EXPECT_EQ(Caption(), "打开");
        }
        // Close for the next step: an open port, or one left open by a refused text.
        if (m_dlg.m_ctrlComm.GetPortOpen()) PressOpen();
        ASSERT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
        EXPECT_EQ(Caption(), "打开");
    }
}

TEST_F(OpenCloseTest, EditingTheFieldsWhileOpenChangesNothingUntilReopened) {
    PressOpen();
    SetField(IDC_SETTINGS, "9600,n,8,1");
    SetField(IDC_PORT, "9");
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(m_pty.SlaveAttributes())), B115200);
    PressOpen();  // closes, without reading the fields
    EXPECT_EQ(m_dlg.m_nPort, 8);
    CPty other;
    CPortLink link9(9, other.SlavePath());
    PressOpen();
    EXPECT_EQ(m_dlg.m_ctrlComm.PortDevice(), link9.Path());
    const termios attributes = other.SlaveAttributes();
    EXPECT_EQ(cfgetospeed(&attributes), B9600);
}

TEST_F(OpenCloseTest, ARefusedOpenIsReportedAndTheCaptionStays) {
    struct {
        const char* pszPort;
        const char* pszInMessage;
    } const kCases[] = {
        {"20", "COM20"},  // a link to nothing
        {"0", "0"},       // a number no device has
        {"200", "200"},
    };
    CPortLink dangling(20, "/nonexistent/pixlane-no-such-device");
    for (const auto& c : kCases) {
        m_watcher.m_boxes.clear();
        SetField(IDC_PORT, c.pszPort);
        PressOpen();
        EXPECT_EQ(Caption(), "打开") << c.pszPort;
        EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
        ASSERT_EQ(m_watcher.m_boxes.size(), 1u) << c.pszPort;
        EXPECT_EQ(m_watcher.m_boxes[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(m_watcher.m_boxes[0].strText.contains(c.pszInMessage))
            << m_watcher.m_boxes[0].strText.toStdString();
    }
}

TEST_F(OpenCloseTest, ARefusedPortFieldStillOpensTheHeldPort) {
    SetField(IDC_PORT, "300");
    PressOpen();
    EXPECT_EQ(m_watcher.Texts(), QStringList{"“请填入一个在0和255之间的整数。”"});
    EXPECT_EQ(Caption(), "关闭");
    EXPECT_EQ(m_dlg.m_ctrlComm.PortDevice(), m_link.Path());
}

TEST_F(OpenCloseTest, ARefusedSettingsTextLeavesThePortOpenUntilTheNextPress) {
    SetField(IDC_SETTINGS, "115200,x,8,1");
    PressOpen();
    ASSERT_EQ(m_watcher.m_boxes.size(), 1u);
    EXPECT_EQ(m_watcher.m_boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(m_watcher.m_boxes[0].strText.contains("115200,x,8,1"));
    EXPECT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_EQ(Caption(), "打开");
    PressOpen();
    EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_EQ(Caption(), "打开");
    EXPECT_EQ(m_watcher.m_boxes.size(), 1u);
}

TEST_F(OpenCloseTest, BytesWaitingBeforeTheOpenAreDiscarded) {
    m_pty.Write("stale");
    // The system hands a pty's bytes to the line a moment after the write: they wait before
    // the open only once the line holds them.
    const int nLine = open(m_pty.SlavePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(nLine, 0);
    int nWaiting = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ioctl(nLine, FIONREAD, &nWaiting) == 0 && nWaiting >= 5; }, 10000));
    close(nLine);
    m_dlg.m_ctrlHex->setChecked(true);
    PressOpen();
    m_pty.Write("\x01\x02");
    // Bytes keep their order: had any stale byte come through, it would be shown first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().size() >= 6; }, 10000));
    EXPECT_EQ(Shown(), "01 02 ");
}

TEST_F(OpenCloseTest, ClosingTheWindowClosesThePort) {
    auto* pDlg = new CMainDlg;
    pDlg->show();
    QTest::mouseClick(pDlg->GetDlgItem(IDC_OPEN), Qt::LeftButton);
    ASSERT_TRUE(pDlg->m_ctrlComm.GetPortOpen());
    pDlg->reject();
    delete pDlg;
    // Nobody holds the line any more: it can be opened again at once, exclusively.
    PressOpen();
    EXPECT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_TRUE(m_watcher.m_boxes.empty());
}

}  // namespace
