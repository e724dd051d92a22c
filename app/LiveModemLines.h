// CLiveModemLines: the live view's line of modem-line states, DTR and RTS (the PC's) and CTS,
// DSR, DCD and RI (the device's), read from the port while the view is shown.
#pragma once

#include <QLabel>
#include <QTimer>
#include <functional>

#include "serial/ModemLines.h"

// "●DTR ●RTS ○CTS ...": one mark per line, filled while the line is raised; the bare names when
// the lines were not read.
QString ModemLinesText(const CModemLines& lines);
// Why no states are shown (the port closed, or it has no modem lines), or "" when they are.
QString ModemLinesNote(bool bOpen, const CModemLines& lines);

class CLiveModemLines : public QLabel {
public:
    // Often enough to see a handshake line move, cheap enough to go on all the time (one
    // ioctl or one driver call each).
    static constexpr int kRefreshMs = 250;

    explicit CLiveModemLines(QWidget* pParent);

    // Where the states come from: whether the port is open, and its lines. Asked every
    // kRefreshMs while the widget is shown.
    std::function<bool()> m_pfnOpen;
    std::function<CModemLines()> m_pfnLines;

    // Shows the given states now; greyed, with the reason in the tooltip, when there are none.
    void SetLines(bool bOpen, const CModemLines& lines);
    // Asks m_pfnOpen and m_pfnLines now.
    void Refresh();

    // It takes the room left beside the view's buttons and no more: the view stays narrow
    // enough to open beside the main window, the states cut off with an ellipsis (whole in the
    // tooltip) when the room is short.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;

private:
    QTimer m_timerRefresh;
};
