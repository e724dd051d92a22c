// The application icon: a 4 x 4 block of 5-6-5 colour pixels with a two-way arrow.
#include "app/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

// Paints the icon on a grid of 16 units a side, where s is the number of pixels in one unit, so
// the same coordinates serve any size: s is 1 at 16 pixels and 16 at 256. The layers go from back
// to front: a rounded dark tile, the colour squares, then the arrow. CreateAppIcon repeats the
// whole drawing for each size instead of scaling one picture.
QPixmap DrawAppIcon(int nSize) {
    QPixmap pixmap(nSize, nSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = nSize / 16.0;

    QLinearGradient background(0, 0, 0, nSize);
    background.setColorAt(0, QColor(0x26, 0x32, 0x38));
    background.setColorAt(1, QColor(0x11, 0x18, 0x1c));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(0.5 * s, 0.5 * s, 15 * s, 15 * s), 3 * s, 3 * s);

    // The pixels: colours as a 5-6-5 frame would carry them.
    static const QColor kPixels[4][4] = {
        {QColor(0xf8, 0x00, 0x00), QColor(0xf8, 0x80, 0x00), QColor(0xf8, 0xfc, 0x00),
         QColor(0x00, 0xfc, 0x00)},
        {QColor(0xf8, 0x40, 0x40), QColor(0xf8, 0xa0, 0x40), QColor(0xc0, 0xfc, 0x40),
         QColor(0x00, 0xc0, 0x80)},
        {QColor(0x80, 0x00, 0xf8), QColor(0x40, 0x40, 0xf8), QColor(0x00, 0x80, 0xf8),
         QColor(0x00, 0xc0, 0xc0)},
        {QColor(0x40, 0x40, 0x40), QColor(0x80, 0x80, 0x80), QColor(0xc0, 0xc0, 0xc0),
         QColor(0xf8, 0xfc, 0xf8)},
    };
    // Squares of 2 units sit 2.2 apart, which leaves a gap of 0.2; the last row starts at 2 + 2.2
    // * 3 = 8.6 and ends at 10.6, above the arrow heads at 11.4.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            painter.setBrush(kPixels[y][x]);
            painter.drawRect(QRectF((2.5 + 2.2 * x) * s, (2 + 2.2 * y) * s, 2 * s, 2 * s));
        }

    // The line: a double arrow along the bottom.
    painter.setPen(QPen(QColor(0xff, 0xd0, 0x40), 1.2 * s, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(3 * s, 12.8 * s), QPointF(13 * s, 12.8 * s));
    QPainterPath heads;
    heads.moveTo(4.6 * s, 11.4 * s);
    heads.lineTo(3 * s, 12.8 * s);
    heads.lineTo(4.6 * s, 14.2 * s);
    heads.moveTo(11.4 * s, 11.4 * s);
    heads.lineTo(13 * s, 12.8 * s);
    heads.lineTo(11.4 * s, 14.2 * s);
    // The brush still holds the last square's colour, and drawPath would fill the open heads with
    // it.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(heads);
    return pixmap;
}

QIcon CreateAppIcon() {
    QIcon icon;
    for (int nSize : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(DrawAppIcon(nSize));
    return icon;
}
