// The main window's session log, started and stopped from the received-text field's menu, with
// bytes from a real pseudo-terminal and 发送's frame going out.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <memory>

#include "app/FrameMeter.h"
#include "app/Globals.h"
#include "app/LiveView.h"
#include "frames/SessionLog.h"
#include "support/DlgFixture.h"
#include "support/Pty.h"

namespace {

// Drives the session log through the window's own controls while a pseudo-terminal plays the
// device on port 8. The first test toggles the log from the field's context menu and brackets it
// with bytes sent before and after, so the file must hold exactly the middle part, while the sent
// frame is looked for in the separate times file. The second test records from the live view with
// the session-only choice. Both wait for received bytes to show up before the next step, since
// arrival is asynchronous.
class SessionLogMenuTest : public CDlgTest {
protected:
    // The menu's session log item as the field offers it now.
    QString TriggerLogItem() {
        std::unique_ptr<QMenu> pMenu(Field()->CreateContextMenu());
        for (QAction* pAction : pMenu->actions()) {
            if (!pAction->text().contains(QStringLiteral("会话记录"))) continue;
            // The text is copied before the trigger, so the caller gets the label as it stood
            // before the click: a start label means the log has just been started.
            const QString strText = pAction->text();
            pAction->trigger();
            return strText;
        }
        ADD_FAILURE() << "no session log item in the menu";
        return {};
    }

    CPty m_pty;
    // Must stay declared after m_pty, because its initializer asks m_pty for the slave path and
    // members are built in declaration order.
    CPortLink m_link{8, m_pty.SlavePath()};
};

TEST_F(SessionLogMenuTest, StartsAndStopsFromTheMenuAndSaysWhereItWrites) {
    ShowAndOpen();
    m_pty.Write("before ");
    // "before " is 7 bytes. Starting the log before they have arrived could let them into the file
    // and break the exact comparison below.
    ASSERT_TRUE(QTest::qWaitFor([] { return g_strRawData.size() >= 7; }, 10000));

    EXPECT_TRUE(TriggerLogItem().startsWith(QStringLiteral("开始会话记录")));
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once. The 12 bytes are the 11 written out plus the literal's terminating zero, so the total
    // to wait for is 7 + 12 = 19.
    const QByteArray during("\x00\x01 logged \xFF", 12);
    m_pty.Write(during);
    ASSERT_TRUE(QTest::qWaitFor([] { return g_strRawData.size() >= 19; }, 10000));
    PickToSend(m_dir.filePath("out.png"), 4, 2);
    Press(IDC_SEND);
    ASSERT_EQ(m_pty.Read(8).size(), 8);

    // The item now names the file it writes, which is in the current folder.
    const QStringList bins = QDir(m_dir.path()).entryList({"session-*.bin"});
    ASSERT_EQ(bins.size(), 1);
    const QString strBin = QDir(m_dir.path()).filePath(bins.first());
    const QString strStop = TriggerLogItem();
    EXPECT_TRUE(strStop.startsWith(QStringLiteral("停止会话记录")));
    EXPECT_TRUE(strStop.contains(QDir::toNativeSeparators(strBin))) << strStop.toStdString();
    m_pty.Write("after");
    // 19 + 5 = 24: only once "after" has arrived does its absence from the file prove that the log
    // stopped.
    ASSERT_TRUE(QTest::qWaitFor([] { return g_strRawData.size() >= 24; }, 10000));

    QFile bin(strBin);
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    EXPECT_EQ(bin.readAll(), during) << "only what came while it ran";
    CSessionTimes times;
    QString strError;
    ASSERT_TRUE(ReadSessionTimes(SessionTimesPath(strBin), bin.size(), &times, &strError))
        << strError.toStdString();
    EXPECT_TRUE(times.m_bStopped);
    EXPECT_EQ(times.m_strSettings, QStringLiteral("115200,n,8,1"));
    QByteArray sent;
    // Sent bytes are joined across records, so the check does not depend on how many records the
    // frame was split into.
    for (const CSessionRecord& record : times.m_records) {
        if (record.m_kind == CSessionRecord::EKind::Sent) sent += record.m_bytes;
    }
    EXPECT_EQ(sent, QByteArray(8, '\x04')) << "发送's frame: 9 halved";
    EXPECT_TRUE(TriggerLogItem().startsWith(QStringLiteral("开始会话记录"))) << "and again";
    EXPECT_EQ(QDir(m_dir.path()).entryList({"session-*.bin"}).size(), 2)
        << "a second log never replaces the first";
}

TEST_F(SessionLogMenuTest, TheLiveViewRecordsTheSessionAloneAndTimesItsTextLines) {
    ShowAndOpen();
    emit Field()->LiveViewRequested();
    CLiveView* pView = m_dlg.findChild<CFrameMeter*>()->LiveView();
    ASSERT_NE(pView, nullptr);
    pView->WireField()->setText(QStringLiteral("jpeg"));
    pView->ApplyWireLine();
    QComboBox* pForm = nullptr;
    // The box is found by an entry it offers, as several combo boxes may sit in the view.
    for (QComboBox* pBox : pView->findChildren<QComboBox*>()) {
        if (pBox->findText(QStringLiteral("仅会话")) >= 0) pForm = pBox;
    }
    ASSERT_NE(pForm, nullptr);
    pForm->setCurrentIndex(pForm->findText(QStringLiteral("仅会话")));
    const QString strDir = m_dir.filePath("rec");
    ASSERT_TRUE(QDir().mkpath(strDir));
    // Answers the folder question without a dialog, so it has to be set before recording is
    // toggled on.
    pView->m_pfnChooseFolder = [strDir](QWidget*) { return strDir; };
    pView->ToggleRecording();
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("会话记录写入")))
        << pView->MessageText().toStdString();

    // FF D8 opens a JPEG image that never ends, so no frame completes, yet the session file must
    // still hold these bytes.
    const QByteArray bytes("ACK hello\r\n\xFF\xD8 not a whole frame");
    m_pty.Write(bytes);
    const auto* pPane = pView->findChild<QPlainTextEdit*>();
    ASSERT_NE(pPane, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pPane->toPlainText().contains(QStringLiteral("ACK hello")); }, 10000));
    // When the line came, before it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  ACK hello$"),
                                   QRegularExpression::MultilineOption)
                    .match(pPane->toPlainText())
                    .hasMatch())
        << pPane->toPlainText().toStdString();
    pView->ToggleRecording();
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("会话记录")))
        << pView->MessageText().toStdString();

    const QStringList files = QDir(strDir).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString() << ": the session, no frames";
    // With no .bin file, value(0) gives an empty name instead of failing on the index, and the
    // open below reports it.
    QFile bin(QDir(strDir).filePath(files.filter(".bin").value(0)));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    EXPECT_EQ(bin.readAll(), bytes);
}

}  // namespace
