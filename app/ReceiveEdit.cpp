// CReceiveEdit: arithmetic layout, painting of the visible lines, keyboard and mouse editing.
#include "app/ReceiveEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>
#include <algorithm>

namespace {

constexpr int kCaretWidth = 1;
constexpr int kAutoScrollMs = 50;

QFont PickFont() {
    QFont fontFixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont fontWanted(QStringLiteral("WenQuanYi Zen Hei Mono"));
    if (fontFixed.pointSizeF() > 0) fontWanted.setPointSizeF(fontFixed.pointSizeF());
    const bool bInstalled =
        QFontInfo(fontWanted).family().compare(fontWanted.family(), Qt::CaseInsensitive) == 0;
    QFont font = bInstalled ? fontWanted : fontFixed;
    // Some platforms answer the fixed-font query with a proportional font.
    if (!bInstalled && !QFontInfo(font).fixedPitch()) {
        font.setFamily(QStringLiteral("Monospace"));
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    }
    // Cells are placed arithmetically, so pairs of glyphs must not move closer together.
    font.setKerning(false);
    return font;
}

bool IsBlank(char c) {
    return static_cast<uchar>(c) <= ' ';
}

// Control characters have no glyph of their own.
bool IsControl(int nByte) {
    return nByte < 0x20 || (nByte >= 0x7F && nByte < 0xA0);
}

}  // namespace

CReceiveEdit::CReceiveEdit(QWidget* pParent) : QAbstractScrollArea(pParent) {
    // An appearing scroll bar would change the wrap width and could make itself vanish again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setFont(PickFont());
    UpdateFontMetrics();
    UpdateLayout();
}

void CReceiveEdit::SetText(const QByteArray& text) {
    m_strOwn = text;
    ShowBuffer(&m_strOwn);
}

void CReceiveEdit::ShowBuffer(const QByteArray* pBuffer) {
    if (pBuffer != &m_strOwn) m_strOwn = QByteArray();  // a copy of ours is not needed now
    m_pText = pBuffer;
    m_layout.Reset(*m_pText, CharsPerLine());
    m_timerRefresh.stop();
    m_bRefreshPending = false;
    m_clockRefresh.invalidate();  // a new text is drawn at once, and so is its first growth
    m_nCursor = m_nAnchor = 0;
    m_bLineEnd = false;
    m_nGoalColumn = -1;
    m_bModified = false;
    UpdateScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    verticalScrollBar()->update();
    RestartBlink();
}

bool CReceiveEdit::AdoptBuffer(const QByteArray* pBuffer) {
    if (pBuffer == m_pText) return true;
    if (*pBuffer != *m_pText) return false;
    m_pText = pBuffer;
    if (pBuffer != &m_strOwn) m_strOwn = QByteArray();
    return true;
}

void CReceiveEdit::BufferAppended() {
    const int nOldSize = m_layout.Size();
    if (Text().size() < nOldSize) {
        ShowBuffer(m_pText);  // not a growth after all: start over
        return;
    }
    if (Text().size() > nOldSize) TextGrew(nOldSize);
}

void CReceiveEdit::AppendText(const QByteArray& text) {
    if (text.isEmpty()) return;
    Detach();
    const int nOldSize = m_strOwn.size();
    m_strOwn.append(text);
    TextGrew(nOldSize);
}

void CReceiveEdit::TextGrew(int nOldSize) {
    m_layout.Append(Text());
    if (m_bRefreshPending) return;  // the refresh timer draws this too
    // Data can arrive hundreds of times a second; move the scroll bar and paint at most once a
    // frame. In between the text and its layout are exact; range, position and pixels wait.
    constexpr int kRefreshMs = 16;
    QScrollBar* pBar = verticalScrollBar();
    const bool bFollow = pBar->value() >= pBar->maximum();
    if (m_timerRefresh.isActive() ||
        (m_clockRefresh.isValid() && m_clockRefresh.elapsed() < kRefreshMs)) {
        m_bRefreshPending = true;
        m_bFollowPending = bFollow;
        if (!m_timerRefresh.isActive()) m_timerRefresh.start(kRefreshMs, this);
        return;
    }
    m_clockRefresh.start();
    UpdateScrollBar();
    if (bFollow) {
        pBar->setValue(pBar->maximum());
        viewport()->update();
        return;
    }
    // A caret at the old end may hop from the previous line's end, hence the line before.
    const int nFirstChanged = std::max(0, m_layout.CellOf(nOldSize, false).nLine - 1);
    if (nFirstChanged <= pBar->value() + VisibleLineCount()) viewport()->update();
}

void CReceiveEdit::FlushRefresh() {
    if (!m_bRefreshPending) return;
    m_bRefreshPending = false;
    QScrollBar* pBar = verticalScrollBar();
    UpdateScrollBar();
    if (m_bFollowPending) pBar->setValue(pBar->maximum());
    // Both, even when range and position happen to be unchanged.
    viewport()->update();
    pBar->update();
}

void CReceiveEdit::Detach() {
    if (m_pText == &m_strOwn) return;
    m_strOwn = *m_pText;
    m_pText = &m_strOwn;
}

void CReceiveEdit::Clear() {
    SetText(QByteArray());
}

void CReceiveEdit::SelectAll() {
    m_nAnchor = 0;
    m_nCursor = Text().size();
    m_bLineEnd = false;
    m_nGoalColumn = -1;
    viewport()->update();
}

QByteArray CReceiveEdit::SelectedText() const {
    const int nStart = std::min(m_nCursor, m_nAnchor);
    return Text().mid(nStart, std::max(m_nCursor, m_nAnchor) - nStart);
}

void CReceiveEdit::SetSelection(int nStart, int nLength) {
    const int nSize = Text().size();
    m_nAnchor = std::clamp(nStart, 0, nSize);
    m_nCursor = static_cast<int>(std::clamp<qint64>(qint64(m_nAnchor) + nLength, 0, nSize));
    m_bLineEnd = false;
    m_nGoalColumn = -1;
    EnsureCaretVisible();
    viewport()->update();
    RestartBlink();
}

int CReceiveEdit::SelectionStart() const {
    return HasSelection() ? std::min(m_nCursor, m_nAnchor) : -1;
}

int CReceiveEdit::SelectionLength() const {
    return std::abs(m_nCursor - m_nAnchor);
}

void CReceiveEdit::SetCursorPosition(int n) {
    m_nGoalColumn = -1;
    MoveCursor(n, false);
    EnsureCaretVisible();
}

void CReceiveEdit::Copy() const {
    if (!HasSelection()) return;
    const QByteArray strSelected = SelectedText();
    // Sized, so embedded NUL bytes are copied too; QString::fromLatin1(QByteArray) stops at one.
    QGuiApplication::clipboard()->setText(
        QString(QLatin1String(strSelected.constData(), strSelected.size())));
}

void CReceiveEdit::Cut() {
    if (!HasSelection()) return;
    Copy();
    ReplaceSelection(QByteArray());
}

void CReceiveEdit::Paste() {
    const QString str = QGuiApplication::clipboard()->text();
    QByteArray strBytes;
    strBytes.reserve(str.size());
    // One byte holds one Latin-1 character; anything beyond U+00FF cannot be stored and is dropped.
    for (const QChar c : str) {
        if (c.unicode() <= 0xFF) strBytes.append(static_cast<char>(c.unicode()));
    }
    if (!strBytes.isEmpty()) ReplaceSelection(strBytes);
}

void CReceiveEdit::DeleteSelection() {
    if (HasSelection()) ReplaceSelection(QByteArray());
}

int CReceiveEdit::VisibleLineCount() const {
    return std::max(1, viewport()->height() / m_nLineHeight);
}

QMenu* CReceiveEdit::CreateContextMenu() {
    auto* pMenu = new QMenu(this);
    const bool bSelection = HasSelection();
    const QMimeData* pMime = QGuiApplication::clipboard()->mimeData();
    pMenu->addAction(QStringLiteral("剪切(&T)"), this, [this] { Cut(); })->setEnabled(bSelection);
    pMenu->addAction(QStringLiteral("复制(&C)"), this, [this] { Copy(); })->setEnabled(bSelection);
    pMenu->addAction(QStringLiteral("粘贴(&P)"), this, [this] { Paste(); })
        ->setEnabled(pMime != nullptr && pMime->hasText());
    pMenu->addAction(QStringLiteral("删除(&D)"), this, [this] { DeleteSelection(); })
        ->setEnabled(bSelection);
    pMenu->addSeparator();
    pMenu->addAction(QStringLiteral("全选(&A)"), this, [this] { SelectAll(); })
        ->setEnabled(!Text().isEmpty());
    pMenu->addSeparator();
    pMenu->addAction(
        QStringLiteral("实时预览"), this, [this] { emit LiveViewRequested(); },
        QKeySequence(QStringLiteral("Ctrl+L")));
    pMenu->addAction(m_strSessionLog.isEmpty()
                         ? QStringLiteral("开始会话记录 (收到的每个字节及其时间)")
                         : QStringLiteral("停止会话记录 (正在写入 %1)")
                               .arg(QDir::toNativeSeparators(m_strSessionLog)),
                     this, [this] { emit SessionLogRequested(); });
    return pMenu;
}

bool CReceiveEdit::event(QEvent* pEvent) {
    // Claim our keys before window shortcuts (e.g. a dialog's Ctrl+A or Delete) can take them.
    if (pEvent->type() == QEvent::ShortcutOverride) {
        auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if (IsHandledKey(pKey)) {
            pKey->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(pEvent);
}

void CReceiveEdit::paintEvent(QPaintEvent* pEvent) {
    QPainter painter(viewport());
    painter.setFont(font());
    const QPalette& pal = palette();
    const int nFirstLine = verticalScrollBar()->value();
    const int nTopRow = std::max(0, pEvent->rect().top() / m_nLineHeight);
    const int nBottomRow = pEvent->rect().bottom() / m_nLineHeight;
    const QByteArray& text = Text();
    const int nSize = std::min<int>(text.size(), m_layout.Size());
    const int nSelStart = std::min(m_nCursor, m_nAnchor);
    const int nSelEnd = std::max(m_nCursor, m_nAnchor);
    auto X = [this](int nColumn) { return kTextMargin + nColumn * m_dCharWidth; };

    for (int nRow = nTopRow; nRow <= nBottomRow; ++nRow) {
        const qint64 nLine = qint64(nFirstLine) + nRow;
        if (nLine >= LineCount()) break;
        const int nStart = m_layout.LineStart(static_cast<int>(nLine));
        int nCount = std::min(m_layout.LineLength(static_cast<int>(nLine)), nSize - nStart);
        if (nCount < 0) break;
        // A CR at the very end may be the first half of a line break still on its way.
        if (nCount > 0 && nStart + nCount == text.size() && text[nStart + nCount - 1] == '\r')
            --nCount;
        const int nTop = nRow * m_nLineHeight;
        const int nBaseline = nTop + m_nAscent;
        const int nSel0 = std::clamp(nSelStart - nStart, 0, nCount);
        const int nSel1 = std::clamp(nSelEnd - nStart, 0, nCount);

        painter.setPen(pal.color(QPalette::Text));
        DrawRun(painter, X(0), nBaseline, nStart, nSel0);
        DrawRun(painter, X(nSel1), nBaseline, nStart + nSel1, nCount - nSel1);
        if (nSel1 > nSel0) {
            painter.fillRect(QRectF(X(nSel0), nTop, (nSel1 - nSel0) * m_dCharWidth, m_nLineHeight),
                             pal.highlight());
            painter.setPen(pal.color(QPalette::HighlightedText));
            DrawRun(painter, X(nSel0), nBaseline, nStart + nSel0, nSel1 - nSel0);
        }
    }
    if (hasFocus() && m_bCaretOn) painter.fillRect(CaretRect(), pal.color(QPalette::Text));
}

void CReceiveEdit::resizeEvent(QResizeEvent* pEvent) {
    QAbstractScrollArea::resizeEvent(pEvent);
    UpdateLayout();
}

void CReceiveEdit::changeEvent(QEvent* pEvent) {
    QAbstractScrollArea::changeEvent(pEvent);
    if (pEvent->type() == QEvent::FontChange) {
        UpdateFontMetrics();
        UpdateLayout();
    }
}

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
            m_nAnchor = std::clamp(m_nCursor + nStep, 0, int(Text().size()));
        }
        ReplaceSelection(QByteArray());
    } else if (IsHandledKey(pEvent)) {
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
    m_nGoalColumn = -1;
    MoveCursor(nPos, pEvent->modifiers() & Qt::ShiftModifier, bLineEnd);
    m_bDragging = true;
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
    m_bDragging = false;
    viewport()->update();
    RestartBlink();
}

void CReceiveEdit::contextMenuEvent(QContextMenuEvent* pEvent) {
    QMenu* pMenu = CreateContextMenu();
    pMenu->setAttribute(Qt::WA_DeleteOnClose);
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
        m_timerRefresh.stop();
        m_clockRefresh.start();
        FlushRefresh();
    } else if (pEvent->timerId() == m_timerAutoScroll.timerId()) {
        bool bLineEnd = false;
        MoveCursor(PositionAt(m_ptDrag, &bLineEnd), true, bLineEnd);
        EnsureCaretVisible();
    } else {
        QAbstractScrollArea::timerEvent(pEvent);
    }
}

void CReceiveEdit::UpdateFontMetrics() {
    const QFontMetricsF metrics(font());
    m_dCharWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
    m_nLineHeight = std::max(1, qCeil(metrics.lineSpacing()));
    m_nAscent = qCeil(metrics.ascent());
    auto FitsCell = [&](QChar c) { return IsCellWide(metrics.horizontalAdvance(c)); };
    // CJK fonts draw the middle dot narrow; a period is a safe placeholder.
    const QChar cPlaceholder = FitsCell(QChar(0xB7)) ? QChar(0xB7) : QChar('.');
    for (int n = 0; n < 256; ++n) {
        m_aDisplay[n] = IsControl(n) ? cPlaceholder : QChar(n);
        m_adAdvance[n] = metrics.horizontalAdvance(m_aDisplay[n]);
    }
}

bool CReceiveEdit::IsCellWide(qreal dAdvance) const {
    return qAbs(dAdvance - m_dCharWidth) < 0.01;
}

void CReceiveEdit::UpdateLayout() {
    FlushRefresh();
    QScrollBar* pBar = verticalScrollBar();
    const bool bAtEnd = pBar->maximum() > 0 && pBar->value() >= pBar->maximum();
    const int nTopChar = m_layout.LineStart(pBar->value());

    const int nAvailable = viewport()->width() - 2 * kTextMargin;
    int nChars = nAvailable > 0 ? qFloor(nAvailable / m_dCharWidth) : 1;
    // Whole "XX " groups per line, so a byte's hex never splits across lines.
    if (nChars >= 3) nChars -= nChars % 3;
    m_layout.SetCharsPerLine(nChars);

    UpdateScrollBar();
    pBar->setValue(bAtEnd ? pBar->maximum() : m_layout.CellOf(nTopChar, false).nLine);
    viewport()->update();
}

void CReceiveEdit::UpdateScrollBar() {
    QScrollBar* pBar = verticalScrollBar();
    const int nVisible = VisibleLineCount();
    pBar->setRange(0, std::max(0, LineCount() - nVisible));
    pBar->setPageStep(nVisible);
    pBar->setSingleStep(1);
}

CReceiveEdit::CCell CReceiveEdit::CellOf(int nPos, bool bLineEnd) const {
    return m_layout.CellOf(nPos, bLineEnd);
}

int CReceiveEdit::PositionAt(const QPoint& pt, bool* pbLineEnd) const {
    const int nLine = static_cast<int>(std::clamp<qint64>(
        verticalScrollBar()->value() + qFloor(qreal(pt.y()) / m_nLineHeight), 0, LineCount() - 1));
    const int nColumn =
        std::min(std::clamp(qRound((pt.x() - kTextMargin) / m_dCharWidth), 0, CharsPerLine()),
                 m_layout.LineLength(nLine));
    *pbLineEnd = nColumn == CharsPerLine();
    return m_layout.LineStart(nLine) + nColumn;
}

QRect CReceiveEdit::CaretRect() const {
    const CCell cell = CellOf(m_nCursor, m_bLineEnd);
    const int nRow = cell.nLine - verticalScrollBar()->value();
    const int nX = std::min(qFloor(kTextMargin + cell.nColumn * m_dCharWidth),
                            viewport()->width() - kCaretWidth);
    return QRect(nX, nRow * m_nLineHeight, kCaretWidth, m_nLineHeight);
}

void CReceiveEdit::DrawRun(QPainter& painter, qreal dX, int nBaseline, int nStart,
                           int nLength) const {
    if (nLength <= 0) return;
    const auto* pBytes = reinterpret_cast<const uchar*>(Text().constData()) + nStart;
    QString str(nLength, Qt::Uninitialized);
    QChar* pChars = str.data();
    for (int n = 0; n < nLength; ++n) pChars[n] = m_aDisplay[pBytes[n]];

    // A glyph narrower or wider than a cell would shift the rest of a shared run, so each such
    // glyph is drawn alone: centred in its cell, or squeezed into it rather than overlap.
    int nRunStart = 0;
    for (int n = 0; n <= nLength; ++n) {
        if (n < nLength && IsCellWide(m_adAdvance[pBytes[n]])) continue;
        if (n > nRunStart) {
            painter.drawText(QPointF(dX + nRunStart * m_dCharWidth, nBaseline),
                             QString::fromRawData(pChars + nRunStart, n - nRunStart));
        }
        nRunStart = n + 1;
        if (n == nLength) break;
        const qreal dAdvance = m_adAdvance[pBytes[n]];
        const qreal dCellX = dX + n * m_dCharWidth;
        if (dAdvance <= m_dCharWidth) {
            painter.drawText(QPointF(dCellX + (m_dCharWidth - dAdvance) / 2, nBaseline),
                             QString(pChars[n]));
        } else {
            const QTransform transform = painter.transform();
            painter.translate(dCellX, nBaseline);
            painter.scale(m_dCharWidth / dAdvance, 1);
            painter.drawText(QPointF(0, 0), QString(pChars[n]));
            painter.setTransform(transform);
        }
    }
}

bool CReceiveEdit::IsHandledKey(const QKeyEvent* pEvent) const {
    if (pEvent->matches(QKeySequence::SelectAll) || pEvent->matches(QKeySequence::Copy) ||
        pEvent->matches(QKeySequence::Cut) || pEvent->matches(QKeySequence::Paste))
        return true;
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
    if ((mods & Qt::MetaModifier) || bCtrl != bAlt) return false;
    for (const QChar c : pEvent->text()) {
        if (c.isPrint() && c.unicode() <= 0xFF) return true;
    }
    return false;
}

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

void CReceiveEdit::MoveCursor(int nPos, bool bKeepAnchor, bool bLineEnd) {
    m_nCursor = std::clamp(nPos, 0, int(Text().size()));
    if (!bKeepAnchor) m_nAnchor = m_nCursor;
    m_bLineEnd = bLineEnd && m_layout.IsWrapPoint(m_nCursor);
    viewport()->update();
    RestartBlink();
}

void CReceiveEdit::MoveVertically(int nLines, bool bKeepAnchor) {
    const CCell cell = CellOf(m_nCursor, m_bLineEnd);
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
    MoveCursor(nPos, bKeepAnchor, m_nGoalColumn >= CharsPerLine());
    EnsureCaretVisible();
}

int CReceiveEdit::WordStartBefore(int nPos) const {
    const QByteArray& text = Text();
    while (nPos > 0 && IsBlank(text[nPos - 1])) --nPos;
    while (nPos > 0 && !IsBlank(text[nPos - 1])) --nPos;
    return nPos;
}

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
    if (nLength == 0 && text.isEmpty()) return;
    FlushRefresh();
    Detach();
    m_strOwn.replace(nStart, nLength, text);
    m_layout.Reset(m_strOwn, CharsPerLine());
    m_nCursor = m_nAnchor = nStart + text.size();
    m_bLineEnd = false;
    m_nGoalColumn = -1;
    m_bModified = true;
    UpdateScrollBar();
    EnsureCaretVisible();
    viewport()->update();
    RestartBlink();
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
    viewport()->update(CaretRect().adjusted(-1, 0, 1, 0));
}
