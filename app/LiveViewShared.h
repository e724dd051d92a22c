// What the live view's source files share: its settings, pictures as QImages, bytes as hex and
// the status line's widget.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <opencv2/core.hpp>

#include "app/LivePicture.h"

// One or two lines of text that repaint themselves on change without asking the window for a
// new layout: a QLabel would, thirty times a second while a stream runs.
class CTextLine : public QWidget {
public:
    CTextLine(int nLines, QWidget* pParent) : QWidget(pParent), m_nLines(nLines) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(nLines * fontMetrics().lineSpacing() + 2);
    }
    void SetText(const QString& strText, const QColor& colour = QColor()) {
        if (strText == m_strText && colour == m_colour) return;
        m_strText = strText;
        m_colour = colour;
        setToolTip(strText);
        update();
    }
    QSize sizeHint() const override { return {0, height()}; }
    QSize minimumSizeHint() const override { return {0, height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(m_colour.isValid() ? m_colour : palette().windowText().color());
        const QStringList lines = m_strText.split(QLatin1Char('\n'));
        const int nLine = fontMetrics().lineSpacing();
        for (int i = 0; i < std::min<int>(m_nLines, lines.size()); ++i)
            painter.drawText(QRect(0, i * nLine, width(), nLine), Qt::AlignLeft | Qt::AlignVCenter,
                             fontMetrics().elidedText(lines[i], Qt::ElideRight, width()));
    }

private:
    int m_nLines;
    QString m_strText;
    QColor m_colour;
};

namespace LiveViewShared {

inline constexpr char kSettingsOrg[] = "Pixlane";
inline constexpr char kSettingsApp[] = "pixlane";
inline constexpr char kKeyLine[] = "LiveView/Line";
inline constexpr char kKeySize[] = "LiveView/Size";
inline constexpr char kKeyRecordDir[] = "LiveView/RecordFolder";
inline constexpr char kKeyVideo[] = "LiveView/RecordVideo";

inline QSettings Settings() {
    return QSettings(QString::fromLatin1(kSettingsOrg), QString::fromLatin1(kSettingsApp));
}

// An 8-bit picture as a QImage that shares the matrix's buffer: the picture keeps drawing it
// when the stream replaces its frame before the next refresh.
inline QImage AsImage(const cv::Mat& mat) {
    return PictureImage(mat);
}

inline QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

}  // namespace LiveViewShared
