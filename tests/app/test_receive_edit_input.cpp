// Tests of CReceiveEdit: keyboard and mouse editing, the caret and the clipboard.
#include "ReceiveEditFixture.h"

namespace {

// Each case loads its text into the same widget, sets a caret or selection, presses the keys in
// order and compares the text, caret and edit count. SetText has to clear the modified flag,
// because a case that expects no edits runs right after cases that made some.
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
        // The length is signed, so the caret may lie before the anchor. Anchor 3 and cursor 1 give
        // length -2 over "BC" in "ABCD"; Backspace then leaves "AD" with the caret at 1, and does
        // not also take the "A" before the selection.
        m_pEdit->SetSelection(c.nAnchor, c.nCursor - c.nAnchor);
        // Created after the text and selection are set, and anew for each case, so signals from
        // the setup or from an earlier case cannot enter the count.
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
    // The expected positions hold for this size alone. A page is two lines, so Page Down moves 24
    // characters, from 1 to 25.
    SetTextArea(12, 2);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pEdit->SetText(HexText(10));
        m_pEdit->SetCursorPosition(c.nStart);
        for (const CKey& key : c.keys) Press(key);
        EXPECT_EQ(m_pEdit->CursorPosition(), c.nExpectedCursor);
        EXPECT_EQ(m_pEdit->SelectionStart(), c.nExpectedSelStart);
        EXPECT_EQ(m_pEdit->SelectionLength(), c.nExpectedSelLength);
        // Moving and selecting must leave the text and the modified flag as SetText left them.
        EXPECT_EQ(m_pEdit->Text(), HexText(10));
        EXPECT_FALSE(m_pEdit->IsModified());
    }
}

// The scroll bar counts lines. With 10 lines and 2 in view, the caret's line must stay one of the
// two shown, and the view moves no further than that needs.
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

// Three lines in view hold all 30 characters, so a row in the view is also a line of the text and
// the expected position is row * 12 + column, cut off at the text's end.
TEST_F(ReceiveEditTest, MousePlacesCaretAndSelects) {
    SetTextArea(12, 3);
    m_pEdit->SetText(HexText(10));
    struct CCase {
        const char* pszName;
        // Run from the loop below, after the caret has been put back to 0; building the table
        // sends no events.
        std::function<void()> act;
        int nExpectedCursor;
        int nExpectedSelStart;
        int nExpectedSelLength;
    };
    // A click in the left half of a cell puts the caret before it and one in the right half after
    // it: row 1, column 4 gives 16, while 0.75 into column 4 of row 0 gives 5. The double click
    // falls on the second group, characters 3 and 4, and selects those two without the space that
    // follows, leaving the caret at 5.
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
             // Row 2 holds 24-29, so column 10 lies past its last character and the caret is held
             // at 30.
             SendMouse(QEvent::MouseButtonPress, CellPoint(2, 10), Qt::LeftButton);
             SendMouse(QEvent::MouseButtonRelease, CellPoint(2, 10), Qt::NoButton);
         },
         30, -1, 0},
        {"drag selects",
         [&] {
             SendMouse(QEvent::MouseButtonPress, CellPoint(0, 1), Qt::LeftButton);
             // The button is still down during this move, so the selection runs from the press at
             // 1 to 12 + 5 = 17, which is 16 characters.
             SendMouse(QEvent::MouseMove, CellPoint(1, 5), Qt::LeftButton);
             SendMouse(QEvent::MouseButtonRelease, CellPoint(1, 5), Qt::NoButton);
         },
         17, 1, 16},
        {"shift+click extends",
         [&] {
             SendMouse(QEvent::MouseButtonPress, CellPoint(0, 2), Qt::LeftButton);
             SendMouse(QEvent::MouseButtonRelease, CellPoint(0, 2), Qt::NoButton);
             // The first click leaves its anchor at 2. With Shift held, the press keeps that
             // anchor and moves just the caret, to 13, so 11 characters are selected.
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
             // The release ended the drag. A move with no button down must leave the caret at 1
             // and select nothing.
             SendMouse(QEvent::MouseMove, CellPoint(1, 5), Qt::NoButton);
         },
         1, -1, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Drops the caret and selection left by the previous case. The text is loaded once, since
        // none of the actions edits it.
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
    // Copying is no edit, so the flag must still be clear here; the paste below is what sets it.
    EXPECT_FALSE(m_pEdit->IsModified());

    // Also drops the selection. Without this step the paste would replace the copied "00 " with
    // itself and the text would not grow from 9 to 12 characters.
    QTest::keyClick(m_pEdit, Qt::Key_End, Qt::ControlModifier);
    QSignalSpy spyEdited(m_pEdit, &CReceiveEdit::TextEdited);
    QTest::keyClick(m_pEdit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_pEdit->Text(), QByteArray("3F 00 A7 00 "));
    EXPECT_EQ(m_pEdit->CursorPosition(), 12);
    // A paste is one edit, however many characters it brings in.
    EXPECT_EQ(spyEdited.count(), 1);
    EXPECT_TRUE(m_pEdit->IsModified());
}

TEST_F(ReceiveEditTest, CutMovesSelectionToClipboard) {
    m_pEdit->SetText("3F 00 A7 ");
    // Anchor 6 and caret 3 cover characters 3 to 5. Cut must take the same "00 " as a forward
    // selection would and leave the caret at its start, 3.
    m_pEdit->SetSelection(6, -3);  // backwards
    QSignalSpy spyEdited(m_pEdit, &CReceiveEdit::TextEdited);
    QTest::keyClick(m_pEdit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("00 "));
    EXPECT_EQ(m_pEdit->Text(), QByteArray("3F A7 "));
    EXPECT_EQ(m_pEdit->CursorPosition(), 3);
    EXPECT_EQ(spyEdited.count(), 1);
}

// The paste replaces the selected "y". Each character up to U+00FF becomes the one byte of the
// same value, not its UTF-8 form, and U+4E2D disappears without a substitute such as "?".
TEST_F(ReceiveEditTest, PasteKeepsLatin1AndDropsTheRest) {
    QGuiApplication::clipboard()->setText(QString::fromUtf8("A\u00FF\u4E2D\u00E9B"));
    m_pEdit->SetText("xy");
    m_pEdit->SetSelection(1, 1);
    QTest::keyClick(m_pEdit, Qt::Key_V, Qt::ControlModifier);
    // Built from separate values because a hex escape in a string literal takes every hex digit
    // after it: "\xE9B" would be read as one escape, not as 0xE9 and then 'B'.
    EXPECT_EQ(m_pEdit->Text(), Bytes({'x', 'A', 0xFF, 0xE9, 'B'}));
}

// The text is raw bytes, 0 included, so nothing on the way may treat a zero as the end. On the
// clipboard byte n becomes the character U+00nn, which is the reverse of what a paste does.
TEST_F(ReceiveEditTest, AllBytesSurviveTextAndCopy) {
    QByteArray strAll;
    for (int n = 0; n < 256; ++n) strAll.append(static_cast<char>(n));
    m_pEdit->SetText(strAll);
    EXPECT_EQ(m_pEdit->Text(), strAll);

    m_pEdit->SelectAll();
    EXPECT_EQ(m_pEdit->SelectedText(), strAll);
    m_pEdit->Copy();
    const QString strCopied = QGuiApplication::clipboard()->text();
    // Has to stop the test on failure, as the loop below indexes 256 characters.
    ASSERT_EQ(strCopied.size(), 256);
    for (int n = 0; n < 256; ++n) EXPECT_EQ(strCopied[n].unicode(), n) << "byte " << n;
}

// The editor must leave these keys to the dialog, which closes with the expected result, and must
// not insert a line break or anything else.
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
        // Showing a window is asynchronous, and the editor cannot hold the keyboard focus until
        // the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
        m_pEdit->setFocus();
        // -1 is neither Accepted (1) nor Rejected (0). Without it, the result of "return" would
        // still be there to satisfy "keypad enter".
        m_dlg.setResult(-1);
        m_pEdit->SetText("3F 00");
        m_pEdit->SetCursorPosition(2);
        QTest::keyClick(m_pEdit, c.nKey, c.mods);
        EXPECT_EQ(m_dlg.result(), c.expected);
        EXPECT_EQ(m_pEdit->Text(), QByteArray("3F 00"));
        EXPECT_FALSE(m_pEdit->IsModified());
    }
}

// Tab goes to the next widget in the dialog, m_pOk, and Shift+Tab, which Qt reports as
// Key_Backtab, to the previous one, m_pBefore. Neither may put a tab character into the text.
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
        // The previous case moved the focus away, so it has to be brought back before the next
        // key.
        m_pEdit->setFocus();
        ASSERT_TRUE(m_pEdit->hasFocus());
        QTest::keyClick(m_pEdit, c.nKey, c.mods);
        EXPECT_EQ(QApplication::focusWidget(), c.pExpected);
        EXPECT_EQ(m_pEdit->Text(), QByteArray("AB"));
    }
}

// Qt offers a key to the focused widget as a ShortcutOverride event before it triggers a shortcut.
// If the widget accepts it, the key arrives as an ordinary key press and the shortcut stays
// silent. The editor has to claim its own keys this way and let Alt+letter pass.
TEST_F(ReceiveEditTest, EditKeysWinOverWindowShortcutsButNotMnemonics) {
    struct CCase {
        const char* pszName;
        CKey key;
        QByteArray strExpected;
        int nExpectedSelLength;
        int nExpectedShortcuts;
    };
    // Each case starts from "ABC" with "B" selected. Select all raises the selection to 3, Delete
    // leaves "AC", and "q" replaces the "B". Alt+Q carries the text "q" too, yet must fire the
    // shortcut and leave both text and selection as they were.
    const std::vector<CCase> cases = {
        {"select all", {Qt::Key_A, Qt::ControlModifier}, "ABC", 3, 0},
        {"delete", {Qt::Key_Delete}, "AC", 0, 0},
        {"typed letter", {Qt::Key_Q, Qt::NoModifier, "q"}, "AqC", 0, 0},
        {"alt+letter", {Qt::Key_Q, Qt::AltModifier, "q"}, "ABC", 1, 1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Bound to the very key under test, so exactly one of the two can act on it. It is
        // destroyed at the end of the pass and cannot catch a later case's key.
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

// The offsets are O 0, K 1, CR 2, LF 3, A 4, B 5, CR 6, LF 7 and the end 8. Positions 3 and 7 lie
// inside a break, and no key or click may leave the caret there.
TEST_F(ReceiveEditTest, KeysAndMouseTreatALineBreakAsOne) {
    SetTextArea(12, 3);
    m_pEdit->SetText("OK\r\nAB\r\n");  // lines "OK", "AB" and an empty one
    ASSERT_EQ(m_pEdit->LineCount(), 3);
    struct CCase {
        CKey key;
        int nExpected;
    };
    // These are steps of one walk, each starting where the last one ended, so their order matters.
    // Right goes from 2 to 4 and Left from 4 to 2, across CR and LF together. Down from 2 keeps
    // column 2 and reaches 6, the end of "AB"; Down from 4 reaches 8, the empty last line.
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
    // The right half of the "B" puts the caret after it, at 6, which is before the CR.
    SendMouse(QEvent::MouseButtonPress, CellPoint(1, 1, 0.75), Qt::LeftButton);
    SendMouse(QEvent::MouseButtonRelease, CellPoint(1, 1, 0.75), Qt::NoButton);
    EXPECT_EQ(m_pEdit->CursorPosition(), 6);
    EXPECT_EQ(m_pEdit->Text(), "OK\r\nAB\r\n");  // moving never changes the text
}

// A break exists just while CR and LF stand next to each other, so a one-byte edit can make or
// undo it, and the line count must follow each time.
TEST_F(ReceiveEditTest, EditsMakeAndUndoLineBreaks) {
    SetTextArea(12, 3);
    m_pEdit->SetText("OK\r\nAB");
    QTest::keyClick(m_pEdit, Qt::Key_End, Qt::ControlModifier);
    // Home from the end of the text, 6, stops at the start of "AB", right behind the LF that the
    // Backspace is to remove.
    QTest::keyClick(m_pEdit, Qt::Key_Home);
    ASSERT_EQ(m_pEdit->CursorPosition(), 4);
    QTest::keyClick(m_pEdit, Qt::Key_Backspace);  // the LF only: the CR is a mark again
    EXPECT_EQ(m_pEdit->Text(), "OK\rAB");
    EXPECT_EQ(m_pEdit->LineCount(), 1);
    QTest::sendKeyEvent(QTest::Click, m_pEdit, Qt::Key_unknown, QStringLiteral("\n"),
                        Qt::NoModifier);  // not typed: only printable characters are
    EXPECT_EQ(m_pEdit->Text(), "OK\rAB");
    // Between the CR at 2 and the "A": a LF put in here makes the pair again, and "AB" moves on to
    // start at 4.
    m_pEdit->SetCursorPosition(3);
    QApplication::clipboard()->setText(QStringLiteral("\n"));
    m_pEdit->Paste();  // a pasted LF completes the break
    EXPECT_EQ(m_pEdit->Text(), "OK\r\nAB");
    EXPECT_EQ(m_pEdit->LineCount(), 2);
    EXPECT_EQ(m_pEdit->LineStart(1), 4);
}

}  // namespace
