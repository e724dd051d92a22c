// The receive path: bytes from a real pseudo-terminal into the received text and raw buffer.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>

#include "app/Globals.h"
#include "app/MainDlg.h"
#include "app/ReceiveEdit.h"
#include "support/DlgFixture.h"
#include "support/Pty.h"
#include "support/ScreenGrab.h"
#include "support/TestApp.h"

namespace {

// Drives the dialog's receive path through a pseudo-terminal: bytes written to m_pty come back in
// g_strRawData, in m_dlg.m_strReceive and in the field's text, and the tests compare these. SetUp
// presses the open button, so each test starts with COM8 open. Arrival is asynchronous, so a test
// writes, waits for the raw buffer to reach a total size, and only then checks contents.
class ReceiveTest : public CDlgTest {
protected:
    void SetUp() override {
        Press(IDC_OPEN);
        ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    }

    // Waits until the raw buffer holds nBytes.
    bool WaitForRaw(qsizetype nBytes) {
        // The wait runs the event loop, which lets arrivals be handled. nBytes is the running
        // total, not the size of the last write, and since >= also accepts surplus bytes, callers
        // compare contents afterwards.
        return QTest::qWaitFor([&] { return g_strRawData.size() >= nBytes; }, 10000);
    }

    CPty m_pty;
    // Must stay below m_pty: members initialise in declaration order, and this one reads the slave
    // path.
    CPortLink m_link{8, m_pty.SlavePath()};
};

QByteArray RandomBytes(qsizetype nSize, quint32 nSeed) {
    QByteArray bytes(nSize, '\0');
    QRandomGenerator generator(nSeed);
    // bounded(256) gives 0 to 255, and a fixed seed repeats the same bytes on every run.
    for (char& b : bytes) b = static_cast<char>(generator.bounded(256));
    return bytes;
}

TEST_F(ReceiveTest, HexAndCharacterFormsFollowTheBox) {
    // The explicit length is needed because the data starts with a zero byte, where a plain C
    // string would end.
    const QByteArray kBytes("\x00\x41\xFF", 3);
    m_dlg.m_ctrlHex->setChecked(true);
    m_pty.Write(kBytes);
    ASSERT_TRUE(WaitForRaw(3));
    EXPECT_EQ(m_dlg.m_strReceive, "00 41 FF ");

    m_dlg.m_ctrlHex->setChecked(false);
    m_pty.Write(kBytes);
    ASSERT_TRUE(WaitForRaw(6));
    // Unticking the box affects later bytes only: the hex text stays, then 00 adds nothing, 41
    // adds "A" and FF is kept as one byte.
    EXPECT_EQ(m_dlg.m_strReceive, "00 41 FF A\xFF");
    EXPECT_EQ(g_strRawData, kBytes + kBytes);
    EXPECT_EQ(Field()->Text(), m_dlg.m_strReceive);
}

TEST_F(ReceiveTest, AFrameInRandomPiecesArrivesWhole) {
    m_dlg.m_ctrlHex->setChecked(true);
    const QByteArray frame = RandomBytes(38400, 7);
    QRandomGenerator generator(11);
    for (qsizetype nDone = 0; nDone < frame.size();) {
        // Between 1 and 3000 bytes, cut to what remains; the 1 + guarantees that the loop
        // advances.
        const qsizetype nPiece =
            std::min<qsizetype>(1 + generator.bounded(3000), frame.size() - nDone);
        m_pty.Write(frame.mid(nDone, nPiece));
        nDone += nPiece;
        // Pausing after roughly one piece in four lets the event loop run at irregular points
        // within the frame.
        if (generator.bounded(4) == 0) QTest::qWait(1);
    }
    ASSERT_TRUE(WaitForRaw(frame.size()));
    QCoreApplication::processEvents();
    EXPECT_EQ(g_strRawData, frame);
    // Three characters per byte, two digits and a space: 38400 * 3 = 115200.
    ASSERT_EQ(m_dlg.m_strReceive.size(), 115200);
    QByteArray expected;
    for (char b : frame) expected += QByteArray(1, b).toHex().toUpper() + ' ';
    EXPECT_EQ(m_dlg.m_strReceive, expected);
    EXPECT_EQ(Field()->Text(), m_dlg.m_strReceive);
}

TEST_F(ReceiveTest, SeveralMegabytesInOneGoAreKeptInOrder) {
    // More than any fixed staging buffer: the whole delivery is taken at once.
    m_dlg.m_ctrlHex->setChecked(true);
    const QByteArray burst = RandomBytes(3 * 1024 * 1024, 3);
    m_pty.Write(burst);
    ASSERT_TRUE(WaitForRaw(burst.size()));
    EXPECT_EQ(g_strRawData, burst);
    EXPECT_EQ(m_dlg.m_strReceive.size(), burst.size() * 3);
    EXPECT_EQ(Field()->Text().size(), burst.size() * 3);
}

TEST_F(ReceiveTest, AnEditedFieldIsReplacedByTheTextOnTheNextArrival) {
    m_dlg.m_ctrlHex->setChecked(true);
    m_pty.Write("\x10");
    ASSERT_TRUE(WaitForRaw(1));
    Field()->setFocus();
    Field()->SelectAll();
    // This empties the field only; m_strReceive still holds "10 ", so the next arrival brings it
    // back.
    QTest::keyClick(Field(), Qt::Key_Delete);
    EXPECT_TRUE(Field()->Text().isEmpty());
    m_pty.Write("\x11");
    ASSERT_TRUE(WaitForRaw(2));
    EXPECT_EQ(Field()->Text(), "10 11 ");
}

TEST_F(ReceiveTest, WhatTheUserClearedAndThenReadIsWhatSaveCounts) {
    m_dlg.m_ctrlHex->setChecked(true);
    m_pty.Write("\x20\x21");
    ASSERT_TRUE(WaitForRaw(2));
    Field()->SelectAll();
    QTest::keyClick(Field(), Qt::Key_Backspace);
    // Copies the emptied field into m_strReceive, so the next arrival starts from nothing. The raw
    // buffer keeps its two bytes, hence the wait for 3 below.
    m_dlg.UpdateData(true);
    EXPECT_TRUE(m_dlg.m_strReceive.isEmpty());
    m_pty.Write("\x22");
    ASSERT_TRUE(WaitForRaw(3));
    EXPECT_EQ(m_dlg.m_strReceive, "22 ");
    EXPECT_EQ(Field()->Text(), "22 ");
}

TEST_F(ReceiveTest, ADeviceThatGoesAwayIsReportedOnceAndNothingIsLost) {
    m_dlg.m_ctrlHex->setChecked(true);
    m_pty.Write("\x01\x02\x03");
    ASSERT_TRUE(WaitForRaw(3));
    m_pty.CloseMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_watcher.m_boxes.empty(); }, 5000));
    QTest::qWait(300);  // a storm would show here
    ASSERT_EQ(m_watcher.m_boxes.size(), 1u);
    EXPECT_EQ(m_watcher.m_boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(m_watcher.m_boxes[0].strText.contains("COM8"));
    EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
    EXPECT_EQ(Caption(), "打开");
    EXPECT_EQ(g_strRawData, QByteArray("\x01\x02\x03"));
    EXPECT_EQ(m_dlg.m_strReceive, "01 02 03 ");

    // A new device on the same number opens again.
    CPty replacement;
    CPortLink link(8, replacement.SlavePath());
    Press(IDC_OPEN);
    EXPECT_EQ(Caption(), "关闭");
    replacement.Write("\x04");
    // The raw buffer survives the lost device and the reopening, so the new byte is the fourth.
    ASSERT_TRUE(WaitForRaw(4));
    EXPECT_EQ(m_dlg.m_strReceive, "01 02 03 04 ");
}

TEST_F(ReceiveTest, EveryByteValueIsKeptInCharacterMode) {
    QByteArray all;
    for (int nRound = 0; nRound < 64; ++nRound)
        for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    m_pty.Write(all);
    ASSERT_TRUE(WaitForRaw(all.size()));
    EXPECT_EQ(g_strRawData, all);
    // Each of the 64 rounds has one zero byte: 16384 raw bytes leave 16320 characters.
    EXPECT_EQ(m_dlg.m_strReceive.size(), 64 * 255);  // zero bytes show as nothing
    EXPECT_FALSE(m_dlg.m_strReceive.contains('\0'));
}

TEST_F(ReceiveTest, AfterAStreamAtFullSpeedTheFieldAndItsScrollBarAreDrawn) {
    m_dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
    m_dlg.m_ctrlHex->setChecked(true);
    const QByteArray burst = RandomBytes(3 * 1024 * 1024, 5);
    m_pty.Write(burst);
    ASSERT_TRUE(WaitForRaw(burst.size()));
    QScrollBar* pBar = Field()->verticalScrollBar();
    // The scroll value that puts the last line at the bottom: 100 lines with 30 visible would give
    // 70.
    const int nMaximum = Field()->LineCount() - Field()->VisibleLineCount();
    // The last lines in view, the bar at the end, and both on the screen as they draw now.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return pBar->maximum() == nMaximum && pBar->value() == nMaximum; }, 5000))
        << pBar->maximum() << " " << pBar->value() << " " << nMaximum;
    // Painting follows later than the value change, so the comparison is repeated until the screen
    // matches a fresh drawing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return OnScreen(pBar) == Drawn(pBar); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return OnScreen(Field()->viewport()) == Drawn(Field()->viewport()); }, 5000));

    Field()->setFocus();
    QTest::keyClick(Field(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(pBar->value(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return OnScreen(pBar) == Drawn(pBar); }, 5000));
}

}  // namespace
