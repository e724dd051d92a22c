// CReceiveEdit's keyboard, mouse and caret: moving, selecting, editing and the caret's blink.
#include "app/ReceiveEdit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QtMath>
#include <algorithm>

namespace {

// Turns key, mouse, focus and timer events into changes of one range, from m_nAnchor to m_nCursor;
// equal ends mean a bare caret. Keys and drags move the caret through MoveCursor, while typing and
// deleting go through ReplaceSelection, which also lays the text out again. m_bLineEnd picks the
// line on which a caret at a wrap shows, and m_nGoalColumn holds the column for a run of vertical
// moves, -1 meaning none. Key and button presses call FlushRefresh before they work out positions.
// The blink, the delayed refresh and the scrolling during a drag share timerEvent.
constexpr int kAutoScrollMs = 50;

// Space and all control bytes count as blank, CR, LF and NUL among them. The cast matters where
// char is signed: 0xE9 would be -23 there and pass for a blank.
bool IsBlank(char c) {
    return static_cast<uchar>(c) <= ' ';
}

}  // namespace

void CReceiveEdit::keyPressEvent(QKeyEvent* pEvent) {
    FlushRefresh();  // keys act on the range and position as they are now
    if (HandleNavigationKey(pEvent)) {
        pEvent->accept();
        return;
    }
    if (pEvent->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (pEvent->matches(QKeySequence::Copy)) {
        Copy();
    } else if (pEvent->matches(QKeySequence::Cut)) {
        Cut();
    } else if (pEvent->matches(QKeySequence::Paste)) {
        Paste();
    } else if (pEvent->key() == Qt::Key_Backspace || pEvent->key() == Qt::Key_Delete) {
        if (!HasSelection()) {
            const int nStep = pEvent->key() == Qt::Key_Backspace ? -1 : 1;
            // Stretches the bare caret into a one-byte range for ReplaceSelection to remove:
            // Backspace at 5 gives 4 to 5. At either end of the text the clamp leaves the range
            // empty, and ReplaceSelection then does nothing.
            m_nAnchor = std::clamp(m_nCursor + nStep, 0, int(Text().size()));
        }
        ReplaceSelection(QByteArray());
    } else if (IsHandledKey(pEvent)) {
        // Only typed text gets this far, as the navigation, clipboard and deleting keys were taken
        // above. Each character becomes one Latin-1 byte; those beyond 0xFF are dropped.
        QByteArray strTyped;
        for (const QChar c : pEvent->text()) {
            if (c.isPrint() && c.unicode() <= 0xFF) strTyped.append(static_cast<char>(c.unicode()));
        }
        ReplaceSelection(strTyped);
    } else {
        // Return, Escape and the rest belong to the parent, e.g. the dialog's OK and Cancel.
        pEvent->ignore();
        return;
    }
    pEvent->accept();
}

void CReceiveEdit::mousePressEvent(QMouseEvent* pEvent) {
    FlushRefresh();
    if (pEvent->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(pEvent);
        return;
    }
    bool bLineEnd = false;
    const int nPos = PositionAt(pEvent->pos(), &bLineEnd);
    // A click ends a run of vertical moves, so the next Up or Down takes its column from the new
    // caret.
    m_nGoalColumn = -1;
    MoveCursor(nPos, pEvent->modifiers() & Qt::ShiftModifier, bLineEnd);
    m_bDragging = true;
    // Kept for timerEvent, which has no pointer position of its own while the mouse rests.
    m_ptDrag = pEvent->pos();
    pEvent->accept();
}

void CReceiveEdit::mouseMoveEvent(QMouseEvent* pEvent) {
    if (!m_bDragging || !(pEvent->buttons() & Qt::LeftButton)) return;
    m_ptDrag = pEvent->pos();
    bool bLineEnd = false;
    MoveCursor(PositionAt(m_ptDrag, &bLineEnd), true, bLineEnd);
    EnsureCaretVisible();
    // Keep selecting while the pointer rests above or below the text.
    if (m_ptDrag.y() < 0 || m_ptDrag.y() >= viewport()->height())
        m_timerAutoScroll.start(kAutoScrollMs, this);
    else
        m_timerAutoScroll.stop();
}

void CReceiveEdit::mouseReleaseEvent(QMouseEvent* pEvent) {
    if (pEvent->button() == Qt::LeftButton) {
        m_bDragging = false;
        m_timerAutoScroll.stop();
    }
}

// Selects the run of bytes around the pointer that are all blank or all non-blank. In "4F 41", a
// double click on the 1 starts at 4 and selects 3 to 5; one on the space selects just 2 to 3.
void CReceiveEdit::mouseDoubleClickEvent(QMouseEvent* pEvent) {
    FlushRefresh();
    const QByteArray& text = Text();
    if (pEvent->button() != Qt::LeftButton || text.isEmpty()) return;
    const int nSize = text.size();
    // The cell under the pointer, not the boundary nearest to it.
    const int nLine = static_cast<int>(std::clamp<qint64>(
        verticalScrollBar()->value() + pEvent->pos().y() / m_nLineHeight, 0, LineCount() - 1));
    const int nColumn =
        std::clamp(qFloor((pEvent->pos().x() - kTextMargin) / m_dCharWidth), 0, CharsPerLine() - 1);
    // An empty line has no last cell, so the inner max keeps the column at 0. The outer clamp is
    // for an empty last line, whose start equals nSize: in "ab" CR LF that line starts at 4, and
    // nAt becomes 3, the LF.
    const int nAt = std::clamp(
        m_layout.LineStart(nLine) + std::min(nColumn, std::max(0, m_layout.LineLength(nLine) - 1)),
        0, nSize - 1);
    const bool bBlank = IsBlank(text[nAt]);
    int nStart = nAt;
    int nEnd = nAt + 1;
    while (nStart > 0 && IsBlank(text[nStart - 1]) == bBlank) --nStart;
    while (nEnd < nSize && IsBlank(text[nEnd]) == bBlank) ++nEnd;
    m_nAnchor = nStart;
    m_nCursor = nEnd;
    m_bLineEnd = false;
    m_nGoalColumn = -1;
    // With this off, mouseMoveEvent leaves the selected run alone until the next press.
    m_bDragging = false;
    viewport()->update();
    RestartBlink();
}

void CReceiveEdit::contextMenuEvent(QContextMenuEvent* pEvent) {
    QMenu* pMenu = CreateContextMenu();
    // popup() returns at once, so the menu has to outlive this call and delete itself when it
    // closes.
    pMenu->setAttribute(Qt::WA_DeleteOnClose);
    // A menu asked for by key opens under the caret, since the pointer may be anywhere.
    const QPoint pt = pEvent->reason() == QContextMenuEvent::Keyboard
                          ? viewport()->mapToGlobal(CaretRect().bottomLeft())
                          : pEvent->globalPos();
    pMenu->popup(pt);
}

void CReceiveEdit::focusInEvent(QFocusEvent* pEvent) {
    QAbstractScrollArea::focusInEvent(pEvent);
    RestartBlink();
    viewport()->update();
}

void CReceiveEdit::focusOutEvent(QFocusEvent* pEvent) {
    QAbstractScrollArea::focusOutEvent(pEvent);
    m_timerBlink.stop();
    viewport()->update();
}

void CReceiveEdit::timerEvent(QTimerEvent* pEvent) {
    if (pEvent->timerId() == m_timerBlink.timerId()) {
        m_bCaretOn = !m_bCaretOn;
        UpdateCaret();
    } else if (pEvent->timerId() == m_timerRefresh.timerId()) {
        // A basic timer repeats until stopped; stopping it at its first tick makes the refresh a
        // single shot.
        m_timerRefresh.stop();
        m_clockRefresh.start();
        FlushRefresh();
    } else if (pEvent->timerId() == m_timerAutoScroll.timerId()) {
        bool bLineEnd = false;
        // Takes the resting pointer's position again after each scroll step, with the anchor kept,
        // so the selection goes on growing.
        MoveCursor(PositionAt(m_ptDrag, &bLineEnd), true, bLineEnd);
        EnsureCaretVisible();
    } else {
        QAbstractScrollArea::timerEvent(pEvent);
    }
}

bool CReceiveEdit::IsHandledKey(const QKeyEvent* pEvent) const {
    if (pEvent->matches(QKeySequence::SelectAll) || pEvent->matches(QKeySequence::Copy) ||
        pEvent->matches(QKeySequence::Cut) || pEvent->matches(QKeySequence::Paste))
        return true;
    // Keys on the keypad count like their twins on the main block.
    const Qt::KeyboardModifiers mods = pEvent->modifiers() & ~Qt::KeypadModifier;
    switch (pEvent->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            return !(mods & ~(Qt::ShiftModifier | Qt::ControlModifier));
        default:
            break;
    }
    // Alt+letter is a dialog mnemonic, but Ctrl+Alt is how Windows reports AltGr, which types.
    const bool bCtrl = mods & Qt::ControlModifier;
    const bool bAlt = mods & Qt::AltModifier;
    // Neither or both of Ctrl and Alt may be down: Ctrl+S is refused here, AltGr with a letter
    // goes on to the text check.
    if ((mods & Qt::MetaModifier) || bCtrl != bAlt) return false;
    // One printable Latin-1 character is enough. Return carries a control character as its text,
    // so it falls through to false.
    for (const QChar c : pEvent->text()) {
        if (c.isPrint() && c.unicode() <= 0xFF) return true;
    }
    return false;
}

// Moves the caret for a navigation key and returns false, with nothing changed, for other keys or
// when Alt or Meta is down. The vertical keys return early because the common ending clears
// m_nGoalColumn, which they need from one press to the next.
bool CReceiveEdit::HandleNavigationKey(const QKeyEvent* pEvent) {
    const Qt::KeyboardModifiers mods = pEvent->modifiers() & ~Qt::KeypadModifier;
    if (mods & ~(Qt::ShiftModifier | Qt::ControlModifier)) return false;
    const bool bShift = mods & Qt::ShiftModifier;
    const bool bCtrl = mods & Qt::ControlModifier;
    const int nSize = Text().size();
    const int nLine = CellOf(m_nCursor, m_bLineEnd).nLine;
    const int nLineStart = m_layout.LineStart(nLine);
    // One step never stops between the CR and the LF of a line break.
    auto Step = [this](int nPos, int nDelta) {
        // With CR at 2 and LF at 3, Right from 2 lands on 4 and Left from 4 on 2. A step past
        // either end of the text is left for MoveCursor to clamp.
        nPos += nDelta;
        return m_layout.IsInsideBreak(nPos) ? nPos + nDelta : nPos;
    };
    // Without Shift, Left/Right first collapse a selection to its near end.
    const bool bCollapse = !bShift && !bCtrl && HasSelection();

    switch (pEvent->key()) {
        case Qt::Key_Left:
            MoveCursor(bCtrl       ? WordStartBefore(m_nCursor)
                       : bCollapse ? std::min(m_nCursor, m_nAnchor)
                                   : Step(m_nCursor, -1),
                       bShift);
            break;
        case Qt::Key_Right:
            MoveCursor(bCtrl       ? WordEndAfter(m_nCursor)
                       : bCollapse ? std::max(m_nCursor, m_nAnchor)
                                   : Step(m_nCursor, 1),
                       bShift);
            break;
        case Qt::Key_Up:
            MoveVertically(-1, bShift);
            return true;
        case Qt::Key_Down:
            MoveVertically(1, bShift);
            return true;
        case Qt::Key_PageUp:
            MoveVertically(-VisibleLineCount(), bShift);
            return true;
        case Qt::Key_PageDown:
            MoveVertically(VisibleLineCount(), bShift);
            return true;
        case Qt::Key_Home:
            MoveCursor(bCtrl ? 0 : nLineStart, bShift);
            break;
        case Qt::Key_End:
            if (bCtrl)
                MoveCursor(nSize, bShift);
            else
                MoveCursor(nLineStart + m_layout.LineLength(nLine), bShift, true);
            break;
        default:
            return false;
    }
    m_nGoalColumn = -1;
    EnsureCaretVisible();
    return true;
}

// Sets the caret and, unless bKeepAnchor, drops the selection. bLineEnd survives only at a wrap
// point, so m_layout must match the text by now. Scrolling and the goal column are left to the
// callers.
void CReceiveEdit::MoveCursor(int nPos, bool bKeepAnchor, bool bLineEnd) {
    m_nCursor = std::clamp(nPos, 0, int(Text().size()));
    if (!bKeepAnchor) m_nAnchor = m_nCursor;
    m_bLineEnd = bLineEnd && m_layout.IsWrapPoint(m_nCursor);
    viewport()->update();
    RestartBlink();
}

void CReceiveEdit::MoveVertically(int nLines, bool bKeepAnchor) {
    const CCell cell = CellOf(m_nCursor, m_bLineEnd);
    // Only the first move of a run sets the goal, so a caret that passes through a short line
    // returns to its old column on the next long one.
    if (m_nGoalColumn < 0) m_nGoalColumn = cell.nColumn;
    const int nLine =
        static_cast<int>(std::clamp<qint64>(qint64(cell.nLine) + nLines, 0, LineCount() - 1));
    const int nPos =
        m_layout.LineStart(nLine) + std::min(m_nGoalColumn, m_layout.LineLength(nLine));
    // Paging moves the view along with the caret, like other editors.
    if (std::abs(nLines) > 1) {
        QScrollBar* pBar = verticalScrollBar();
        pBar->setValue(pBar->value() + nLines);
    }
    // A goal of full width means the caret was at a line's end. On a full line of 80 cells
    // starting at 0, nPos is 80, also the start of the next line; the flag keeps the caret on the
    // line aimed at.
    MoveCursor(nPos, bKeepAnchor, m_nGoalColumn >= CharsPerLine());
    EnsureCaretVisible();
}

// Skips blanks, then the word before them: in "AB CD", 5 gives 3 and 3 gives 0.
int CReceiveEdit::WordStartBefore(int nPos) const {
    const QByteArray& text = Text();
    while (nPos > 0 && IsBlank(text[nPos - 1])) --nPos;
    while (nPos > 0 && !IsBlank(text[nPos - 1])) --nPos;
    return nPos;
}

// Skips the rest of the word, then the blanks after it, so it stops at the start of the next word:
// in "AB CD", 0 gives 3.
int CReceiveEdit::WordEndAfter(int nPos) const {
    const QByteArray& text = Text();
    const int nSize = text.size();
    while (nPos < nSize && !IsBlank(text[nPos])) ++nPos;
    while (nPos < nSize && IsBlank(text[nPos])) ++nPos;
    return nPos;
}

void CReceiveEdit::ReplaceSelection(const QByteArray& text) {
    const int nStart = std::min(m_nCursor, m_nAnchor);
    const int nLength = std::abs(m_nCursor - m_nAnchor);
    // Nothing to remove or insert: the text is not marked modified and no signal goes out.
    if (nLength == 0 && text.isEmpty()) return;
    FlushRefresh();
    Detach();
    m_strOwn.replace(nStart, nLength, text);
    m_layout.Reset(m_strOwn, CharsPerLine());
    m_nCursor = m_nAnchor = nStart + text.size();
    m_bLineEnd = false;
    m_nGoalColumn = -1;
    m_bModified = true;
    // The bar needs its new range before EnsureCaretVisible, because setValue clamps to the range
    // it has.
    UpdateScrollBar();
    EnsureCaretVisible();
    viewport()->update();
    RestartBlink();
    // Sent last, so that a listener finds text, layout and caret in agreement.
    emit TextEdited();
}

void CReceiveEdit::EnsureCaretVisible() {
    FlushRefresh();
    QScrollBar* pBar = verticalScrollBar();
    const int nLine = CellOf(m_nCursor, m_bLineEnd).nLine;
    const int nVisible = VisibleLineCount();
    if (nLine < pBar->value())
        pBar->setValue(nLine);
    else if (nLine >= pBar->value() + nVisible)
        pBar->setValue(nLine - nVisible + 1);
}

// Shows the caret at once after a move, then lets it blink. The flash time covers one full on-off
// cycle, hence the half: 1000 ms toggles every 500. At zero or below the caret stays on.
void CReceiveEdit::RestartBlink() {
    m_bCaretOn = true;
    const int nFlashMs = QApplication::cursorFlashTime();
    if (hasFocus() && nFlashMs > 0)
        m_timerBlink.start(nFlashMs / 2, this);
    else
        m_timerBlink.stop();
    UpdateCaret();
}

void CReceiveEdit::UpdateCaret() {
    // Covers only the caret's present place; MoveCursor repaints the whole viewport, which also
    // wipes the caret from its old one.
    viewport()->update(CaretRect().adjusted(-1, 0, 1, 0));
}
