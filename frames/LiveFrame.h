// The frame being received, decoded as it grows: as 保存 decodes it, and two other readings
// of the same bytes that show a byte-order or format mismatch at a glance.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>

class CLiveFrame {
public:
    // What rows not reached yet show (B, G, R, 255): dark, but not black, which a frame may
    // hold.
    static const cv::Scalar kDark;

    // Brings the pictures up to raw at this size, decoding only the rows that changed. Starts
    // over when the size changed or raw is no longer the buffer seen before (a save emptied
    // it). Returns false when nothing changed; an invalid size leaves the pictures empty.
    bool Update(const QByteArray& raw, int32_t nWidth, int32_t nHeight);

    int32_t Width() const { return m_nWidth; }
    int32_t Height() const { return m_nHeight; }
    // Pixels wholly received, at most a frame: where the data ends.
    int64_t Pixels() const { return m_nBytes / 2; }
    // Bytes shown in Grey(), at most width x height.
    int64_t GreyBytes() const { return m_nGreyBytes; }
    // Why the pictures are empty at a valid size (memory ran out), or empty.
    const QString& Fault() const { return m_strFault; }
    // Counts the starts over, so that a copy of the pictures knows when to start over too.
    int Generation() const { return m_nGeneration; }
    // The pictures hold B, G, R, 255 per pixel (CV_8UC4), the form a screen takes as it is.
    // Decoded as 保存 does: two bytes per pixel, high byte first.
    const cv::Mat& Image() const { return m_image; }
    // The same bytes with the low byte first.
    const cv::Mat& LowFirst() const { return m_lowFirst; }
    // One byte per pixel as 8-bit grey: the first width x height bytes.
    const cv::Mat& Grey() const { return m_grey; }

private:
    void Restart(int32_t nWidth, int32_t nHeight);
    // Decodes nBytes line bytes (from a row start) into picture from row nRow on.
    void DecodeRows(const char* pBytes, int64_t nBytes, int nRow, cv::Mat& picture);

    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int m_nGeneration = 0;
    int64_t m_nBytes = 0;      // decoded into m_image and m_lowFirst, at most a frame
    int64_t m_nGreyBytes = 0;  // copied into m_grey
    QString m_strFault;
    QByteArray m_head;  // the first bytes seen, to tell a new buffer from a grown one
    QByteArray m_swapped;
    cv::Mat m_scratch;  // a few decoded rows on their way into a picture
    cv::Mat m_image;
    cv::Mat m_lowFirst;
    cv::Mat m_grey;
};

// The hover text for pixel (nX, nY): its two raw bytes in hex and the decoded R, G, B, or how
// much of it has arrived.
QString PixelText(const QByteArray& raw, int32_t nWidth, int32_t nX, int32_t nY);

// Adjacent rows of a picture are alike. When the bytes' rows are clearly more alike at another
// width than nWidth (2 bytes a pixel), that width; nothing when nWidth fits best or there is too
// little data to tell.
std::optional<int32_t> BetterRowWidth(const QByteArray& raw, int32_t nWidth);
