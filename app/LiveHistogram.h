// CLiveHistogram: the histogram of the frame shown, per channel, with its minimum, maximum and
// mean.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <opencv2/core.hpp>
#include <vector>

// One channel's figures.
struct CChannelStats {
    QString strName;  // "R", "G", "B" or "灰度"
    std::array<int64_t, 256> counts{};
    int nMin = 0;
    int nMax = 0;
    double dMean = 0;
};

// The channels of an 8-bit image (B, G, R; B, G, R, A; or grey) in the order R, G, B (or grey).
std::vector<CChannelStats> ChannelStats(const cv::Mat& image);
// "R 0–255 均值 127.5 | G …": one line for the status.
QString ChannelStatsText(const std::vector<CChannelStats>& stats);

// Draws each channel's counts as a filled curve over the 256 levels, on a square-root scale up
// to the tallest level apart from the two ends (a clipped picture piles up there and would
// flatten the rest), and the figures in a line under it.
class CLiveHistogram : public QWidget {
public:
    explicit CLiveHistogram(QWidget* pParent);
    void SetImage(const cv::Mat& image);
    const std::vector<CChannelStats>& Stats() const { return m_stats; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    std::vector<CChannelStats> m_stats;
};
