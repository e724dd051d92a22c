// CLivePicture: the live view's picture area, a frame scaled to fit with sharp pixels.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace cv {
class Mat;
}

// Draws the main picture enlarged by a whole factor where that fits (shrunk to the area where it
// does not), and beside it up to two smaller pictures with a caption each. While a frame is still
// arriving, a line marks where its data ends. Hovering reports the main picture's pixel.
class CLivePicture : public QWidget {
    Q_OBJECT
public:
    // What rows not reached yet show: dark, but not black, which a frame may hold.
    static const QColor kDark;

    explicit CLivePicture(QWidget* pParent = nullptr);

    // image is kept and drawn as it is, so its pixels must be its own or shared with it
    // (PictureImage), never borrowed; nPixelsIn is how many of its pixels hold data (-1: all).
    // bRestart repaints everything, else only the rows from the old end to the new.
    void SetMain(const QImage& image, int64_t nPixelsIn, bool bRestart);
    // A smaller picture beside the main one (nSlot 0 or 1); a null image removes it.
    void SetSide(int nSlot, const QImage& image, const QString& strCaption, int64_t nPixelsIn = -1);
    // A line of text drawn in the middle when there is no picture to show.
    void SetPlaceholder(const QString& strText);

    // Where the main picture is drawn, and a side picture (empty without one).
    QRectF MainRect() const;
    QRectF SideRect(int nSlot) const;
    // The main picture's pixel under pt, or (-1, -1).
    QPoint PixelAt(const QPointF& pt) const;
    // The size that shows a frame of size at a whole enlargement near 480 pixels wide (large
    // frames at their size), with the side pictures.
    QSize PreferredSize(QSize frame) const;

    // CPU time this thread spent painting the picture.
    double CpuSeconds() const { return m_dCpuSeconds; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {96, 72}; }

signals:
    // The pointer moved onto another pixel of the main picture; (-1, -1) when it left it.
    void Hovered(QPoint ptPixel);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    struct CSide {
        QImage image;
        QString strCaption;
        int64_t nPixelsIn = -1;
    };
    struct CLayout {
        QRectF rcMain;
        QRectF rcSide[2];
    };
    CLayout Layout() const;
    // The band a side picture's caption is drawn in: above it, out to the widget's right edge.
    QRect CaptionRect(const QRectF& rcSide) const;
    bool HasSides() const;
    void DrawPicture(QPainter& painter, const QRect& rcExposed, const QImage& image,
                     const QRectF& rc, int64_t nPixelsIn) const;
    void SetHover(QPoint ptPixel);

    QImage m_main;
    int64_t m_nMainIn = -1;
    CSide m_aSide[2];
    QString m_strPlaceholder;
    QPoint m_ptPointer{-1, -1};
    QPoint m_ptHover{-1, -1};
    double m_dCpuSeconds = 0;
};

// An 8-bit picture (B, G, R, 255; B, G, R; or grey) as a QImage without copying its pixels: the
// image holds a reference to the matrix's buffer, so the buffer lives as long as the image does,
// whatever happens to the matrix meanwhile. Rows written into the matrix in place show in it.
QImage PictureImage(const cv::Mat& mat);

// CPU time of the calling thread in seconds (Linux; 0 elsewhere), for the benchmark's figures.
double ThreadCpuSeconds();
