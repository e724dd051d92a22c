// The live view's histogram: counts per level and channel, and their figures.
#include "app/LiveHistogram.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

// Counts one 256-level histogram per shown channel in a single pass over the pixels, then derives
// minimum, maximum and mean from the counts alone. An empty image or one not 8 bits deep gives an
// empty vector, which paintEvent takes as having no frame. An image with more than one channel
// must have at least three, as byte offsets 2, 1 and 0 are read.
std::vector<CChannelStats> ChannelStats(const cv::Mat& image) {
    std::vector<CChannelStats> stats;
    if (image.empty() || image.depth() != CV_8U) return stats;
    const int nChannels = image.channels();
    const bool bGrey = nChannels == 1;
    // B, G, R in memory; shown as R, G, B.
    const int nShown = bGrey ? 1 : 3;
    stats.resize(static_cast<size_t>(nShown));
    for (int i = 0; i < nShown; ++i)
        stats[static_cast<size_t>(i)].strName =
            bGrey ? QStringLiteral("灰度") : QString(QLatin1Char("RGB"[i]));
    for (int y = 0; y < image.rows; ++y) {
        const uchar* pRow = image.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x) {
            // The step is the image's own channel count, so a fourth byte per pixel is passed over
            // uncounted.
            const uchar* pPixel = pRow + x * nChannels;
            for (int i = 0; i < nShown; ++i)
                ++stats[static_cast<size_t>(i)].counts[pPixel[bGrey ? 0 : 2 - i]];
        }
    }
    for (CChannelStats& channel : stats) {
        int64_t nTotal = 0;
        double dSum = 0;
        // The limits start crossed, so the first level found sets both: with pixels only at 10 and
        // 200 they end as 10 and 200.
        channel.nMin = 255;
        channel.nMax = 0;
        for (int v = 0; v < 256; ++v) {
            const int64_t n = channel.counts[static_cast<size_t>(v)];
            if (n == 0) continue;
            channel.nMin = std::min(channel.nMin, v);
            channel.nMax = std::max(channel.nMax, v);
            nTotal += n;
            // Each level weighs as often as it occurs: three pixels at 10 and one at 50 sum to 80,
            // a mean of 20.
            dSum += static_cast<double>(n) * v;
        }
        channel.dMean = nTotal > 0 ? dSum / static_cast<double>(nTotal) : 0;
        if (nTotal == 0) channel.nMin = 0;
    }
    return stats;
}

QString ChannelStatsText(const std::vector<CChannelStats>& stats) {
    QStringList parts;
    for (const CChannelStats& channel : stats)
        parts << QStringLiteral("%1 %2–%3 均值 %4")
                     .arg(channel.strName)
                     .arg(channel.nMin)
                     .arg(channel.nMax)
                     .arg(channel.dMean, 0, 'f', 1);
    return parts.join(QStringLiteral(" | "));
}

CLiveHistogram::CLiveHistogram(QWidget* pParent) : QWidget(pParent) {
    setObjectName(QStringLiteral("Histogram"));
    setMinimumHeight(60);
    // The width hint is ignored, so the layout decides the width; the height stays at the hint's.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize CLiveHistogram::sizeHint() const {
    return {256, 90 + fontMetrics().lineSpacing()};
}

void CLiveHistogram::SetImage(const cv::Mat& image) {
    // Only the counts are kept, not the image, so a repaint never goes back to the pixels.
    m_stats = ChannelStats(image);
    setToolTip(ChannelStatsText(m_stats));
    update();
}

void CLiveHistogram::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int nText = fontMetrics().lineSpacing();
    const QRect rcPlot = rect().adjusted(0, 0, 0, -nText - 2);
    painter.fillRect(rcPlot, QColor(24, 24, 28));
    if (m_stats.empty()) {
        painter.setPen(palette().windowText().color());
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("没有帧"));
        return;
    }
    // Starting at 1 keeps the division below defined when levels 1 to 254 are all empty. Levels 0
    // and 255 are left out, so large black or blown-out areas don't flatten the rest; their own
    // share is capped at 1 instead.
    int64_t nTallest = 1;
    for (const CChannelStats& channel : m_stats)
        for (int v = 1; v < 255; ++v)
            nTallest = std::max(nTallest, channel.counts[static_cast<size_t>(v)]);
    painter.setRenderHint(QPainter::Antialiasing);
    for (size_t i = 0; i < m_stats.size(); ++i) {
        const QColor colour = m_stats.size() == 1 ? QColor(220, 220, 220, 150)
                              : i == 0            ? QColor(230, 60, 50, 120)
                              : i == 1            ? QColor(60, 200, 70, 120)
                                                  : QColor(70, 110, 240, 120);
        QPainterPath path(QPointF(rcPlot.left(), rcPlot.bottom()));
        // A level with a quarter of the tallest count is drawn at half the height.
        for (int v = 0; v < 256; ++v) {
            // Square roots: a level holding most pixels leaves the others visible.
            const double dShare = std::min(
                1.0, std::sqrt(static_cast<double>(m_stats[i].counts[static_cast<size_t>(v)]) /
                               static_cast<double>(nTallest)));
            path.lineTo(rcPlot.left() + (v + 0.5) * rcPlot.width() / 256.0,
                        rcPlot.bottom() - dShare * (rcPlot.height() - 2));
        }
        // Back down to the baseline, so that closing the path runs along the bottom edge.
        path.lineTo(rcPlot.right(), rcPlot.bottom());
        path.closeSubpath();
        painter.fillPath(path, colour);
    }
    painter.setPen(palette().windowText().color());
    painter.drawText(QRect(0, rcPlot.bottom() + 2, width(), nText),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(ChannelStatsText(m_stats), Qt::ElideRight, width()));
}
