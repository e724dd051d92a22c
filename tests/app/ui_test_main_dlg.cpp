// The main window: initial state, field reading with validation, Enter/Escape, tab order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <climits>

#include "app/MainDlg.h"
#include "app/ReceiveEdit.h"
#include "serial/PortNaming.h"
#include "support/ModalWatcher.h"
#include "support/TestApp.h"

namespace {

// Drives a real main window through its own controls: the tests type into fields, send keys or
// call UpdateData, then compare the members, the dialog's result and the boxes collected by the
// watcher. Each test gets a new fixture, so the window starts again from its constructor's values,
// and the 8, 160 and 120 expected after failed reads are those initial values. The parameterised
// suite reuses the same fixture to try one text in one field per case. Tests that depend on
// keyboard focus or visibility call ShowActive first.
class MainDlgTest : public ::testing::Test {
protected:
    // Runs before the first fixture is built, because m_dlg is a widget and needs the application
    // object by then. The derived suite inherits it, so one run of the program can call it more
    // than once.
    static void SetUpTestSuite() { EnsureTestApp(); }

    // Gives null for a control that is not a QLineEdit, and Text dereferences the result
    // unchecked: pass only the settings, port, width and height ids.
    QLineEdit* Edit(int nID) { return qobject_cast<QLineEdit*>(m_dlg.GetDlgItem(nID)); }
    QString Text(int nID) { return Edit(nID)->text(); }
    // Returns void because ASSERT_TRUE leaves by a plain return. The wait matters since
    // QApplication::focusWidget() is null until one of the program's windows is active.
    void ShowActive() {
        m_dlg.show();
        QApplication::setActiveWindow(&m_dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
    }

    // Declared before m_dlg so that it is built first and destroyed last, and is there for the
    // window's whole life.
    CModalWatcher m_watcher;
    CMainDlg m_dlg;
};

TEST_F(MainDlgTest, OpensWithTheInitialValues) {
    EXPECT_EQ(m_dlg.windowTitle(), "Pixlane");
    EXPECT_EQ(Text(IDC_SETTINGS), "115200,n,8,1");
    EXPECT_EQ(Text(IDC_PORT), "8");
    EXPECT_EQ(Text(IDC_WIDTH), "160");
    EXPECT_EQ(Text(IDC_HEIGHT), "120");
    EXPECT_FALSE(m_dlg.m_ctrlHex->isChecked());
    EXPECT_TRUE(static_cast<CReceiveEdit*>(m_dlg.GetDlgItem(IDC_RECEIVE))->Text().isEmpty());
    EXPECT_EQ(static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_OPEN))->text(), "打开");
    EXPECT_EQ(static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_SEND))->text(), "发送");
    EXPECT_EQ(static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_SAVE))->text(), "保存");
    EXPECT_EQ(static_cast<QCheckBox*>(m_dlg.GetDlgItem(IDC_HEX))->text(), "HEX");
    EXPECT_FALSE(m_dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(m_dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(m_dlg.windowIcon().isNull());
    EXPECT_FALSE(m_dlg.m_ctrlComm.GetPortOpen());
}

TEST_F(MainDlgTest, FocusStartsInTheSettingsFieldAndTabFollowsTheTemplate) {
    ShowActive();
    EXPECT_EQ(QApplication::focusWidget(), m_dlg.GetDlgItem(IDC_SETTINGS));
    // Starts with the stop after the settings field and ends on that field, so the nine Tabs also
    // prove that the order wraps round.
    const int kOrder[] = {IDC_PORT, IDC_HEX,   IDC_RECEIVE, IDC_OPEN,    IDC_SEND,
                          IDC_SAVE, IDC_WIDTH, IDC_HEIGHT,  IDC_SETTINGS};
    for (int nID : kOrder) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), m_dlg.GetDlgItem(nID)) << "expected " << nID;
    }
}

TEST_F(MainDlgTest, ControlsKeepTheTemplateLayout) {
    // Relative placement of the template: labels left of their fields, buttons in a column
    // on the right, width left of height, the received text under the port row.
    const QRect settings = m_dlg.GetDlgItem(IDC_SETTINGS)->geometry();
    const QRect port = m_dlg.GetDlgItem(IDC_PORT)->geometry();
    const QRect receive = m_dlg.GetDlgItem(IDC_RECEIVE)->geometry();
    const QRect open = m_dlg.GetDlgItem(IDC_OPEN)->geometry();
    const QRect send = m_dlg.GetDlgItem(IDC_SEND)->geometry();
    const QRect save = m_dlg.GetDlgItem(IDC_SAVE)->geometry();
    const QRect width = m_dlg.GetDlgItem(IDC_WIDTH)->geometry();
    const QRect height = m_dlg.GetDlgItem(IDC_HEIGHT)->geometry();
    // QRect::right() is left + width - 1, so the strict comparison lets two controls touch but not
    // overlap: left 10 and width 20 give 29, and a neighbour may start at 30.
    EXPECT_LT(m_dlg.GetDlgItem(IDC_LABEL_SETTINGS)->geometry().right(), settings.left());
    EXPECT_LT(m_dlg.GetDlgItem(IDC_LABEL_PORT)->geometry().right(), port.left());
    EXPECT_GT(receive.top(), port.bottom());
    EXPECT_GT(open.left(), settings.right());
    EXPECT_EQ(open.left(), send.left());
    EXPECT_EQ(open.left(), save.left());
    EXPECT_LT(send.bottom(), width.top());
    EXPECT_LT(width.bottom(), save.top());
    EXPECT_LT(width.right(), height.left());
    // Same size in dialog units; edges are rounded one by one.
    EXPECT_NEAR(open.width(), save.width(), 1);
    EXPECT_NEAR(open.height(), save.height(), 1);
    const QRect client = m_dlg.rect();
    for (const QRect& rc : {settings, port, receive, open, send, save, width, height})
        EXPECT_TRUE(client.contains(rc));
    // Compact: a small dialog, not a stretched form.
    EXPECT_LT(client.width(), 420);
    EXPECT_LT(client.height(), 260);
}

// One text for one field. When bValid is false, nExpected is the initial value, since a failed
// read must leave the member as it was.
struct CFieldCase {
    int nID;
    const char* pszText;
    bool bValid;
    long long nExpected;  // member value after reading
};

class FieldReadingTest : public MainDlgTest, public ::testing::WithParamInterface<CFieldCase> {};

TEST_P(FieldReadingTest, ReadsOrReportsTheField) {
    const CFieldCase& c = GetParam();
    Edit(c.nID)->setText(QString::fromUtf8(c.pszText));
    const bool bOk = m_dlg.UpdateData(true);
    EXPECT_EQ(bOk, c.bValid);
    // Any id other than port and width falls through to the height, so a case for a further field
    // needs its own branch here.
    const long long nValue = c.nID == IDC_PORT    ? m_dlg.m_nPort
                             : c.nID == IDC_WIDTH ? m_dlg.m_nWidth
                                                  : m_dlg.m_nHeight;
    EXPECT_EQ(nValue, c.nExpected);
    if (c.bValid) {
        EXPECT_TRUE(m_watcher.m_boxes.empty());
        return;
    }
    // Stops the test if no box came, as front() on an empty list is undefined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_watcher.m_boxes.empty(); }, 2000));
    const CSeenBox& box = m_watcher.m_boxes.front();
    // The port gets the range message for every rejected text, even "" and "COM3", which are not
    // numbers at all.
    EXPECT_EQ(box.strText,
              c.nID == IDC_PORT ? "“请填入一个在0和255之间的整数。”" : "请键入一个整数。");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.strTitle, "ui_test_main_dlg");  // the executable's name
    // This test never shows the window, so the application may have no focus widget; the dialog's
    // own focusWidget() still names the child that was given the focus.
    EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget() : m_dlg.focusWidget(),
              m_dlg.GetDlgItem(c.nID));
    EXPECT_EQ(Edit(c.nID)->selectedText(), Edit(c.nID)->text());
}

// Blanks around a number and a leading sign are accepted. The port is held to 0 to 255, while
// sizes may be negative and saturate: 99999999999 is past INT_MAX and reads as INT_MAX. Text after
// the number fails in "6 4" and "1e3", yet the x behind the long run of blanks does not.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldReadingTest,
    ::testing::Values(CFieldCase{IDC_PORT, "12", true, 12},
                      CFieldCase{IDC_PORT, " +255\t", true, 255},
                      CFieldCase{IDC_PORT, "256", false, 8}, CFieldCase{IDC_PORT, "-1", false, 8},
                      CFieldCase{IDC_PORT, "", false, 8}, CFieldCase{IDC_PORT, "COM3", false, 8},
                      CFieldCase{IDC_WIDTH, "-640", true, -640},
                      CFieldCase{IDC_WIDTH, "99999999999", true, INT_MAX},
                      CFieldCase{IDC_HEIGHT, "-99999999999", true, INT_MIN},
                      CFieldCase{IDC_HEIGHT, "\t 480 ", true, 480},
                      CFieldCase{IDC_WIDTH, "                             64x", true, 64},
                      CFieldCase{IDC_WIDTH, "6 4", false, 160},
                      CFieldCase{IDC_HEIGHT, "", false, 120},
                      CFieldCase{IDC_HEIGHT, "1e3", false, 120}));

// Fields are read in the order settings, port, height, width. With "abc" in the port, the valid 66
// and 77 behind it never reach their members.
TEST_F(MainDlgTest, ReadingStopsAtTheFirstFailingField) {
    Edit(IDC_SETTINGS)->setText("9600,e,7,1");
    Edit(IDC_PORT)->setText("abc");
    Edit(IDC_HEIGHT)->setText("66");
    Edit(IDC_WIDTH)->setText("77");
    EXPECT_FALSE(m_dlg.UpdateData(true));
    EXPECT_EQ(m_dlg.m_strSettings, "9600,e,7,1");  // before the failing field: read
    EXPECT_EQ(m_dlg.m_nPort, 8);                   // the failing field keeps its value
    EXPECT_EQ(m_dlg.m_nHeight, 120);               // after it: not read
    EXPECT_EQ(m_dlg.m_nWidth, 160);
    // Comparing the whole list also proves that one failed read raises one box, not one per field.
    EXPECT_EQ(m_watcher.Texts(), QStringList{"“请填入一个在0和255之间的整数。”"});

    // Height is read before width: a bad height leaves a good width unread.
    Edit(IDC_PORT)->setText("9");
    Edit(IDC_HEIGHT)->setText("x");
    EXPECT_FALSE(m_dlg.UpdateData(true));
    EXPECT_EQ(m_dlg.m_nPort, 9);
    EXPECT_EQ(m_dlg.m_nHeight, 120);
    EXPECT_EQ(m_dlg.m_nWidth, 160);
    // The watcher keeps the box from the first read, so the second read's box is the last of two.
    EXPECT_EQ(m_watcher.m_boxes.size(), 2u);
    EXPECT_EQ(m_watcher.m_boxes.back().strText, "请键入一个整数。");
}

TEST_F(MainDlgTest, EnterIsOkInEveryFieldButOnlyWhenAllFieldsRead) {
    for (int nID : {IDC_SETTINGS, IDC_PORT, IDC_RECEIVE, IDC_WIDTH, IDC_HEIGHT, IDC_HEX}) {
        // Needed on each turn, because the Enter of the turn before has hidden the window.
        ShowActive();
        m_dlg.GetDlgItem(nID)->setFocus();
        QTest::keyClick(m_dlg.GetDlgItem(nID), Qt::Key_Return);
        EXPECT_FALSE(m_dlg.isVisible()) << nID;
        EXPECT_EQ(m_dlg.result(), QDialog::Accepted) << nID;
    }
    EXPECT_TRUE(m_watcher.m_boxes.empty());

    ShowActive();
    // The key goes to the width field while the bad value sits in the port, so Enter must check
    // every field, not just the focused one. Key_Enter is the keypad's key; the loop above uses
    // Key_Return.
    Edit(IDC_PORT)->setText("300");
    QTest::keyClick(Edit(IDC_WIDTH), Qt::Key_Enter);
    EXPECT_TRUE(m_dlg.isVisible());
    EXPECT_EQ(m_watcher.Texts(), QStringList{"“请填入一个在0和255之间的整数。”"});
}

TEST_F(MainDlgTest, EnterOnAFocusedButtonClicksOnlyThatButton) {
    ShowActive();
    int nClicks = 0;
    QObject::connect(static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_OPEN)), &QPushButton::clicked,
                     [&] { ++nClicks; });
    // No button is a hidden default: Enter in a field never reaches 打开.
    QTest::keyClick(Edit(IDC_SETTINGS), Qt::Key_Return);
    EXPECT_EQ(nClicks, 0);
    // The closed window shows that the key did arrive, so zero clicks does not come from a lost
    // key.
    EXPECT_FALSE(m_dlg.isVisible());
}

TEST_F(MainDlgTest, EscapeClosesWithoutReadingTheFields) {
    ShowActive();
    // Reading this text would raise a warning, so the empty box list at the end shows that Escape
    // skipped the reading.
    Edit(IDC_PORT)->setText("not a number");
    Edit(IDC_WIDTH)->setText("320");
    QTest::keyClick(Edit(IDC_PORT), Qt::Key_Escape);
    EXPECT_FALSE(m_dlg.isVisible());
    EXPECT_EQ(m_dlg.result(), QDialog::Rejected);
    EXPECT_EQ(m_dlg.m_nWidth, 160);
    EXPECT_TRUE(m_watcher.m_boxes.empty());
}

TEST_F(MainDlgTest, PortTooltipListsThePortsPresent) {
    // The link's target is an ordinary file, so the tooltip must list a port by its link without
    // insisting on a terminal device.
    QFile target(QDir::temp().filePath("pixlane-tooltip-target"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    QDir().mkpath(PortLinkDir());
    const QString strLink = PortLinkPath(42);
    // QFile::link fails when the name is taken, as it would be by a link left from an interrupted
    // run.
    QFile::remove(strLink);
    ASSERT_TRUE(QFile::link(target.fileName(), strLink));
    ShowActive();
    // Sent straight to the field instead of hovering; sendEvent returns after the event is
    // handled, so the tooltip's text can be read at once.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), Edit(IDC_PORT)->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(Edit(IDC_PORT), &help);
    EXPECT_TRUE(QToolTip::text().contains("42: " + strLink)) << QToolTip::text().toStdString();
    // The check above is an EXPECT, so this runs even when it fails and the link does not stay
    // behind as a port 42.
    QFile::remove(strLink);
}

}  // namespace
