// Comparing what a window shows with what one of its widgets draws, to catch a lost repaint.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

// What the window shows where pWidget is, as it went to the screen (the backing store).
inline QImage OnScreen(QWidget* pWidget) {
    QWidget* pWindow = pWidget->window();
    const QPoint pt = pWidget->mapTo(pWindow, QPoint(0, 0));
    return pWindow->windowHandle()
        ->screen()
        ->grabWindow(pWindow->winId(), pt.x(), pt.y(), pWidget->width(), pWidget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// What pWidget draws when asked now.
inline QImage Drawn(QWidget* pWidget) {
    return pWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}
