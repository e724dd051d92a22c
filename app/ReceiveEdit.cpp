// CReceiveEdit: the text and its selection, arithmetic layout and painting of the visible lines.
// Keyboard, mouse and caret are in ReceiveEditInput.cpp.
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
