// The live view's zoomed picture: scale, pan, the pixel grid and the pixel under the pointer.
#include "app/LiveZoom.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

// Draws an image around a movable centre point, with m_ptCentre and m_dScale as the only view
// state. ToImage turns widget points into image points from these two, and painting, zooming and
// hovering all go through it, while paintEvent also applies the reverse mapping. Wheel steps and
// SetScale both end in ZoomBy, which limits the scale and announces changes. Dragging shifts the
// centre, and mouse tracking lets hover reports come without a button held.
CLiveZoom::CLiveZoom(QWidget* pParent) : QWidget(pParent) {
    setObjectName(QStringLiteral("Zoom"));
    setMouseTracking(true);
    setCursor(Qt::OpenHandCursor);
    setMinimumSize(64, 48);
}

void CLiveZoom::SetImage(const QImage& image) {
    // A new size recentres the view, since the old centre belongs to other dimensions; frames of
    // the same size keep the pan. A null image clears m_bCentred, so the next picture is centred
    // afresh.
    if (!m_bCentred || image.size() != m_image.size()) {
        m_ptCentre = QPointF(image.width() / 2.0, image.height() / 2.0);
        m_bCentred = !image.isNull();
    }
    m_image = image;
    update();
}

QPointF CLiveZoom::ToImage(QPointF pt) const {
    // With a 200x100 widget, centre (80, 60) and scale 2, widget point (150, 50) maps to (105,
    // 60).
    return m_ptCentre + (pt - QPointF(width() / 2.0, height() / 2.0)) / m_dScale;
}

void CLiveZoom::SetScale(double dScale) {
    ZoomBy(dScale / m_dScale, QPointF(width() / 2.0, height() / 2.0));
}

void CLiveZoom::ZoomBy(double dFactor, QPointF ptAbout) {
    const double dScale = std::clamp(m_dScale * dFactor, kMinScale, kMaxScale);
    // At a limit the clamped scale is unchanged, so neither a repaint nor ScaleChanged follows.
    if (dScale == m_dScale) return;
    // The image point under ptAbout stays there.
    const QPointF ptImage = ToImage(ptAbout);
    m_dScale = dScale;
    // Solves ToImage for the centre at the new scale: going from 2 to 4 in the ToImage example
    // gives x = 105 - 50 / 4 = 92.5.
    m_ptCentre = ptImage - (ptAbout - QPointF(width() / 2.0, height() / 2.0)) / m_dScale;
    update();
    emit ScaleChanged(m_dScale);
}

void CLiveZoom::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(32, 32, 36));
    if (m_image.isNull()) return;
    const QPointF ptOrigin = QPointF(width() / 2.0, height() / 2.0) - m_ptCentre * m_dScale;
    const QRectF rcImage(ptOrigin, QSizeF(m_image.width(), m_image.height()) * m_dScale);
    // Pixels as blocks, not blurred, at any scale above 1.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_dScale < 1);
    painter.drawImage(rcImage, m_image);
    if (!GridShown()) return;
    painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
    const QPointF ptFirst = ToImage(QPointF(0, 0));
    const QPointF ptLast = ToImage(QPointF(width(), height()));
    // Only lines crossing the visible part are drawn; the loops include the end index so the
    // picture's far edge gets its line.
    const int nX0 = std::max(0, static_cast<int>(std::floor(ptFirst.x())));
    const int nX1 = std::min(m_image.width(), static_cast<int>(std::ceil(ptLast.x())));
    const int nY0 = std::max(0, static_cast<int>(std::floor(ptFirst.y())));
    const int nY1 = std::min(m_image.height(), static_cast<int>(std::ceil(ptLast.y())));
    for (int x = nX0; x <= nX1; ++x) {
        const double dX = ptOrigin.x() + x * m_dScale;
        painter.drawLine(QPointF(dX, ptOrigin.y() + nY0 * m_dScale),
                         QPointF(dX, ptOrigin.y() + nY1 * m_dScale));
    }
    for (int y = nY0; y <= nY1; ++y) {
        const double dY = ptOrigin.y() + y * m_dScale;
        painter.drawLine(QPointF(ptOrigin.x() + nX0 * m_dScale, dY),
                         QPointF(ptOrigin.x() + nX1 * m_dScale, dY));
    }
}

void CLiveZoom::wheelEvent(QWheelEvent* pEvent) {
    const int nDelta = pEvent->angleDelta().y();
    if (nDelta == 0) return;
    ZoomBy(nDelta > 0 ? 2.0 : 0.5, pEvent->position());
    pEvent->accept();
}

void CLiveZoom::mousePressEvent(QMouseEvent* pEvent) {
    if (pEvent->button() != Qt::LeftButton) return;
    m_ptDrag = pEvent->pos();
    setCursor(Qt::ClosedHandCursor);
}

void CLiveZoom::mouseMoveEvent(QMouseEvent* pEvent) {
    if (m_ptDrag.x() >= 0) {
        // Dividing by the scale keeps the grabbed pixel under the pointer.
        m_ptCentre -= QPointF(pEvent->pos() - m_ptDrag) / m_dScale;
        m_ptDrag = pEvent->pos();
        update();
    }
    const QPointF pt = ToImage(pEvent->pos());
    // Tested before the cast, which truncates towards zero and would turn -0.5 into pixel 0.
    const bool bIn = !m_image.isNull() && pt.x() >= 0 && pt.y() >= 0 && pt.x() < m_image.width() &&
                     pt.y() < m_image.height();
    emit Hovered(bIn ? QPoint(static_cast<int>(pt.x()), static_cast<int>(pt.y())) : QPoint(-1, -1));
}

void CLiveZoom::mouseReleaseEvent(QMouseEvent*) {
    m_ptDrag = QPoint(-1, -1);
    setCursor(Qt::OpenHandCursor);
}

void CLiveZoom::leaveEvent(QEvent*) {
    emit Hovered(QPoint(-1, -1));
}
