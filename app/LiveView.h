// CLiveView: the "实时预览" window, the frame being received drawn as it arrives.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include "frames/LiveFrame.h"

// Decodes the raw buffer as 保存 does, at the width and height of the fields, and beside it
// the same bytes read as 5-6-5 low byte first and as 8-bit grey. Rows not received stay
// dark; a line marks where the data ends. Hovering a pixel shows its bytes and colour.
class CLiveView : public QWidget {
    Q_OBJECT
public:
    explicit CLiveView(QWidget* pParent = nullptr);

    // Catches up with raw (new rows only) and repaints if anything changed. Called at most a
    // few dozen times a second by the one who watches the buffer.
    void Refresh(const QByteArray& raw, int32_t nWidth, int32_t nHeight);
    // The line is quiet: a good moment to look whether another width fits the rows better.
    void CheckWidth(const QByteArray& raw);

    const CLiveFrame& Frame() const { return m_frame; }
    // What the status line says: the pixel under the pointer, or how much has arrived.
    QString StatusText() const;
    // A note when the rows look like another width; empty otherwise.
    const QString& WidthNote() const { return m_strWidthNote; }
    // Where the main picture is drawn and how much it is enlarged.
    QRectF PictureRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;

private:
    struct CLayout {
        QRectF rcMain;
        QRectF rcLowFirst;
        QRectF rcGrey;
        QRectF rcText;
    };
    CLayout Layout() const;
    void UpdateHover();

    CLiveFrame m_frame;
    int m_nShownGeneration = -1;  // the frame's start-over count at the last paint request
    // The buffer as last refreshed; not a copy, which would make the receive path's next
    // append copy the whole buffer.
    const QByteArray* m_pRaw = nullptr;
    QPoint m_ptHover{-1, -1};
    QString m_strHover;
    QString m_strWidthNote;
};
