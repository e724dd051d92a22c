// CLiveZoom: the frame shown at a chosen magnification, moved by dragging, with a pixel grid.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QWidget>

// Zoom steps double or halve the scale from 1:1 (1/8 to 64); the wheel zooms about the pointer,
// the keys (Ctrl++ / Ctrl+- / Ctrl+0 for 1:1, set by the owner) about the middle. At 8 and
// above a grid marks the pixels. Hovering reports the pixel under the pointer.
class CLiveZoom : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinScale = 0.125;
    static constexpr double kMaxScale = 64;
    static constexpr double kGridScale = 8;

    explicit CLiveZoom(QWidget* pParent);

    // The picture; the scale and the place looked at stay.
    void SetImage(const QImage& image);
    double Scale() const { return m_dScale; }
    // Scales by dFactor about ptAbout (widget coordinates), within the limits.
    void ZoomBy(double dFactor, QPointF ptAbout);
    void ZoomBy(double dFactor) { ZoomBy(dFactor, QPointF(width() / 2.0, height() / 2.0)); }
    void SetScale(double dScale);
    // The image pixel at a widget point (may lie outside the image).
    QPointF ToImage(QPointF pt) const;
    bool GridShown() const { return m_dScale >= kGridScale; }

signals:
    void Hovered(QPoint ptPixel);  // (-1, -1) off the picture
    void ScaleChanged(double dScale);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;

private:
    QImage m_image;
    double m_dScale = 1;
    QPointF m_ptCentre;  // the image point shown in the middle of the widget
    bool m_bCentred = false;
    QPoint m_ptDrag{-1, -1};
};
