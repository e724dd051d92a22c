// The live view's modem-line states: the text for given states, the refresh that follows them,
// and a real pseudo-terminal, which has no modem lines.
#include <gtest/gtest.h>

#include <QTest>

#include "app/LiveModemLines.h"
#include "serial/MSComm.h"
#include "support/Pty.h"
#include "support/TestApp.h"

namespace {

class LiveModemLinesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureTestApp(); }
};

CModemLines Lines(bool bDtr, bool bRts, bool bCts, bool bDsr, bool bDcd, bool bRi) {
    CModemLines lines;
    lines.bRead = true;
    lines.bDtr = bDtr;
    lines.bRts = bRts;
    lines.bCts = bCts;
    lines.bDsr = bDsr;
    lines.bDcd = bDcd;
    lines.bRi = bRi;
    return lines;
}

TEST_F(LiveModemLinesTest, EachLineShowsTheStateItIsGiven) {
    const struct {
        const char* m_pszName;
        bool m_bOpen;
        CModemLines m_lines;
        const char* m_pszText;
        bool m_bEnabled;
        const char* m_pszNote;  // in the tooltip
    } kCases[] = {
        {"all down", true, Lines(false, false, false, false, false, false),
         "○DTR ○RTS ○CTS ○DSR ○DCD ○RI", true, nullptr},
        {"all up", true, Lines(true, true, true, true, true, true), "●DTR ●RTS ●CTS ●DSR ●DCD ●RI",
         true, nullptr},
        // One line at a time: each mark belongs to its own name.
        {"DTR", true, Lines(true, false, false, false, false, false),
         "●DTR ○RTS ○CTS ○DSR ○DCD ○RI", true, nullptr},
        {"RTS", true, Lines(false, true, false, false, false, false),
         "○DTR ●RTS ○CTS ○DSR ○DCD ○RI", true, nullptr},
        {"CTS", true, Lines(false, false, true, false, false, false),
         "○DTR ○RTS ●CTS ○DSR ○DCD ○RI", true, nullptr},
        {"DSR", true, Lines(false, false, false, true, false, false),
         "○DTR ○RTS ○CTS ●DSR ○DCD ○RI", true, nullptr},
        {"DCD", true, Lines(false, false, false, false, true, false),
         "○DTR ○RTS ○CTS ○DSR ●DCD ○RI", true, nullptr},
        {"RI", true, Lines(false, false, false, false, false, true), "○DTR ○RTS ○CTS ○DSR ○DCD ●RI",
         true, nullptr},
        {"no modem lines", true, CModemLines{}, "DTR RTS CTS DSR DCD RI", false, "不报告"},
        {"closed", false, CModemLines{}, "DTR RTS CTS DSR DCD RI", false, "串口未打开"},
    };
    CLiveModemLines widget(nullptr);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.m_pszName);
        widget.SetLines(c.m_bOpen, c.m_lines);
        EXPECT_EQ(widget.text(), QString::fromUtf8(c.m_pszText));
        EXPECT_EQ(widget.isEnabled(), c.m_bEnabled);
        if (c.m_pszNote)
            EXPECT_TRUE(widget.toolTip().contains(QString::fromUtf8(c.m_pszNote)))
                << widget.toolTip().toStdString();
        else
            EXPECT_FALSE(widget.toolTip().contains(QStringLiteral("串口未打开")));
    }
}

TEST_F(LiveModemLinesTest, WhileShownItFollowsTheLines) {
    bool bOpen = true;
    CModemLines lines = Lines(true, true, false, false, false, false);
    CLiveModemLines widget(nullptr);
    widget.m_pfnOpen = [&] { return bOpen; };
    widget.m_pfnLines = [&] { return lines; };
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    EXPECT_EQ(widget.text(), QStringLiteral("●DTR ●RTS ○CTS ○DSR ○DCD ○RI")) << "read on show";
    // The device raises CTS and rings; then the port closes.
    lines.bCts = true;
    lines.bRi = true;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return widget.text() == QStringLiteral("●DTR ●RTS ●CTS ○DSR ○DCD ●RI"); }, 5000))
        << widget.text().toStdString();
    bOpen = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !widget.isEnabled(); }, 5000));
    EXPECT_TRUE(widget.toolTip().contains(QStringLiteral("串口未打开")));
}

// A pseudo-terminal has no modem lines: the port answers at once that it has none, without a
// fault, and the widget says so for as long as the port is open.
TEST_F(LiveModemLinesTest, APseudoTerminalIsOpenWithoutModemLines) {
    CPty pty;
    CMSComm comm;
    comm.SetCommDevice(pty.SlavePath());
    CLiveModemLines widget(nullptr);
    widget.m_pfnOpen = [&] { return comm.GetPortOpen(); };
    widget.m_pfnLines = [&] { return comm.GetModemLines(); };
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    EXPECT_TRUE(widget.toolTip().contains(QStringLiteral("串口未打开")));
    comm.SetPortOpen(true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return widget.toolTip().contains(QStringLiteral("不报告")); }, 5000))
        << widget.toolTip().toStdString();
    EXPECT_FALSE(widget.isEnabled());
    // Several refreshes later the port is still open and the line still carries bytes.
    int nRefreshes = 0;
    widget.m_pfnLines = [&] {
        ++nRefreshes;
        return comm.GetModemLines();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return nRefreshes >= 3; }, 10000));
    EXPECT_TRUE(comm.GetPortOpen());
    comm.SetOutput("ok");
    EXPECT_EQ(pty.Read(2), QByteArray("ok"));
    comm.SetPortOpen(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return widget.toolTip().contains(QStringLiteral("串口未打开")); }, 5000));
}

}  // namespace
