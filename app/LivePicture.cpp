// The live view's picture area: layout, sharp scaling, the end-of-data marker and hovering.
#include "app/LivePicture.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <opencv2/core.hpp>

namespace {

constexpr int kMargin = 4;
constexpr int kGap = 12;
// The side pictures are this much smaller than the main one.
constexpr double kSideShrink = 3;

// The band of rows [nFirst, nEnd) of a picture of nRows drawn in rc.
QRectF RowsRect(const QRectF& rc, int nRows, int nFirst, int nEnd) {
    nFirst = std::clamp(nFirst, 0, nRows);
    nEnd = std::clamp(nEnd, nFirst, nRows);
    const double dRow = rc.height() / nRows;
    return QRectF(rc.left(), rc.top() + nFirst * dRow, rc.width(), (nEnd - nFirst) * dRow);
}

int64_t PixelsOf(const QImage& image) {
    return int64_t{image.width()} * image.height();
}

}  // namespace

// CLiveFrame::kDark as a colour.
const QColor CLivePicture::kDark(32, 32, 48);

CLivePicture::CLivePicture(QWidget* pParent) : QWidget(pParent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

bool CLivePicture::HasSides() const {
    return !m_aSide[0].image.isNull() || !m_aSide[1].image.isNull();
}

QSize CLivePicture::PreferredSize(QSize frame) const {
    const int nW = frame.width() > 0 ? frame.width() : 160;
    const int nH = frame.height() > 0 ? frame.height() : 120;
    // Small frames enlarged to about 480 pixels wide, large ones at their size; the window
    // that holds this keeps it within the screen.
    const double dScale = nW >= 480 ? 1.0 : std::floor(480.0 / nW);
    const int nMainW = static_cast<int>(nW * dScale);
    const int nMainH = static_cast<int>(nH * dScale);
    const int nLine = fontMetrics().lineSpacing();
    if (!HasSides()) return {2 * kMargin + nMainW, 2 * kMargin + nMainH};
    // Rounded up, so that the layout finds the whole enlargement again.
    return {kMargin + nMainW + kGap + static_cast<int>(std::ceil(nMainW / kSideShrink)) + kMargin,
            kMargin + std::max(nMainH, 2 * static_cast<int>(nMainH / kSideShrink) + 3 * nLine) +
                kMargin};
}

QSize CLivePicture::sizeHint() const {
    return PreferredSize(m_main.isNull() ? QSize() : m_main.size());
}

CLivePicture::CLayout CLivePicture::Layout() const {
    CLayout layout;
    const int nLine = fontMetrics().lineSpacing();
    const bool bSides = HasSides();
    const double dAreaW = width() - 2 * kMargin - (bSides ? kGap : 0);
    const double dAreaH = height() - 2 * kMargin;
    const int nW = std::max(1, m_main.width());
    const int nH = std::max(1, m_main.height());
    // Whole enlargements keep every pixel a square block of the same size.
    double dScale = std::min(dAreaW / (nW * (bSides ? 1 + 1 / kSideShrink : 1.0)), dAreaH / nH);
    if (dScale >= 1) dScale = std::floor(dScale);
    dScale = std::max(dScale, 0.01);
    layout.rcMain = QRectF(kMargin, kMargin, nW * dScale, nH * dScale);
    const double dSideX = layout.rcMain.right() + kGap;
    double dTop = kMargin + nLine;
    for (int i = 0; i < 2; ++i) {
        const QImage& side = m_aSide[i].image;
        if (side.isNull()) continue;
        // The side pictures share the main one's scale, a third of it.
        const double dSide = dScale / kSideShrink;
        layout.rcSide[i] = QRectF(dSideX, dTop, side.width() * dSide, side.height() * dSide);
        dTop = layout.rcSide[i].bottom() + nLine + kMargin;
    }
    return layout;
}

QRectF CLivePicture::MainRect() const {
    return Layout().rcMain;
}

QRectF CLivePicture::SideRect(int nSlot) const {
    return Layout().rcSide[nSlot];
}

QPoint CLivePicture::PixelAt(const QPointF& pt) const {
    const QRectF rcMain = MainRect();
    if (m_main.isNull() || !rcMain.contains(pt)) return {-1, -1};
    const int nX =
        std::clamp(static_cast<int>((pt.x() - rcMain.left()) * m_main.width() / rcMain.width()), 0,
                   m_main.width() - 1);
    const int nY =
        std::clamp(static_cast<int>((pt.y() - rcMain.top()) * m_main.height() / rcMain.height()), 0,
                   m_main.height() - 1);
    return {nX, nY};
}

void CLivePicture::SetMain(const QImage& image, int64_t nPixelsIn, bool bRestart) {
    const bool bResized = image.size() != m_main.size();
    const int64_t nOldIn = m_nMainIn < 0 ? PixelsOf(m_main) : m_nMainIn;
    m_main = image;
    m_nMainIn = nPixelsIn;
    SetHover(PixelAt(m_ptPointer));
    if (bResized) updateGeometry();
    if (bRestart || bResized || image.isNull() || nPixelsIn < 0) {
        update();
        return;
    }
    // Only the rows that changed (and the old and new end marker with them): repainting the
    // whole picture each time would cost as much as a big frame's pixels, thirty times a second.
    const int nW = image.width();
    const int nH = image.height();
    const int nFirst = static_cast<int>(nOldIn / nW);
    const int nLast = static_cast<int>(std::min<int64_t>(nPixelsIn / nW, nH - 1));
    update(RowsRect(MainRect(), nH, std::max(0, nFirst - 1), nLast + 2)
               .toAlignedRect()
               .adjusted(-2, -2, 2, 2));
}

void CLivePicture::SetSide(int nSlot, const QImage& image, const QString& strCaption,
                           int64_t nPixelsIn) {
    CSide& side = m_aSide[nSlot];
    const bool bLayout = side.image.isNull() != image.isNull() || side.image.size() != image.size();
    const CLayout before = Layout();
    side.image = image;
    side.strCaption = strCaption;
    side.nPixelsIn = nPixelsIn;
    if (bLayout) {
        updateGeometry();
        update();
        return;
    }
    // The caption runs past the picture's right edge when it is wider: its line is repainted
    // to the widget's edge, or a shorter caption leaves the old one's tail standing.
    const QRect rcSide = before.rcSide[nSlot].toAlignedRect();
    const QRect rcCaption = CaptionRect(before.rcSide[nSlot]);
    update(rcSide.adjusted(-2, -2, 2, 2).united(rcCaption));
}

QRect CLivePicture::CaptionRect(const QRectF& rcSide) const {
    const int nLine = fontMetrics().lineSpacing();
    const int nLeft = static_cast<int>(std::floor(rcSide.left())) - 2;
    const int nTop = static_cast<int>(std::floor(rcSide.top())) - nLine - 2;
    return QRect(nLeft, nTop, std::max(0, width() - nLeft), nLine + 2);
}

void CLivePicture::SetPlaceholder(const QString& strText) {
    if (strText == m_strPlaceholder) return;
    m_strPlaceholder = strText;
    update();
}

void CLivePicture::SetHover(QPoint ptPixel) {
    if (ptPixel == m_ptHover) return;
    m_ptHover = ptPixel;
    emit Hovered(ptPixel);
}

void CLivePicture::mouseMoveEvent(QMouseEvent* pEvent) {
    m_ptPointer = pEvent->pos();
    SetHover(PixelAt(m_ptPointer));
}

void CLivePicture::leaveEvent(QEvent* pEvent) {
    m_ptPointer = QPoint(-1, -1);
    SetHover(QPoint(-1, -1));
    QWidget::leaveEvent(pEvent);
}

void CLivePicture::resizeEvent(QResizeEvent* pEvent) {
    QWidget::resizeEvent(pEvent);
    SetHover(PixelAt(m_ptPointer));
}

void CLivePicture::DrawPicture(QPainter& painter, const QRect& rcExposed, const QImage& image,
                               const QRectF& rc, int64_t nPixelsIn) const {
    const int nW = image.width();
    const int nH = image.height();
    const int64_t nAll = PixelsOf(image);
    const int64_t nIn = nPixelsIn < 0 ? nAll : std::min(nPixelsIn, nAll);
    // Only the rows exposed: a new row or two is most of what each refresh asks for.
    const double dRow = rc.height() / nH;
    const int nFirst = static_cast<int>(std::floor((rcExposed.top() - rc.top()) / dRow));
    const int nEnd = static_cast<int>(std::ceil((rcExposed.bottom() + 1 - rc.top()) / dRow));
    const QRectF rcRows = RowsRect(rc, nH, nFirst, nEnd);
    if (!rcRows.isEmpty()) {
        const int nRowFirst = static_cast<int>(std::lround((rcRows.top() - rc.top()) / dRow));
        const int nRowEnd = nRowFirst + static_cast<int>(std::lround(rcRows.height() / dRow));
        // The picture's own rows by reference: no copy of a big frame per paint.
        const QImage rows(image.constScanLine(nRowFirst), nW, nRowEnd - nRowFirst,
                          image.bytesPerLine(), image.format());
        // At its own size a plain copy; enlarged or shrunk, pixel blocks.
        if (rcRows.size() == QSizeF(rows.size()))
            painter.drawImage(rcRows.topLeft(), rows);
        else
            painter.drawImage(rcRows, rows);
    }
    if (nIn >= nAll) return;
    // Where the data ends: around the part of the current row still missing.
    const double dPx = rc.width() / nW;
    const double dRowTop = rc.top() + (nIn / nW) * dRow;
    const double dX = rc.left() + (nIn % nW) * dPx;
    painter.save();
    painter.setPen(QPen(QColor(255, 64, 32), std::max(1.0, std::min(dRow / 2, 2.0))));
    painter.drawLine(QPointF(dX, dRowTop), QPointF(rc.right(), dRowTop));
    painter.drawLine(QPointF(dX, dRowTop), QPointF(dX, dRowTop + dRow));
    painter.drawLine(QPointF(rc.left(), dRowTop + dRow), QPointF(dX, dRowTop + dRow));
    painter.restore();
}

QImage PictureImage(const cv::Mat& mat) {
    QImage::Format format = QImage::Format_Invalid;
    switch (mat.type()) {
        case CV_8UC4:
            format = QImage::Format_RGB32;
            break;
        case CV_8UC3:
            format = QImage::Format_BGR888;
            break;
        case CV_8UC1:
            format = QImage::Format_Grayscale8;
            break;
        default:
            return {};
    }
    if (mat.empty()) return {};
    // The image's own reference to the buffer, let go when the last copy of the image goes:
    // the view replaces its frames while a paint may still need the old one.
    auto* pShare = new cv::Mat(mat);
    // Read-only data: anything that wanted to write through the image gets a copy instead.
    return QImage(
        static_cast<const uchar*>(pShare->data), pShare->cols, pShare->rows,
        static_cast<int>(pShare->step), format,
        [](void* pInfo) { delete static_cast<cv::Mat*>(pInfo); }, pShare);
}

double ThreadCpuSeconds() {
#if defined(__linux__)
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0) return ts.tv_sec + ts.tv_nsec / 1e9;
#endif
    return 0;
}

void CLivePicture::paintEvent(QPaintEvent* pEvent) {
    const double dStart = ThreadCpuSeconds();
    const auto count = qScopeGuard([&] { m_dCpuSeconds += ThreadCpuSeconds() - dStart; });
    QPainter painter(this);
    const QRect rcExposed = pEvent->rect();
    const CLayout layout = Layout();
    // The picture covers its own rows: the background goes only around it.
    QRegion rgBackground(rcExposed);
    if (!m_main.isNull())
        rgBackground -= QRegion(layout.rcMain.toAlignedRect().adjusted(1, 1, -1, -1));
    for (const QRect& rc : rgBackground) painter.fillRect(rc, palette().window());
    painter.setPen(palette().windowText().color());
    if (m_main.isNull()) {
        painter.drawText(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin),
                         Qt::AlignCenter | Qt::TextWordWrap, m_strPlaceholder);
        return;
    }
    // Enlarged pixels stay square blocks: smoothing would blur the very bytes looked at.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    DrawPicture(painter, rcExposed, m_main, layout.rcMain, m_nMainIn);
    for (int i = 0; i < 2; ++i) {
        const CSide& side = m_aSide[i];
        if (side.image.isNull()) continue;
        const QRectF& rc = layout.rcSide[i];
        if (rcExposed.intersects(rc.toAlignedRect())) {
            painter.fillRect(rc, kDark);
            DrawPicture(painter, rc.toAlignedRect(), side.image, rc, side.nPixelsIn);
        }
        // Cut at the widget's edge with an ellipsis rather than in the middle of a number.
        const int nRoom = std::max(0, width() - static_cast<int>(rc.left()) - kMargin);
        painter.drawText(QPointF(rc.left(), rc.top() - 4),
                         fontMetrics().elidedText(side.strCaption, Qt::ElideRight, nRoom));
    }
}
