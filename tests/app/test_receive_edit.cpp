// Tests of CReceiveEdit: text storage, arithmetic wrapping, the buffer it shows, context menu
// and paint.
#include "ReceiveEditFixture.h"

namespace {

// Drives a CReceiveEdit inside the fixture's dialog through its text calls, key presses, scroll
// bar and context menu, then compares its text, line layout, caret, modified state and painted
// pixels with expected values. Several tests walk a table of cases on the same edit, so each round
// starts by setting or clearing the text, which also resets what the round before left behind.
// Line and scroll figures depend on SetTextArea fixing the columns and rows first. The last test
// watches paint events through CPaintLog, because refreshes after an append are deferred and the
// event loop has to run before they show.
TEST_F(ReceiveEditTest, SetAndAppendBuildTheText) {
    struct CCase {
        const char* pszName;
        std::vector<std::pair<bool, QByteArray>> steps;  // true: SetText, false: AppendText
        QByteArray strExpected;
    };
    // The NUL case is built with Bytes because a QByteArray made from a plain string literal would
    // end at the first NUL.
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
        // Needed for the cases that begin with an append; they would otherwise add to the text of
        // the case before.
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

// Brings every checked state away from its default first, so that the values after the second
// SetText can only come from the reset. The same text is set again on purpose: equal content must
// not skip the reset.
TEST_F(ReceiveEditTest, SetTextResetsCaretViewSelectionAndModified) {
    SetTextArea(12, 2);
    // 40 groups are 120 characters, ten lines of 12, with two in view; Ctrl+End therefore has to
    // scroll.
    m_pEdit->SetText(HexText(40));
    QTest::keyClick(m_pEdit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(m_pEdit, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(m_pEdit, Qt::Key_X);
    ASSERT_TRUE(m_pEdit->IsModified());
    ASSERT_GT(Bar()->value(), 0);
    // Takes a start and a length; the selection must exist right before SetText for the -1 below
    // to mean anything.
    m_pEdit->SetSelection(3, 5);

    m_pEdit->SetText(HexText(40));
    EXPECT_EQ(m_pEdit->CursorPosition(), 0);
    EXPECT_EQ(m_pEdit->SelectionStart(), -1);
    EXPECT_TRUE(m_pEdit->SelectedText().isEmpty());
    EXPECT_EQ(Bar()->value(), 0);
    EXPECT_FALSE(m_pEdit->IsModified());
}

// A line holds the largest multiple of three columns that fits, so a group such as "3F " is not
// split; below three columns it holds whatever fits. 47 columns give 45 characters a line, and 90
// characters then fill 2 lines.
TEST_F(ReceiveEditTest, WrapsWholeHexGroupsAndCountsLines) {
    struct CCase {
        int nColumns;
        int nExpectedPerLine;
        int nLength;
        int nExpectedLines;
    };
    // Empty text still counts as one line, and a length that exactly fills its lines adds no extra
    // one: 99 characters at 99 a line give 1 line, 100 give 2.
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
        // The bar counts in lines and stops when the last line reaches the bottom of the three in
        // view; text that fits gives 0, not a negative maximum.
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

// Whether the view follows is decided by where it stood before the append. With 10 lines the
// bottom is 8, and an append from there moves it to 10, while from 3 it stays at 3. A single line
// has its top and bottom both at 0, which counts as the bottom, so the view moves to 1.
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
        // Four groups are 12 characters, exactly one line. SetText also returns the view to the
        // top, so it has to come before the scroll below.
        m_pEdit->SetText(HexText(4 * c.nLines));
        m_pEdit->SetSelection(2, 3);
        Bar()->setValue(c.nScrollTo < 0 ? Bar()->maximum() : c.nScrollTo);
        m_pEdit->AppendText(HexText(8));
        EXPECT_EQ(Bar()->maximum(), c.nLines);  // two lines added, two in view
        EXPECT_EQ(Bar()->value(), c.nExpectedValue);
        // The selection covers characters 2 to 4 with the caret at 5; following the end must move
        // the view without moving the caret.
        EXPECT_EQ(m_pEdit->SelectionStart(), 2);
        EXPECT_EQ(m_pEdit->CursorPosition(), 5);
    }
}

// SetText and Clear drop the modified state, AppendText leaves it as it is, and none of the three
// emits TextEdited. The final count of 2 comes from the Backspace and the typed Z.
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

// The menu is the caller's to delete, hence the unique_ptr. Cut, copy and delete need a selection,
// while paste is expected to be enabled without one.
TEST_F(ReceiveEditTest, ContextMenuActionsFollowTheSelection) {
    const QStringList names = {QStringLiteral("剪切"), QStringLiteral("复制"),
                               QStringLiteral("粘贴"), QStringLiteral("删除"),
                               QStringLiteral("全选")};
    auto Find = [](QMenu* pMenu, const QString& strName) -> QAction* {
        // Matches the start of the label only, so text after the name does not matter.
        for (QAction* pAction : pMenu->actions())
            if (pAction->text().startsWith(strName)) return pAction;
        return nullptr;
    };
    // Gives paste something to offer, and is the marker that shows at the end whether delete
    // touched the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("Z"));
    m_pEdit->SetText("3F 00");

    std::unique_ptr<QMenu> pMenu(m_pEdit->CreateContextMenu());
    // Stops the test if an entry is absent, since the lines below dereference the result of Find
    // unchecked.
    for (const QString& strName : names)
        ASSERT_NE(Find(pMenu.get(), strName), nullptr) << strName.toStdString();
    EXPECT_FALSE(Find(pMenu.get(), names[0])->isEnabled());
    EXPECT_FALSE(Find(pMenu.get(), names[1])->isEnabled());
    EXPECT_TRUE(Find(pMenu.get(), names[2])->isEnabled());
    EXPECT_FALSE(Find(pMenu.get(), names[3])->isEnabled());
    Find(pMenu.get(), names[4])->trigger();
    EXPECT_EQ(m_pEdit->SelectionLength(), 5);

    // Built anew after the selection was made, so that the enabled states checked next belong to
    // it.
    pMenu.reset(m_pEdit->CreateContextMenu());
    EXPECT_TRUE(Find(pMenu.get(), names[3])->isEnabled());
    QSignalSpy spyEdited(m_pEdit, &CReceiveEdit::TextEdited);
    Find(pMenu.get(), names[3])->trigger();
    EXPECT_EQ(m_pEdit->Text(), QByteArray());
    EXPECT_EQ(spyEdited.count(), 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Z"));  // delete is no cut
}

// 614400 groups are 1843200 characters, sent as 450 pieces of 4096. 4096 is not a multiple of
// three, so pieces end inside groups and the wrapping has to carry on across them.
TEST_F(ReceiveEditTest, LargeTextIsHeldAndCopiedWhole) {
    const QByteArray strBig = HexText(614400);
    m_pEdit->SetText(strBig.left(4096));
    for (int n = 4096; n < strBig.size(); n += 4096) m_pEdit->AppendText(strBig.mid(n, 4096));
    ASSERT_EQ(m_pEdit->Text(), strBig);
    // Division rounded up: a last line that is only partly filled still counts.
    EXPECT_EQ(m_pEdit->LineCount(),
              (strBig.size() + m_pEdit->CharsPerLine() - 1) / m_pEdit->CharsPerLine());
    m_pEdit->SelectAll();
    m_pEdit->Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), strBig.size());
}

// Counts the pixels of view row nRow that are not the background colour.
int InkInRow(const QImage& image, int nRow, int nLineHeight, QRgb background) {
    int nInk = 0;
    // The height test cuts off a row that runs past the bottom of the image instead of reading
    // outside it.
    for (int nY = nRow * nLineHeight; nY < (nRow + 1) * nLineHeight && nY < image.height(); ++nY)
        for (int nX = 0; nX < image.width(); ++nX)
            if (image.pixel(nX, nY) != background) ++nInk;
    return nInk;
}

// Fixed palette colours make ink simple to detect: a pixel that is not exactly white counts, be it
// a glyph or the selection's highlight. That is why twelve blanks give an empty row when plain and
// an inked one when selected.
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
    // A CR is judged by what follows it. In "\r\r" the first is followed by another CR and is
    // drawn, while the last could still be joined by an LF and stays undrawn.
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
        // Done after SetText, which would drop the selection; the next case's SetText removes it
        // again.
        if (c.bSelectAll) m_pEdit->SelectAll();
        const QImage image = m_pEdit->viewport()->grab().toImage();
        for (size_t n = 0; n < c.inkRows.size(); ++n) {
            const int nInk =
                InkInRow(image, int(n), m_pEdit->LineHeight(), QColor(Qt::white).rgb());
            // Rows expected to be blank are checked as strictly as inked ones, which catches
            // leftovers from the case before.
            EXPECT_EQ(nInk > 0, c.inkRows[n]) << "row " << n << " ink " << nInk;
        }
    }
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
    // The edit now refers to the caller's array, which therefore has to outlive this use.
    m_pEdit->ShowBuffer(&buffer);
    EXPECT_EQ(m_pEdit->Text().constData(), buffer.constData());  // no copy of its own
    buffer.append("CD\r\nE");
    // The owner has to report each append, since the edit lays out its lines from the text it was
    // last told about.
    m_pEdit->BufferAppended();
    // The append may have moved the array's storage, so the pointers are compared afresh.
    EXPECT_EQ(m_pEdit->Text().constData(), buffer.constData());
    EXPECT_EQ(m_pEdit->LineCount(), 2);

    // An edit goes to a copy; the buffer stays as its owner made it.
    QTest::keyClick(m_pEdit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(m_pEdit, Qt::Key_X);
    EXPECT_EQ(m_pEdit->Text(), "ABCD\r\nEx");
    EXPECT_EQ(buffer, "ABCD\r\nE");
    EXPECT_FALSE(m_pEdit->ShowsBuffer(&buffer));
    // Refused because the texts differ: the edit's own copy ends in the typed x and the buffer
    // does not.
    EXPECT_FALSE(m_pEdit->AdoptBuffer(&buffer));

    // The same text again: shown in place, caret and modified state kept.
    buffer.append('x');
    const int nCaret = m_pEdit->CursorPosition();
    // Both now hold "ABCD\r\nEx", so the edit can swap its copy for the buffer without a visible
    // change.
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
    // The widget is not owned and must outlive the log, whose destructor still uses it.
    explicit CPaintLog(QWidget* pWidget) : m_pWidget(pWidget) { pWidget->installEventFilter(this); }
    ~CPaintLog() override { m_pWidget->removeEventFilter(this); }

    int m_nPaints = 0;
    // -1 cannot equal a maximum or value the test waits for, so a bar that was never painted does
    // not pass.
    int m_nMaximum = -1;  // of the scroll bar, at the last paint
    int m_nValue = -1;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        // The filter runs before the widget handles the event, so the values noted are those it is
        // about to draw.
        if (pWatched == m_pWidget && pEvent->type() == QEvent::Paint) {
            ++m_nPaints;
            // For a viewport the cast gives null and only the count is kept.
            if (auto* pBar = qobject_cast<QScrollBar*>(m_pWidget)) {
                m_nMaximum = pBar->maximum();
                m_nValue = pBar->value();
            }
        }
        // Lets the event through; returning true would swallow the paint.
        return false;
    }

private:
    QWidget* m_pWidget;
};

// Compares three things that can drift apart: the bar's state, what it last painted and what the
// window shows. Each append adds 24 characters, two lines, so 400 of them give 800 lines and a bar
// maximum of 797 with three in view.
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
        // Created anew for each case, so counts and noted values do not carry over.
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
                // Updates of the window also cover its children, so neither the bar nor the
                // viewport can paint during the wait.
                m_dlg.setUpdatesEnabled(false);
                // Long enough for a refresh to fall due while nothing can be drawn.
                const qint64 nUntil = clock.elapsed() + 100;
                ASSERT_TRUE(QTest::qWaitFor([&] { return clock.elapsed() >= nUntil; }, 5000));
                m_dlg.setUpdatesEnabled(true);
            }
        }
        const int nLines = m_pEdit->LineCount();
        ASSERT_EQ(nLines, 400 * 2);  // 24 characters, 12 a line
        // Taken before the event loop gets to paint the end of the stream, so the later wait
        // demands a further paint of the viewport.
        const int nViewPaints = viewLog.m_nPaints;
        // After the stream, the bar is drawn showing the whole text with its end in view.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return barLog.m_nMaximum == nLines - 3 && barLog.m_nValue == nLines - 3; }, 5000))
            << "scroll bar last drawn with maximum " << barLog.m_nMaximum << ", value "
            << barLog.m_nValue;
        // The log holds what was drawn; this checks that the bar itself still agrees and has not
        // moved on since.
        EXPECT_EQ(Bar()->maximum(), nLines - 3);
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewLog.m_nPaints > nViewPaints; }, 5000));
        // And the window shows the bar and the text as they draw themselves now.
        EXPECT_TRUE(QTest::qWaitFor([&] { return OnScreen(Bar()) == Drawn(Bar()); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return OnScreen(m_pEdit->viewport()) == Drawn(m_pEdit->viewport()); }, 5000));

        // Ctrl+Home takes view and bar to the top, both drawn.
        const int nBarPaints = barLog.m_nPaints;
        // A jump across the whole text, from 797 to 0, which must also reach the screen after a
        // stream has ended.
        QTest::keyClick(m_pEdit, Qt::Key_Home, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return barLog.m_nPaints > nBarPaints && barLog.m_nValue == 0; }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return OnScreen(Bar()) == Drawn(Bar()); }, 5000));
        // Neither may be left with its updates off once a refresh is over, or it would stop
        // painting from then on.
        EXPECT_TRUE(Bar()->updatesEnabled());
        EXPECT_TRUE(m_pEdit->viewport()->updatesEnabled());
    }
}

}  // namespace
