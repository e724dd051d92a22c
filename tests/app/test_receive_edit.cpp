// Tests of CReceiveEdit: text storage, arithmetic wrapping, keyboard, mouse, clipboard and paint.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <QtMath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "../support/ScreenGrab.h"
#include "app/ReceiveEdit.h"

namespace {

// gtest_main makes no QApplication, so one lives for the whole run.
class CQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int s_nArgc = 1;
        static char s_pszName[] = "test_receive_edit";
        static char* s_apArgv[] = {s_pszName, nullptr};
        m_pApp = std::make_unique<QApplication>(s_nArgc, s_apArgv);
    }
    void TearDown() override { m_pApp.reset(); }

private:
    std::unique_ptr<QApplication> m_pApp;
};

[[maybe_unused]] ::testing::Environment* const g_pQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray str;
    for (const int n : values) str.append(static_cast<char>(n));
    return str;
}

// "00 01 02 ... " as the dialog shows received bytes.
QByteArray HexText(int nBytes) {
    QByteArray str;
    for (int n = 0; n < nBytes; ++n)
        str += QByteArray::number(n % 256, 16).rightJustified(2, '0').toUpper() + ' ';
    return str;
}

// One key press; a non-empty text is sent as typed, since QTest derives text only for ASCII keys.
struct CKey {
    CKey(Qt::Key nKey, Qt::KeyboardModifiers mods = Qt::NoModifier, QString strText = {})
        : nKey(nKey), mods(mods), strText(std::move(strText)) {}
    Qt::Key nKey;
    Qt::KeyboardModifiers mods;
    QString strText;
};

// Text arriving as typed, whatever key produced it (e.g. a dead key or an input method).
CKey Typed(const QString& strText) {
    return CKey(Qt::Key_unknown, Qt::NoModifier, strText);
}

// The edit sits in a dialog between a line edit and a default OK button, as in the main window.
class ReceiveEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pBefore = new QLineEdit(&m_dlg);
        m_pBefore->setGeometry(0, 0, 100, 24);
        m_pEdit = new CReceiveEdit(&m_dlg);
        m_pEdit->setGeometry(0, 30, 400, 200);
        m_pOk = new QPushButton(QStringLiteral("OK"), &m_dlg);
        m_pOk->setGeometry(0, 600, 80, 24);
        m_pOk->setDefault(true);
        QObject::connect(m_pOk, &QPushButton::clicked, &m_dlg, &QDialog::accept);
        m_dlg.resize(800, 640);
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
        m_pEdit->setFocus();
        ASSERT_TRUE(m_pEdit->hasFocus());
    }

    // Sizes the edit so its text area holds nColumns cells (plus half a cell) and nRows lines.
    void SetTextArea(int nColumns, int nRows) {
        const int nFrameW = m_pEdit->width() - m_pEdit->viewport()->width();
        const int nFrameH = m_pEdit->height() - m_pEdit->viewport()->height();
        const int nWidth =
            2 * CReceiveEdit::kTextMargin + qCeil((nColumns + 0.5) * m_pEdit->CharWidth());
        const int nHeight = nRows * m_pEdit->LineHeight() + m_pEdit->LineHeight() / 2;
        m_pEdit->resize(nFrameW + nWidth, nFrameH + nHeight);
    }

    void Press(const CKey& key) {
        if (key.strText.isEmpty())
            QTest::keyClick(m_pEdit, key.nKey, key.mods);
        else
            QTest::sendKeyEvent(QTest::Click, m_pEdit, key.nKey, key.strText, key.mods);
    }

    // A point dFraction of the way across cell (nLine, nColumn) of the view, in viewport
    // coordinates; a click left of a cell's centre lands on the boundary before that cell.
    QPoint CellPoint(int nLine, int nColumn, qreal dFraction = 0.25) const {
        const int nX =
            qRound(CReceiveEdit::kTextMargin + (nColumn + dFraction) * m_pEdit->CharWidth());
        return QPoint(nX, nLine * m_pEdit->LineHeight() + m_pEdit->LineHeight() / 2);
    }

    void SendMouse(QEvent::Type type, const QPoint& pt, Qt::MouseButtons buttons,
                   Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pt, m_pEdit->viewport()->mapToGlobal(pt), button, buttons, mods);
        QApplication::sendEvent(m_pEdit->viewport(), &event);
    }

    QScrollBar* Bar() const { return m_pEdit->verticalScrollBar(); }

    QDialog m_dlg;
    QLineEdit* m_pBefore = nullptr;
    CReceiveEdit* m_pEdit = nullptr;
    QPushButton* m_pOk = nullptr;
};

TEST_F(ReceiveEditTest, SetAndAppendBuildTheText) {
    struct CCase {
        const char* pszName;
        std::vector<std::pair<bool, QByteArray>> steps;  // true: SetText, false: AppendText
        QByteArray strExpected;
    };
    const std::vector<CCase> cases = {
        {"set then appends", {{true, "3F "}, {false, "00 "}, {false, "A7 "}}, "3F 00 A7 "},
        {"appends onto empty", {{false, "AB"}, {false, "CD"}}, "ABCD"},
        {"set replaces appended", {{false, "AB"}, {true, "XY"}}, "XY"},
        {"empty append changes nothing", {{true, "AB"}, {false, ""}}, "AB"},
        {"NUL and high bytes kept",
         {{true, Bytes({0x00, 0xFF, 0x80})}, {false, Bytes({0x7F, 0x00, 0xA0})}},
         Bytes({0x00, 0xFF, 0x80, 0x7F, 0x00, 0xA0})},
        {"set empty", {{true, "AB"}, {true, ""}}, ""},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pEdit->Clear();
        for (const auto& [bSet, str] : c.steps) {
            if (bSet)
                m_pEdit->SetText(str);
            else
                m_pEdit->AppendText(str);
        }
        EXPECT_EQ(m_pEdit->Text(), c.strExpected);
    }
}

TEST_F(ReceiveEditTest, SetTextResetsCaretViewSelectionAndModified) {
    SetTextArea(12, 2);
    m_pEdit->SetText(HexText(40));
    QTest::keyClick(m_pEdit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(m_pEdit, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(m_pEdit, Qt::Key_X);
    ASSERT_TRUE(m_pEdit->IsModified());
    ASSERT_GT(Bar()->value(), 0);
    m_pEdit->SetSelection(3, 5);

    m_pEdit->SetText(HexText(40));
    EXPECT_EQ(m_pEdit->CursorPosition(), 0);
    EXPECT_EQ(m_pEdit->SelectionStart(), -1);
    EXPECT_TRUE(m_pEdit->SelectedText().isEmpty());
    EXPECT_EQ(Bar()->value(), 0);
    EXPECT_FALSE(m_pEdit->IsModified());
}

TEST_F(ReceiveEditTest, WrapsWholeHexGroupsAndCountsLines) {
    struct CCase {
        int nColumns;
        int nExpectedPerLine;
        int nLength;
        int nExpectedLines;
    };
    const std::vector<CCase> cases = {
        {1, 1, 0, 1},    {1, 1, 5, 5},     {2, 2, 5, 3},      {3, 3, 3, 1},
        {4, 3, 4, 2},    {5, 3, 7, 3},     {6, 6, 12, 2},     {47, 45, 90, 2},
        {48, 48, 97, 3}, {100, 99, 99, 1}, {100, 99, 100, 2}, {48, 48, 0, 1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nColumns << " columns, " << c.nLength << " chars");
        SetTextArea(c.nColumns, 3);
        m_pEdit->SetText(QByteArray(c.nLength, 'A'));
        EXPECT_EQ(m_pEdit->CharsPerLine(), c.nExpectedPerLine);
        EXPECT_EQ(m_pEdit->LineCount(), c.nExpectedLines);
        EXPECT_EQ(Bar()->maximum(), std::max(0, c.nExpectedLines - 3));
    }
}

TEST_F(ReceiveEditTest, NarrowerViewKeepsTheTopTextInView) {
    SetTextArea(24, 2);
    m_pEdit->SetText(HexText(100));
    Bar()->setValue(4);  // top line starts at char 96
    SetTextArea(12, 2);
    EXPECT_EQ(Bar()->value(), 8);
}

TEST_F(ReceiveEditTest, KeysEditTheText) {
    struct CCase {
        const char* pszName;
        QByteArray strInitial;
        int nAnchor;
        int nCursor;
        std::vector<CKey> keys;
        QByteArray strExpected;
        int nExpectedCursor;
        int nExpectedEdits;
    };
    const CKey kBack(Qt::Key_Backspace), kDel(Qt::Key_Delete), kAll(Qt::Key_A, Qt::ControlModifier);
    const CKey kShiftLeft(Qt::Key_Left, Qt::ShiftModifier);
    const std::vector<CCase> cases = {
        {"typing into empty", "", 0, 0, {{Qt::Key_3}, Typed("F"), {Qt::Key_Space}}, "3F ", 3, 3},
        {"typing replaces selection", "ABCD", 1, 3, {Typed("x")}, "AxD", 2, 1},
        {"backspace in middle", "ABCD", 2, 2, {kBack}, "ACD", 1, 1},
        {"delete in middle", "ABCD", 2, 2, {kDel}, "ABD", 2, 1},
        {"backspace at start", "ABCD", 0, 0, {kBack}, "ABCD", 0, 0},
        {"delete at end", "ABCD", 4, 4, {kDel}, "ABCD", 4, 0},
        {"backspace removes selection only", "ABCD", 3, 1, {kBack}, "AD", 1, 1},
        {"select all then delete", "3F 00", 1, 1, {kAll, kDel}, "", 0, 1},
        {"select all then backspace", "3F 00", 1, 1, {kAll, kBack}, "", 0, 1},
        {"shift+left selects, delete", "ABCD", 4, 4, {kShiftLeft, kShiftLeft, kDel}, "AB", 2, 1},
        {"Latin-1 char kept as its byte", "A", 1, 1, {Typed(QChar(0xFF))}, "A\xFF", 2, 1},
        {"char beyond Latin-1 ignored", "A", 1, 1, {Typed(QChar(0x4E2D))}, "A", 1, 0},
        {"char beyond Latin-1 dropped",
         "A",
         1,
         1,
         {Typed(QStringLiteral("x\u4E2Dy"))},
         "Axy",
         3,
         1},
        {"control+letter not typed", "A", 1, 1, {{Qt::Key_B, Qt::ControlModifier}}, "A", 1, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pEdit->SetText(c.strInitial);
        m_pEdit->SetSelection(c.nAnchor, c.nCursor - c.nAnchor);
        QSignalSpy spyEdited(m_pEdit, &CReceiveEdit::TextEdited);
        for (const CKey& key : c.keys) Press(key);
        EXPECT_EQ(m_pEdit->Text(), c.strExpected);
        EXPECT_EQ(m_pEdit->CursorPosition(), c.nExpectedCursor);
        EXPECT_EQ(spyEdited.count(), c.nExpectedEdits);
        EXPECT_EQ(m_pEdit->IsModified(), c.nExpectedEdits > 0);
    }
}

// 12 cells a line, 2 lines in view, 30 chars: lines hold 0-11, 12-23 and 24-29.
TEST_F(ReceiveEditTest, KeysMoveTheCaretAndExtendTheSelection) {
    struct CCase {
        const char* pszName;
        int nStart;
        std::vector<CKey> keys;
        int nExpectedCursor;
        int nExpectedSelStart;  // -1: nothing selected
        int nExpectedSelLength;
    };
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const CKey kLeft(Qt::Key_Left), kRight(Qt::Key_Right), kUp(Qt::Key_Up), kDown(Qt::Key_Down);
    const CKey kHome(Qt::Key_Home), kEnd(Qt::Key_End);
    const CKey kShiftLeft(Qt::Key_Left, shift), kShiftRight(Qt::Key_Right, shift);
    const std::vector<CCase> cases = {
        {"right", 0, {kRight}, 1, -1, 0},
        {"left stops at start", 0, {kLeft}, 0, -1, 0},
        {"right stops at end", 30, {kRight}, 30, -1, 0},
        {"down keeps column", 5, {kDown}, 17, -1, 0},
        {"up keeps column", 17, {kUp}, 5, -1, 0},
        {"down into short last line", 20, {kDown}, 30, -1, 0},
        {"up stays on first line", 4, {kUp}, 4, -1, 0},
        {"column kept through short line", 8, {kDown, kDown, kUp}, 20, -1, 0},
        {"home goes to line start", 17, {kHome}, 12, -1, 0},
        {"end goes to line end", 17, {kEnd}, 24, -1, 0},
        {"home after end stays on line", 17, {kEnd, kHome}, 12, -1, 0},
        {"up from line end keeps line end", 17, {kEnd, kUp, kHome}, 0, -1, 0},
        {"ctrl+end", 3, {{Qt::Key_End, ctrl}}, 30, -1, 0},
        {"ctrl+home", 20, {{Qt::Key_Home, ctrl}}, 0, -1, 0},
        {"page down", 1, {{Qt::Key_PageDown}}, 25, -1, 0},
        {"page up", 25, {{Qt::Key_PageUp}}, 1, -1, 0},
        {"ctrl+right to next group", 0, {{Qt::Key_Right, ctrl}}, 3, -1, 0},
        {"ctrl+left to group start", 7, {{Qt::Key_Left, ctrl}}, 6, -1, 0},
        {"shift+right twice", 0, {kShiftRight, kShiftRight}, 2, 0, 2},
        {"shift+end", 3, {{Qt::Key_End, shift}}, 12, 3, 9},
        {"shift+up selects backwards", 17, {{Qt::Key_Up, shift}}, 5, 5, 12},
        {"shift+ctrl+home", 20, {{Qt::Key_Home, shift | ctrl}}, 0, 0, 20},
        {"left collapses to start", 7, {kShiftRight, kShiftRight, kLeft}, 7, -1, 0},
        {"right collapses to end", 7, {kShiftLeft, kShiftLeft, kRight}, 7, -1, 0},
    };
    SetTextArea(12, 2);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pEdit->SetText(HexText(10));
        m_pEdit->SetCursorPosition(c.nStart);
        for (const CKey& key : c.keys) Press(key);
        EXPECT_EQ(m_pEdit->CursorPosition(), c.nExpectedCursor);
        EXPECT_EQ(m_pEdit->SelectionStart(), c.nExpectedSelStart);
        EXPECT_EQ(m_pEdit->SelectionLength(), c.nExpectedSelLength);
        EXPECT_EQ(m_pEdit->Text(), HexText(10));
        EXPECT_FALSE(m_pEdit->IsModified());
    }
}

TEST_F(ReceiveEditTest, KeyboardMovesScrollTheCaretIntoView) {
    SetTextArea(12, 2);
    m_pEdit->SetText(HexText(40));  // 10 lines
    QTest::keyClick(m_pEdit, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
    QTest::keyClick(m_pEdit, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Bar()->value(), 0);
    for (int n = 0; n < 3; ++n) QTest::keyClick(m_pEdit, Qt::Key_Down);
    EXPECT_EQ(Bar()->value(), 2);  // caret on line 3 is the lower of two lines in view
    QTest::keyClick(m_pEdit, Qt::Key_Up);
    QTest::keyClick(m_pEdit, Qt::Key_Up);
    QTest::keyClick(m_pEdit, Qt::Key_Up);
    EXPECT_EQ(Bar()->value(), 0);
}

TEST_F(ReceiveEditTest, MousePlacesCaretAndSelects) {
    SetTextArea(12, 3);
    m_pEdit->SetText(HexText(10));
    struct CCase {
        const char* pszName;
        std::function<void()> act;
        int nExpectedCursor;
        int nExpectedSelStart;
        int nExpectedSelLength;
    };
    const std::vector<CCase> cases = {
        {"click places caret",
         [&] {
             SendMouse(QEvent::MouseButtonPress, CellPoint(1, 4), Qt::LeftButton);
             SendMouse(QEvent::MouseButtonRelease, CellPoint(1, 4), Qt::NoButton);
         },
         16, -1, 0},
        {"click on right half goes after the cell",
         [&] {
             SendMouse(QEvent::MouseButtonPress, CellPoint(0, 4, 0.75), Qt::LeftButton);
             SendMouse(QEvent::MouseButtonRelease, CellPoint(0, 4, 0.75), Qt::NoButton);
         },
         5, -1, 0},
        {"click beyond short last line goes to end",
         [&] {
             SendMouse(QEvent::MouseButtonPress, CellPoint(2, 10), Qt::LeftButton);
             SendMouse(QEvent::MouseButtonRelease, CellPoint(2, 10), Qt::NoButton);
         },
         30, -1, 0},
        {"drag selects",
         [&] {
             SendMouse(QEvent::MouseButtonPress, CellPoint(0, 1), Qt::LeftButton);
             SendMouse(QEvent::MouseMove, CellPoint(1, 5), Qt::LeftButton);
             SendMouse(QEvent::MouseButtonRelease, CellPoint(1, 5), Qt::NoButton);
         },
         17, 1, 16},
        {"shift+click extends",
         [&] {
             SendMouse(QEvent::MouseButtonPress, CellPoint(0, 2), Qt::LeftButton);
             SendMouse(QEvent::MouseButtonRelease, CellPoint(0, 2), Qt::NoButton);
             SendMouse(QEvent::MouseButtonPress, CellPoint(1, 1), Qt::LeftButton,
                       Qt::ShiftModifier);
             SendMouse(QEvent::MouseButtonRelease, CellPoint(1, 1), Qt::NoButton,
                       Qt::ShiftModifier);
         },
         13, 2, 11},
        {"double click selects a group",
         [&] { SendMouse(QEvent::MouseButtonDblClick, CellPoint(0, 4, 0.75), Qt::LeftButton); }, 5,
         3, 2},
        {"move without button does not select",
         [&] {
             SendMouse(QEvent::MouseButtonPress, CellPoint(0, 1), Qt::LeftButton);
             SendMouse(QEvent::MouseButtonRelease, CellPoint(0, 1), Qt::NoButton);
             SendMouse(QEvent::MouseMove, CellPoint(1, 5), Qt::NoButton);
         },
         1, -1, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pEdit->SetCursorPosition(0);
        c.act();
        EXPECT_EQ(m_pEdit->CursorPosition(), c.nExpectedCursor);
        EXPECT_EQ(m_pEdit->SelectionStart(), c.nExpectedSelStart);
        EXPECT_EQ(m_pEdit->SelectionLength(), c.nExpectedSelLength);
    }
}

TEST_F(ReceiveEditTest, ClickOnScrolledViewUsesTheShownLine) {
    SetTextArea(12, 2);
    m_pEdit->SetText(HexText(40));
    Bar()->setValue(5);
    SendMouse(QEvent::MouseButtonPress, CellPoint(1, 3), Qt::LeftButton);
    SendMouse(QEvent::MouseButtonRelease, CellPoint(1, 3), Qt::NoButton);
    EXPECT_EQ(m_pEdit->CursorPosition(), 6 * 12 + 3);
}

TEST_F(ReceiveEditTest, CopyAndPasteRoundTrip) {
    QClipboard* pClipboard = QGuiApplication::clipboard();
    m_pEdit->SetText("3F 00 A7 ");
    m_pEdit->SetSelection(3, 3);
    QTest::keyClick(m_pEdit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(pClipboard->text(), QStringLiteral("00 "));
    EXPECT_FALSE(m_pEdit->IsModified());

    QTest::keyClick(m_pEdit, Qt::Key_End, Qt::ControlModifier);
    QSignalSpy spyEdited(m_pEdit, &CReceiveEdit::TextEdited);
    QTest::keyClick(m_pEdit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_pEdit->Text(), QByteArray("3F 00 A7 00 "));
    EXPECT_EQ(m_pEdit->CursorPosition(), 12);
    EXPECT_EQ(spyEdited.count(), 1);
    EXPECT_TRUE(m_pEdit->IsModified());
}

TEST_F(ReceiveEditTest, CutMovesSelectionToClipboard) {
    m_pEdit->SetText("3F 00 A7 ");
    m_pEdit->SetSelection(6, -3);  // backwards
    QSignalSpy spyEdited(m_pEdit, &CReceiveEdit::TextEdited);
    QTest::keyClick(m_pEdit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("00 "));
    EXPECT_EQ(m_pEdit->Text(), QByteArray("3F A7 "));
    EXPECT_EQ(m_pEdit->CursorPosition(), 3);
    EXPECT_EQ(spyEdited.count(), 1);
}

TEST_F(ReceiveEditTest, PasteKeepsLatin1AndDropsTheRest) {
    QGuiApplication::clipboard()->setText(QString::fromUtf8("A\u00FF\u4E2D\u00E9B"));
    m_pEdit->SetText("xy");
    m_pEdit->SetSelection(1, 1);
    QTest::keyClick(m_pEdit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_pEdit->Text(), Bytes({'x', 'A', 0xFF, 0xE9, 'B'}));
}

TEST_F(ReceiveEditTest, AllBytesSurviveTextAndCopy) {
    QByteArray strAll;
    for (int n = 0; n < 256; ++n) strAll.append(static_cast<char>(n));
    m_pEdit->SetText(strAll);
    EXPECT_EQ(m_pEdit->Text(), strAll);

    m_pEdit->SelectAll();
    EXPECT_EQ(m_pEdit->SelectedText(), strAll);
    m_pEdit->Copy();
    const QString strCopied = QGuiApplication::clipboard()->text();
    ASSERT_EQ(strCopied.size(), 256);
    for (int n = 0; n < 256; ++n) EXPECT_EQ(strCopied[n].unicode(), n) << "byte " << n;
}

TEST_F(ReceiveEditTest, EnterAndEscapeReachTheDialog) {
    struct CCase {
        const char* pszName;
        Qt::Key nKey;
        Qt::KeyboardModifiers mods;
        QDialog::DialogCode expected;
    };
    const std::vector<CCase> cases = {
        {"return", Qt::Key_Return, Qt::NoModifier, QDialog::Accepted},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, QDialog::Accepted},
        {"escape", Qt::Key_Escape, Qt::NoModifier, QDialog::Rejected},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_dlg.show();  // accept and reject hide it
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
        m_pEdit->setFocus();
        m_dlg.setResult(-1);
        m_pEdit->SetText("3F 00");
        m_pEdit->SetCursorPosition(2);
        QTest::keyClick(m_pEdit, c.nKey, c.mods);
        EXPECT_EQ(m_dlg.result(), c.expected);
        EXPECT_EQ(m_pEdit->Text(), QByteArray("3F 00"));
        EXPECT_FALSE(m_pEdit->IsModified());
    }
}

TEST_F(ReceiveEditTest, TabMovesFocusInsteadOfTyping) {
    struct CCase {
        const char* pszName;
        Qt::Key nKey;
        Qt::KeyboardModifiers mods;
        QWidget* pExpected;
    };
    const std::vector<CCase> cases = {
        {"tab", Qt::Key_Tab, Qt::NoModifier, m_pOk},
        {"shift+tab", Qt::Key_Backtab, Qt::ShiftModifier, m_pBefore},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pEdit->SetText("AB");
        m_pEdit->setFocus();
        ASSERT_TRUE(m_pEdit->hasFocus());
        QTest::keyClick(m_pEdit, c.nKey, c.mods);
        EXPECT_EQ(QApplication::focusWidget(), c.pExpected);
        EXPECT_EQ(m_pEdit->Text(), QByteArray("AB"));
    }
}

TEST_F(ReceiveEditTest, EditKeysWinOverWindowShortcutsButNotMnemonics) {
    struct CCase {
        const char* pszName;
        CKey key;
        QByteArray strExpected;
        int nExpectedSelLength;
        int nExpectedShortcuts;
    };
    const std::vector<CCase> cases = {
        {"select all", {Qt::Key_A, Qt::ControlModifier}, "ABC", 3, 0},
        {"delete", {Qt::Key_Delete}, "AC", 0, 0},
        {"typed letter", {Qt::Key_Q, Qt::NoModifier, "q"}, "AqC", 0, 0},
        {"alt+letter", {Qt::Key_Q, Qt::AltModifier, "q"}, "ABC", 1, 1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        QShortcut shortcut(QKeySequence(int(c.key.mods) | c.key.nKey), &m_dlg);
        QSignalSpy spyShortcut(&shortcut, &QShortcut::activated);
        m_pEdit->SetText("ABC");
        m_pEdit->SetSelection(1, 1);
        Press(c.key);
        EXPECT_EQ(spyShortcut.count(), c.nExpectedShortcuts);
        EXPECT_EQ(m_pEdit->Text(), c.strExpected);
        EXPECT_EQ(m_pEdit->SelectionLength(), c.nExpectedSelLength);
    }
}

TEST_F(ReceiveEditTest, AppendFollowsTheEndOnlyFromTheBottom) {
    struct CCase {
        const char* pszName;
        int nLines;     // before the append
        int nScrollTo;  // -1: bottom
        int nExpectedValue;
    };
    // 2 lines in view, 12 cells a line; each append adds 2 lines.
    const std::vector<CCase> cases = {
        {"at bottom follows", 10, -1, 10},
        {"all in view follows", 1, 0, 1},
        {"scrolled up stays", 10, 3, 3},
        {"at top of long text stays", 10, 0, 0},
    };
    SetTextArea(12, 2);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pEdit->SetText(HexText(4 * c.nLines));
        m_pEdit->SetSelection(2, 3);
        Bar()->setValue(c.nScrollTo < 0 ? Bar()->maximum() : c.nScrollTo);
        m_pEdit->AppendText(HexText(8));
        EXPECT_EQ(Bar()->maximum(), c.nLines);  // two lines added, two in view
        EXPECT_EQ(Bar()->value(), c.nExpectedValue);
        EXPECT_EQ(m_pEdit->SelectionStart(), 2);
        EXPECT_EQ(m_pEdit->CursorPosition(), 5);
    }
}

TEST_F(ReceiveEditTest, ModifiedOnlyByUserEdits) {
    QSignalSpy spyEdited(m_pEdit, &CReceiveEdit::TextEdited);
    m_pEdit->SetText("AB");
    m_pEdit->AppendText("CD");
    m_pEdit->SelectAll();
    QTest::keyClick(m_pEdit, Qt::Key_Right);
    EXPECT_FALSE(m_pEdit->IsModified());
    EXPECT_EQ(spyEdited.count(), 0);

    QTest::keyClick(m_pEdit, Qt::Key_Backspace);
    EXPECT_TRUE(m_pEdit->IsModified());
    m_pEdit->AppendText("EF");
    EXPECT_TRUE(m_pEdit->IsModified());
    m_pEdit->Clear();
    EXPECT_FALSE(m_pEdit->IsModified());
    QTest::keyClick(m_pEdit, Qt::Key_Z);
    m_pEdit->SetText("AB");
    EXPECT_FALSE(m_pEdit->IsModified());
    EXPECT_EQ(spyEdited.count(), 2);
}

TEST_F(ReceiveEditTest, ContextMenuActionsFollowTheSelection) {
    const QStringList names = {QStringLiteral("剪切"), QStringLiteral("复制"),
                               QStringLiteral("粘贴"), QStringLiteral("删除"),
                               QStringLiteral("全选")};
    auto Find = [](QMenu* pMenu, const QString& strName) -> QAction* {
        for (QAction* pAction : pMenu->actions())
            if (pAction->text().startsWith(strName)) return pAction;
        return nullptr;
    };
    QGuiApplication::clipboard()->setText(QStringLiteral("Z"));
    m_pEdit->SetText("3F 00");

    std::unique_ptr<QMenu> pMenu(m_pEdit->CreateContextMenu());
    for (const QString& strName : names)
        ASSERT_NE(Find(pMenu.get(), strName), nullptr) << strName.toStdString();
    EXPECT_FALSE(Find(pMenu.get(), names[0])->isEnabled());
    EXPECT_FALSE(Find(pMenu.get(), names[1])->isEnabled());
    EXPECT_TRUE(Find(pMenu.get(), names[2])->isEnabled());
    EXPECT_FALSE(Find(pMenu.get(), names[3])->isEnabled());
    Find(pMenu.get(), names[4])->trigger();
    EXPECT_EQ(m_pEdit->SelectionLength(), 5);

    pMenu.reset(m_pEdit->CreateContextMenu());
    EXPECT_TRUE(Find(pMenu.get(), names[3])->isEnabled());
    QSignalSpy spyEdited(m_pEdit, &CReceiveEdit::TextEdited);
    Find(pMenu.get(), names[3])->trigger();
    EXPECT_EQ(m_pEdit->Text(), QByteArray());
    EXPECT_EQ(spyEdited.count(), 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Z"));  // delete is no cut
}

TEST_F(ReceiveEditTest, LargeTextIsHeldAndCopiedWhole) {
    const QByteArray strBig = HexText(614400);
    m_pEdit->SetText(strBig.left(4096));
    for (int n = 4096; n < strBig.size(); n += 4096) m_pEdit->AppendText(strBig.mid(n, 4096));
    ASSERT_EQ(m_pEdit->Text(), strBig);
    EXPECT_EQ(m_pEdit->LineCount(),
              (strBig.size() + m_pEdit->CharsPerLine() - 1) / m_pEdit->CharsPerLine());
    m_pEdit->SelectAll();
    m_pEdit->Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), strBig.size());
}

// Counts the pixels of view row nRow that are not the background colour.
int InkInRow(const QImage& image, int nRow, int nLineHeight, QRgb background) {
    int nInk = 0;
    for (int nY = nRow * nLineHeight; nY < (nRow + 1) * nLineHeight && nY < image.height(); ++nY)
        for (int nX = 0; nX < image.width(); ++nX)
            if (image.pixel(nX, nY) != background) ++nInk;
    return nInk;
}

TEST_F(ReceiveEditTest, PaintsOnlyTheShownText) {
    QPalette pal = m_pEdit->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Highlight, Qt::blue);
    m_pEdit->setPalette(pal);
    m_pEdit->clearFocus();  // no caret in the picture
    SetTextArea(12, 3);

    struct CCase {
        const char* pszName;
        QByteArray strText;
        int nScroll;
        bool bSelectAll;
        std::vector<bool> inkRows;
    };
    const QByteArray strBlankLine(12, ' ');
    const QByteArray strInkOnLine2 =
        strBlankLine + strBlankLine + "FF" + strBlankLine + strBlankLine;
    const std::vector<CCase> cases = {
        {"one line", "3F 00 A7", 0, false, {true, false, false}},
        {"control bytes get a placeholder", QByteArray(4, '\0'), 0, false, {true, false, false}},
        {"high bytes drawn", Bytes({0xC0, 0xFF, 0xE9}), 0, false, {true, false, false}},
        {"scrolled to a later line", strInkOnLine2, 2, false, {true, false, false}},
        {"blank lines before scrolling", strInkOnLine2, 0, false, {false, false, true}},
        {"selection painted", strBlankLine, 0, true, {true, false, false}},
        {"CR LF starts a line and is not drawn", "\r\n\r\nAB", 0, false, {false, false, true}},
        {"a lone CR keeps its mark", "\r\r", 0, false, {true, false, false}},
        {"a CR at the end waits for its LF", "\r", 0, false, {false, false, false}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pEdit->SetText(c.strText);
        Bar()->setValue(c.nScroll);
        if (c.bSelectAll) m_pEdit->SelectAll();
        const QImage image = m_pEdit->viewport()->grab().toImage();
        for (size_t n = 0; n < c.inkRows.size(); ++n) {
            const int nInk =
                InkInRow(image, int(n), m_pEdit->LineHeight(), QColor(Qt::white).rgb());
            EXPECT_EQ(nInk > 0, c.inkRows[n]) << "row " << n << " ink " << nInk;
        }
    }
}

TEST_F(ReceiveEditTest, KeysAndMouseTreatALineBreakAsOne) {
    SetTextArea(12, 3);
    m_pEdit->SetText("OK\r\nAB\r\n");  // lines "OK", "AB" and an empty one
    ASSERT_EQ(m_pEdit->LineCount(), 3);
    struct CCase {
        CKey key;
        int nExpected;
    };
    const std::vector<CCase> cases = {
        {CKey(Qt::Key_End), 2},
        {CKey(Qt::Key_Right), 4},
        {CKey(Qt::Key_Left), 2},
        {CKey(Qt::Key_Down), 6},
        {CKey(Qt::Key_Home), 4},
        {CKey(Qt::Key_Down), 8},
        {CKey(Qt::Key_Left), 6},
        {CKey(Qt::Key_Up), 2},
        {CKey(Qt::Key_End, Qt::ControlModifier), 8},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        Press(cases[n].key);
        EXPECT_EQ(m_pEdit->CursorPosition(), cases[n].nExpected);
    }
    // A click past the end of a line puts the caret before its break.
    SendMouse(QEvent::MouseButtonPress, CellPoint(0, 9), Qt::LeftButton);
    SendMouse(QEvent::MouseButtonRelease, CellPoint(0, 9), Qt::NoButton);
    EXPECT_EQ(m_pEdit->CursorPosition(), 2);
    SendMouse(QEvent::MouseButtonPress, CellPoint(1, 1, 0.75), Qt::LeftButton);
    SendMouse(QEvent::MouseButtonRelease, CellPoint(1, 1, 0.75), Qt::NoButton);
    EXPECT_EQ(m_pEdit->CursorPosition(), 6);
    EXPECT_EQ(m_pEdit->Text(), "OK\r\nAB\r\n");  // moving never changes the text
}

TEST_F(ReceiveEditTest, EditsMakeAndUndoLineBreaks) {
    SetTextArea(12, 3);
    m_pEdit->SetText("OK\r\nAB");
    QTest::keyClick(m_pEdit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(m_pEdit, Qt::Key_Home);
    ASSERT_EQ(m_pEdit->CursorPosition(), 4);
    QTest::keyClick(m_pEdit, Qt::Key_Backspace);  // the LF only: the CR is a mark again
    EXPECT_EQ(m_pEdit->Text(), "OK\rAB");
    EXPECT_EQ(m_pEdit->LineCount(), 1);
    QTest::sendKeyEvent(QTest::Click, m_pEdit, Qt::Key_unknown, QStringLiteral("\n"),
                        Qt::NoModifier);  // not typed: only printable characters are
    EXPECT_EQ(m_pEdit->Text(), "OK\rAB");
    m_pEdit->SetCursorPosition(3);
    QApplication::clipboard()->setText(QStringLiteral("\n"));
    m_pEdit->Paste();  // a pasted LF completes the break
    EXPECT_EQ(m_pEdit->Text(), "OK\r\nAB");
    EXPECT_EQ(m_pEdit->LineCount(), 2);
    EXPECT_EQ(m_pEdit->LineStart(1), 4);
}

TEST_F(ReceiveEditTest, ACrAndItsLfArrivingApartStillBreakTheLine) {
    SetTextArea(12, 3);
    m_pEdit->SetText("OK\r");
    EXPECT_EQ(m_pEdit->LineCount(), 1);
    m_pEdit->AppendText("\nOK\r");
    m_pEdit->AppendText("\n");
    EXPECT_EQ(m_pEdit->Text(), "OK\r\nOK\r\n");
    EXPECT_EQ(m_pEdit->LineCount(), 3);
    EXPECT_EQ(m_pEdit->LineStart(1), 4);
    EXPECT_EQ(m_pEdit->LineLength(1), 2);
}

TEST_F(ReceiveEditTest, ShowsABufferInPlaceUntilTheUserEdits) {
    SetTextArea(12, 3);
    QByteArray buffer("AB");
    m_pEdit->ShowBuffer(&buffer);
    EXPECT_EQ(m_pEdit->Text().constData(), buffer.constData());  // no copy of its own
    buffer.append("CD\r\nE");
    m_pEdit->BufferAppended();
    EXPECT_EQ(m_pEdit->Text().constData(), buffer.constData());
    EXPECT_EQ(m_pEdit->LineCount(), 2);

    // An edit goes to a copy; the buffer stays as its owner made it.
    QTest::keyClick(m_pEdit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(m_pEdit, Qt::Key_X);
    EXPECT_EQ(m_pEdit->Text(), "ABCD\r\nEx");
    EXPECT_EQ(buffer, "ABCD\r\nE");
    EXPECT_FALSE(m_pEdit->ShowsBuffer(&buffer));
    EXPECT_FALSE(m_pEdit->AdoptBuffer(&buffer));

    // The same text again: shown in place, caret and modified state kept.
    buffer.append('x');
    const int nCaret = m_pEdit->CursorPosition();
    EXPECT_TRUE(m_pEdit->AdoptBuffer(&buffer));
    EXPECT_EQ(m_pEdit->Text().constData(), buffer.constData());
    EXPECT_EQ(m_pEdit->CursorPosition(), nCaret);
    EXPECT_TRUE(m_pEdit->IsModified());

    // Emptied by its owner and shown again: an empty field.
    buffer.clear();
    m_pEdit->ShowBuffer(&buffer);
    EXPECT_TRUE(m_pEdit->Text().isEmpty());
    EXPECT_EQ(m_pEdit->LineCount(), 1);
    m_pEdit->SetText(QByteArray());  // let go before the buffer does
}

// Records what a widget looked like each time it was painted.
class CPaintLog : public QObject {
public:
    explicit CPaintLog(QWidget* pWidget) : m_pWidget(pWidget) { pWidget->installEventFilter(this); }
    ~CPaintLog() override { m_pWidget->removeEventFilter(this); }

    int m_nPaints = 0;
    int m_nMaximum = -1;  // of the scroll bar, at the last paint
    int m_nValue = -1;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pWatched == m_pWidget && pEvent->type() == QEvent::Paint) {
            ++m_nPaints;
            if (auto* pBar = qobject_cast<QScrollBar*>(m_pWidget)) {
                m_nMaximum = pBar->maximum();
                m_nValue = pBar->value();
            }
        }
        return false;
    }

private:
    QWidget* m_pWidget;
};

TEST_F(ReceiveEditTest, EveryDeferredRefreshEndsWithFieldAndScrollBarDrawn) {
    SetTextArea(12, 3);
    struct CCase {
        const char* pszName;
        bool bWindowFrozen;  // the window's updates are off when the refresh falls due
    };
    const std::vector<CCase> cases = {
        {"a stream at full speed", false},
        {"the window's updates off for a while as the stream ends", true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pEdit->SetText(QByteArray());
        CPaintLog barLog(Bar());
        CPaintLog viewLog(m_pEdit->viewport());
        QElapsedTimer clock;
        clock.start();
        // Appends far faster than a frame, with the event loop running between some of them.
        for (int n = 0; n < 400; ++n) {
            if (n % 20 == 0) QCoreApplication::processEvents();
            m_pEdit->AppendText(HexText(8));
            // Right after the last append, while its refresh is still waiting.
            if (c.bWindowFrozen && n == 399) {
                m_dlg.setUpdatesEnabled(false);
                // Long enough for a refresh to fall due while nothing can be drawn.
                const qint64 nUntil = clock.elapsed() + 100;
                ASSERT_TRUE(QTest::qWaitFor([&] { return clock.elapsed() >= nUntil; }, 5000));
                m_dlg.setUpdatesEnabled(true);
            }
        }
        const int nLines = m_pEdit->LineCount();
        ASSERT_EQ(nLines, 400 * 2);  // 24 characters, 12 a line
        const int nViewPaints = viewLog.m_nPaints;
        // After the stream, the bar is drawn showing the whole text with its end in view.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return barLog.m_nMaximum == nLines - 3 && barLog.m_nValue == nLines - 3; }, 5000))
            << "scroll bar last drawn with maximum " << barLog.m_nMaximum << ", value "
            << barLog.m_nValue;
        EXPECT_EQ(Bar()->maximum(), nLines - 3);
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewLog.m_nPaints > nViewPaints; }, 5000));
        // And the window shows the bar and the text as they draw themselves now.
        EXPECT_TRUE(QTest::qWaitFor([&] { return OnScreen(Bar()) == Drawn(Bar()); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return OnScreen(m_pEdit->viewport()) == Drawn(m_pEdit->viewport()); }, 5000));

        // Ctrl+Home takes view and bar to the top, both drawn.
        const int nBarPaints = barLog.m_nPaints;
        QTest::keyClick(m_pEdit, Qt::Key_Home, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return barLog.m_nPaints > nBarPaints && barLog.m_nValue == 0; }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return OnScreen(Bar()) == Drawn(Bar()); }, 5000));
        EXPECT_TRUE(Bar()->updatesEnabled());
        EXPECT_TRUE(m_pEdit->viewport()->updatesEnabled());
    }
}

}  // namespace
