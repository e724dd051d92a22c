// The live view: the frame as it arrives, two other readings of its bytes, and a pixel probe.
#include "app/LiveView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "frames/FrameProgress.h"

namespace {

constexpr int kMargin = 8;
constexpr int kGap = 12;
// The side pictures are this much smaller than the main one.
constexpr double kSideShrink = 3;

// A 4-channel B, G, R, x picture as a QImage without copying it (RGB32 is B, G, R, 0xFF in
// memory on the little-endian machines we build for).
QImage AsImage(const cv::Mat& mat) {
    if (mat.empty()) return {};
    return QImage(mat.data, mat.cols, mat.rows, static_cast<qsizetype>(mat.step),
                  QImage::Format_RGB32);
}

// The band of rows [nFirst, nEnd) of a picture of nRows drawn in rc.
QRectF RowsRect(const QRectF& rc, int nRows, int nFirst, int nEnd) {
    nFirst = std::clamp(nFirst, 0, nRows);
    nEnd = std::clamp(nEnd, nFirst, nRows);
    const double dRow = rc.height() / nRows;
    return QRectF(rc.left(), rc.top() + nFirst * dRow, rc.width(), (nEnd - nFirst) * dRow);
}

}  // namespace

CLiveView::CLiveView(QWidget* pParent) : QWidget(pParent, Qt::Window) {
    setWindowTitle(QStringLiteral("实时预览"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // Keys belong to the windows that want them (the main window, the preview): this one
    // takes none.
    setFocusPolicy(Qt::NoFocus);
}

QSize CLiveView::sizeHint() const {
    const int nW = m_frame.Width() > 0 ? m_frame.Width() : 160;
    const int nH = m_frame.Height() > 0 ? m_frame.Height() : 120;
    // Small frames enlarged to about 480 pixels wide, large ones at their size up to 960.
    const double dScale = nW >= 480 ? std::min(1.0, 960.0 / nW) : std::floor(480.0 / nW);
    const int nMainW = static_cast<int>(nW * dScale);
    const int nMainH = static_cast<int>(nH * dScale);
    const int nText = 3 * fontMetrics().lineSpacing();
    // Rounded up, so that the layout finds the whole enlargement again.
    return {kMargin + nMainW + kGap + static_cast<int>(std::ceil(nMainW / kSideShrink)) + kMargin,
            kMargin +
                std::max(nMainH, 2 * static_cast<int>(nMainH / kSideShrink) +
                                     4 * fontMetrics().lineSpacing()) +
                kMargin + nText};
}

CLiveView::CLayout CLiveView::Layout() const {
    CLayout layout;
    const int nLine = fontMetrics().lineSpacing();
    const double dTextH = 3 * nLine;
    const double dAreaW = width() - 2 * kMargin - kGap;
    const double dAreaH = height() - 2 * kMargin - dTextH;
    const int nW = std::max(1, m_frame.Width());
    const int nH = std::max(1, m_frame.Height());
    // The main picture and a side column a third of its width; whole enlargements look sharp.
    double dScale = std::min(dAreaW / (nW * (1 + 1 / kSideShrink)), dAreaH / nH);
    if (dScale >= 1) dScale = std::floor(dScale);
    dScale = std::max(dScale, 0.01);
    layout.rcMain = QRectF(kMargin, kMargin, nW * dScale, nH * dScale);
    const double dSide = dScale / kSideShrink;
    const double dSideX = layout.rcMain.right() + kGap;
    layout.rcLowFirst = QRectF(dSideX, kMargin + nLine, nW * dSide, nH * dSide);
    layout.rcGrey =
        QRectF(dSideX, layout.rcLowFirst.bottom() + nLine + kMargin, nW * dSide, nH * dSide);
    layout.rcText = QRectF(kMargin, height() - kMargin - dTextH, width() - 2 * kMargin, dTextH);
    return layout;
}

QRectF CLiveView::PictureRect() const {
    return Layout().rcMain;
}

void CLiveView::Refresh(const QByteArray& raw, int32_t nWidth, int32_t nHeight) {
    m_pRaw = &raw;
    const bool bResized = nWidth != m_frame.Width() || nHeight != m_frame.Height();
    if (bResized) m_strWidthNote.clear();
    const int64_t nOldPixels = m_frame.Pixels();
    if (!m_frame.Update(raw, nWidth, nHeight)) return;
    const bool bRestarted = m_frame.Generation() != m_nShownGeneration;
    m_nShownGeneration = m_frame.Generation();
    UpdateHover();
    if (bResized && !m_frame.Image().empty()) {
        // A new size gets a window that fits it, once; the user's own size stays otherwise.
        resize(sizeHint());
    }
    const CLayout layout = Layout();
    if (bResized || bRestarted || m_frame.Image().empty()) {
        update();
        return;
    }
    // Only the rows that changed (and the old and new end marker with them), the small
    // pictures and the text: repainting the whole picture each time would cost as much as
    // a big frame's pixels, thirty times a second.
    const int nW = m_frame.Width();
    const int nFirst = static_cast<int>(nOldPixels / nW);
    const int nLast = static_cast<int>(std::min<int64_t>(m_frame.Pixels() / nW, nHeight - 1));
    update(RowsRect(layout.rcMain, nHeight, std::max(0, nFirst - 1), nLast + 2)
               .toAlignedRect()
               .adjusted(-2, -2, 2, 2));
    update(layout.rcLowFirst.toAlignedRect());
    update(layout.rcGrey.toAlignedRect());
    update(layout.rcText.toAlignedRect());
}

void CLiveView::CheckWidth(const QByteArray& raw) {
    const std::optional<int32_t> nBetter = BetterRowWidth(raw, m_frame.Width());
    const QString strNote =
        nBetter ? QStringLiteral("各行在宽度 %1 时最相似 (现为 %2): 宽度可能与设备不符。")
                      .arg(*nBetter)
                      .arg(m_frame.Width())
                : QString();
    if (strNote == m_strWidthNote) return;
    m_strWidthNote = strNote;
    update();
}

QString CLiveView::StatusText() const {
    if (!m_strHover.isEmpty()) return m_strHover;
    if (m_frame.Image().empty()) return QStringLiteral("宽和高无效, 无法显示。");
    const int64_t nPixels = int64_t{m_frame.Width()} * m_frame.Height();
    const int64_t nIn = m_frame.Pixels();
    if (nIn >= nPixels)
        return QStringLiteral("一帧已收齐 (%1 × %2)。").arg(m_frame.Width()).arg(m_frame.Height());
    return QStringLiteral("已到第 %1 行第 %2 列 (%3 / %4 像素)。")
        .arg(nIn / m_frame.Width())
        .arg(nIn % m_frame.Width())
        .arg(GroupedNumber(nIn), GroupedNumber(nPixels));
}

void CLiveView::UpdateHover() {
    const QString strOld = m_strHover;
    m_strHover.clear();
    const QRectF rcMain = Layout().rcMain;
    if (m_pRaw && !m_frame.Image().empty() && rcMain.contains(m_ptHover)) {
        const int nX = std::clamp(
            static_cast<int>((m_ptHover.x() - rcMain.left()) * m_frame.Width() / rcMain.width()), 0,
            m_frame.Width() - 1);
        const int nY = std::clamp(
            static_cast<int>((m_ptHover.y() - rcMain.top()) * m_frame.Height() / rcMain.height()),
            0, m_frame.Height() - 1);
        m_strHover = PixelText(*m_pRaw, m_frame.Width(), nX, nY);
    }
    if (m_strHover != strOld) update(Layout().rcText.toAlignedRect());
}

void CLiveView::mouseMoveEvent(QMouseEvent* pEvent) {
    m_ptHover = pEvent->pos();
    UpdateHover();
}

void CLiveView::leaveEvent(QEvent* pEvent) {
    m_ptHover = QPoint(-1, -1);
    UpdateHover();
    QWidget::leaveEvent(pEvent);
}

void CLiveView::paintEvent(QPaintEvent* pEvent) {
    QPainter painter(this);
    const QRect rcExposed = pEvent->rect();
    // The picture covers its own rows: the background goes only around it.
    const QRegion rgBackground =
        QRegion(rcExposed) - QRegion(Layout().rcMain.toAlignedRect().adjusted(1, 1, -1, -1));
    for (const QRect& rc : rgBackground) painter.fillRect(rc, palette().window());
    const CLayout layout = Layout();
    const int nLine = fontMetrics().lineSpacing();
    painter.setPen(palette().windowText().color());

    if (!m_frame.Image().empty()) {
        // Enlarged pixels stay square blocks: smoothing would blur the very bytes looked at.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Only the rows exposed: a new row or two is most of what each refresh asks for.
        const int nH = m_frame.Height();
        const double dRow = layout.rcMain.height() / nH;
        const int nFirst =
            static_cast<int>(std::floor((rcExposed.top() - layout.rcMain.top()) / dRow));
        const int nEnd =
            static_cast<int>(std::ceil((rcExposed.bottom() + 1 - layout.rcMain.top()) / dRow));
        const QRectF rcRows = RowsRect(layout.rcMain, nH, nFirst, nEnd);
        if (!rcRows.isEmpty()) {
            const int nRowFirst =
                static_cast<int>(std::lround((rcRows.top() - layout.rcMain.top()) / dRow));
            const int nRowEnd = nRowFirst + static_cast<int>(std::lround(rcRows.height() / dRow));
            painter.drawImage(rcRows, AsImage(m_frame.Image().rowRange(nRowFirst, nRowEnd)));
        }
        if (rcExposed.intersects(layout.rcLowFirst.toAlignedRect()))
            painter.drawImage(layout.rcLowFirst, AsImage(m_frame.LowFirst()));
        if (rcExposed.intersects(layout.rcGrey.toAlignedRect()))
            painter.drawImage(layout.rcGrey, AsImage(m_frame.Grey()));

        // Where the data ends: around the part of the current row still missing.
        const int64_t nIn = m_frame.Pixels();
        const int nW = m_frame.Width();
        if (nIn < int64_t{nW} * m_frame.Height()) {
            const double dPx = layout.rcMain.width() / nW;
            const double dPy = layout.rcMain.height() / m_frame.Height();
            const double dRowTop = layout.rcMain.top() + (nIn / nW) * dPy;
            const double dX = layout.rcMain.left() + (nIn % nW) * dPx;
            QPen pen(QColor(255, 64, 32), std::max(1.0, std::min(dPy / 2, 2.0)));
            painter.setPen(pen);
            painter.drawLine(QPointF(dX, dRowTop), QPointF(layout.rcMain.right(), dRowTop));
            painter.drawLine(QPointF(dX, dRowTop), QPointF(dX, dRowTop + dPy));
            painter.drawLine(QPointF(layout.rcMain.left(), dRowTop + dPy),
                             QPointF(dX, dRowTop + dPy));
            painter.setPen(palette().windowText().color());
        }
        painter.drawText(QPointF(layout.rcLowFirst.left(), layout.rcLowFirst.top() - 4),
                         QStringLiteral("5-6-5 低字节在前"));
        painter.drawText(QPointF(layout.rcGrey.left(), layout.rcGrey.top() - 4),
                         QStringLiteral("8 位灰度"));
    }
    QRectF rcText = layout.rcText;
    painter.drawText(rcText, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, StatusText());
    if (!m_strWidthNote.isEmpty()) {
        rcText.adjust(0, nLine, 0, 0);
        painter.drawText(rcText, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_strWidthNote);
    }
}
