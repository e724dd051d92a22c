// The live view's modem-line states: the text and its refresh.
#include "app/LiveModemLines.h"

#include <QPainter>
#include <QStringList>

// Turns one reading of the modem lines into label text and a tooltip, kept current by a timer that
// runs from showEvent to hideEvent. Each tick goes through Refresh, which asks the callbacks, to
// SetLines, which sets text, enabled state and tooltip together. paintEvent then draws the stored
// text itself, cut to the width.
QString ModemLinesText(const CModemLines& lines) {
    const struct {
        const char* pszName;
        bool bOn;
    } states[] = {{"DTR", lines.bDtr}, {"RTS", lines.bRts}, {"CTS", lines.bCts},
                  {"DSR", lines.bDsr}, {"DCD", lines.bDcd}, {"RI", lines.bRi}};
    QStringList parts;
    for (const auto& state : states)
        parts << (!lines.bRead ? QString()
                  : state.bOn  ? QStringLiteral("●")
                               : QStringLiteral("○")) +
                     QLatin1String(state.pszName);
    return parts.join(QLatin1Char(' '));
}

QString ModemLinesNote(bool bOpen, const CModemLines& lines) {
    // Tested first, so a closed port gives this reason whatever bRead says.
    if (!bOpen) return QStringLiteral("串口未打开。");
    if (!lines.bRead)
        return QStringLiteral("这个端口不报告调制解调器线 (如伪终端、部分 USB 转串口)。");
    return QString();
}

CLiveModemLines::CLiveModemLines(QWidget* pParent) : QLabel(pParent) {
    setObjectName(QStringLiteral("ModemLines"));
    setTextFormat(Qt::PlainText);
    m_timerRefresh.setInterval(kRefreshMs);
    connect(&m_timerRefresh, &QTimer::timeout, this, &CLiveModemLines::Refresh);
    SetLines(false, CModemLines{});
}

void CLiveModemLines::SetLines(bool bOpen, const CModemLines& lines) {
    const QString strText = ModemLinesText(lines);
    // Unchanged text asks for no new layout.
    if (strText != text()) setText(strText);
    // paintEvent picks its palette group from this state.
    setEnabled(lines.bRead);
    // Worked out even when the text is unchanged: a closed port and one without modem lines both
    // show bare names.
    const QString strNote = ModemLinesNote(bOpen, lines);
    setToolTip(strText + QLatin1Char('\n') +
               QStringLiteral("调制解调器线, 每秒读 4 次: DTR、RTS 由电脑驱动, CTS、DSR、DCD、RI "
                              "由设备驱动。● 为有效, ○ 为无效。") +
               (strNote.isEmpty() ? QString() : QLatin1Char('\n') + strNote));
}

void CLiveModemLines::Refresh() {
    const bool bOpen = m_pfnOpen && m_pfnOpen();
    // Without an open port or a callback, a default CModemLines stands in.
    SetLines(bOpen, bOpen && m_pfnLines ? m_pfnLines() : CModemLines{});
}

void CLiveModemLines::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width()));
}

void CLiveModemLines::showEvent(QShowEvent* pEvent) {
    QLabel::showEvent(pEvent);
    // Read at once, or old states would stand until the first tick, 250 ms later.
    Refresh();
    m_timerRefresh.start();
}

void CLiveModemLines::hideEvent(QHideEvent* pEvent) {
    m_timerRefresh.stop();
    QLabel::hideEvent(pEvent);
}
