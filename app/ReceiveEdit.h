// CReceiveEdit: a multi-line edit field for megabytes of Latin-1 text, wrapped arithmetically.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <array>

#include "app/ReceiveLayout.h"

class QMenu;
class QPainter;

// One byte is one character and one fixed-width cell. Lines wrap every CharsPerLine() cells and a
// CR LF pair starts a new line (CReceiveLayout), so only the visible lines are ever converted or
// painted. The field can show a buffer it does not own (ShowBuffer), so megabytes of received text
// are not held twice; the first user edit makes a copy of its own.
class CReceiveEdit : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Pixels left blank at the left and right of the text.
    static constexpr int kTextMargin = 2;

    explicit CReceiveEdit(QWidget* pParent = nullptr);

    const QByteArray& Text() const { return *m_pText; }
    // Replaces everything: caret at start, view at top, no selection, not modified.
    void SetText(const QByteArray& text);
    // As SetText, but shows *pBuffer in place. Its owner keeps it alive, changes it only by
    // appending (then BufferAppended) until the next SetText/ShowBuffer, and may empty it only
    // when it calls ShowBuffer again right after.
    void ShowBuffer(const QByteArray* pBuffer);
    // Shows *pBuffer in place when it holds what the field shows now; caret, selection and view
    // stay. False (and nothing changes) when the texts differ.
    bool AdoptBuffer(const QByteArray* pBuffer);
    bool ShowsBuffer(const QByteArray* pBuffer) const { return m_pText == pBuffer; }
    // The shown buffer grew at the end.
    void BufferAppended();
    // Adds at the end; the view follows the end only if it was showing the last line.
    void AppendText(const QByteArray& text);
    void Clear();
    bool IsModified() const { return m_bModified; }

    void SelectAll();
    bool HasSelection() const { return m_nCursor != m_nAnchor; }
    QByteArray SelectedText() const;
    // A negative length selects backwards, leaving the caret at the lower end.
    void SetSelection(int nStart, int nLength);
    // -1 when nothing is selected, as QLineEdit::selectionStart().
    int SelectionStart() const;
    int SelectionLength() const;
    int CursorPosition() const { return m_nCursor; }
    void SetCursorPosition(int n);

    void Copy() const;
    // These count as user edits: they set IsModified() and emit TextEdited() when text changes.
    void Cut();
    void Paste();
    void DeleteSelection();

    int CharsPerLine() const { return m_layout.CharsPerLine(); }
    int LineCount() const { return m_layout.LineCount(); }
    // The first byte of visual line nLine and how many cells it fills.
    int LineStart(int nLine) const { return m_layout.LineStart(nLine); }
    int LineLength(int nLine) const { return m_layout.LineLength(nLine); }
    int VisibleLineCount() const;
    qreal CharWidth() const { return m_dCharWidth; }
    int LineHeight() const { return m_nLineHeight; }

    // A new menu with 剪切/复制/粘贴/删除/全选 wired to this field, and 实时预览 (which only
    // asks for it: LiveViewRequested); the caller owns it.
    QMenu* CreateContextMenu();
    // Where the session log writes (NAME.bin), shown in the menu's item; empty when none runs.
    void SetSessionLogPath(const QString& strPath) { m_strSessionLog = strPath; }

signals:
    // Emitted after every change made by the user (typing, delete, backspace, paste, cut).
    void TextEdited();
    // The menu's 实时预览 was chosen.
    void LiveViewRequested();
    // The menu's session log item was chosen: start one, or stop the one running.
    void SessionLogRequested();

protected:
    bool event(QEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;
    void focusOutEvent(QFocusEvent* pEvent) override;
    void timerEvent(QTimerEvent* pEvent) override;

private:
    using CCell = CReceiveLayout::CCell;

    QString m_strSessionLog;

    void UpdateFontMetrics();
    bool IsCellWide(qreal dAdvance) const;
    void UpdateLayout();
    void UpdateScrollBar();
    // The text grew from nOldSize on: lay it out, then scroll and paint now or at the next refresh.
    void TextGrew(int nOldSize);
    // Draws what deferred appends changed: scroll range, position, field and scroll bar.
    void FlushRefresh();
    // The field is about to change its own text: it stops showing another's buffer.
    void Detach();
    CCell CellOf(int nPos, bool bLineEnd) const;
    int PositionAt(const QPoint& pt, bool* pbLineEnd) const;
    QRect CaretRect() const;
    void DrawRun(QPainter& painter, qreal dX, int nBaseline, int nStart, int nLength) const;

    bool IsHandledKey(const QKeyEvent* pEvent) const;
    bool HandleNavigationKey(const QKeyEvent* pEvent);
    void MoveCursor(int nPos, bool bKeepAnchor, bool bLineEnd = false);
    void MoveVertically(int nLines, bool bKeepAnchor);
    int WordStartBefore(int nPos) const;
    int WordEndAfter(int nPos) const;
    void ReplaceSelection(const QByteArray& text);
    void EnsureCaretVisible();
    void RestartBlink();
    void UpdateCaret();

    // The field's own text; empty while it shows another's buffer.
    QByteArray m_strOwn;
    // What the field shows: m_strOwn, or a buffer shown in place (the main window's received
    // text, which may be hundreds of megabytes, so it is never copied for showing). The rules
    // for a shown buffer:
    // - Its owner keeps it alive while it is shown, and shows another text before it goes.
    // - It changes only by growing at the end, each growth announced by BufferAppended before
    //   the next event is handled (the layout covers exactly the bytes it was told of); any
    //   other change (emptied, replaced) is followed at once by ShowBuffer.
    // - The field never writes through m_pText: the first user edit copies the buffer into
    //   m_strOwn (Detach), and AdoptBuffer gives that copy up once the owner holds the same text.
    // - Nothing else keeps a pointer into the text: it can be reallocated by any append.
    const QByteArray* m_pText = &m_strOwn;
    CReceiveLayout m_layout;
    int m_nCursor = 0;
    int m_nAnchor = 0;
    // The caret sits at the end of the previous line rather than the start of the next one.
    bool m_bLineEnd = false;
    // Column kept across Up/Down moves through shorter lines; -1 when unset.
    int m_nGoalColumn = -1;
    bool m_bModified = false;

    qreal m_dCharWidth = 1;
    int m_nLineHeight = 1;
    int m_nAscent = 0;
    // What each byte is drawn as, and that glyph's advance (most equal m_dCharWidth).
    std::array<QChar, 256> m_aDisplay{};
    std::array<qreal, 256> m_adAdvance{};

    bool m_bCaretOn = true;
    bool m_bDragging = false;
    QPoint m_ptDrag;
    QBasicTimer m_timerBlink;
    QBasicTimer m_timerAutoScroll;
    // Appends arriving faster than the screen needs are drawn together (see TextGrew). While
    // m_bRefreshPending, the scroll bar still shows the range and position it was last drawn
    // with; nothing disables Qt's updates, so no repaint can be lost for good.
    QBasicTimer m_timerRefresh;
    QElapsedTimer m_clockRefresh;
    bool m_bRefreshPending = false;
    bool m_bFollowPending = false;  // the view was at the end when the deferral began
};
