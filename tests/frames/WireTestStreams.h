// Streams for the framer's tests: formats by their line, JPEGs and random payloads, and a run of
// the framer over a stream in pieces with what it gave out.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <vector>

#include "frames/WireFramer.h"
#include "frames/WirePixels.h"

namespace {

inline CWireFormat Format(const char* pszLine) {
    QString strError;
    const std::optional<CWireFormat> format = ParseWireLine(QString::fromUtf8(pszLine), &strError);
    EXPECT_TRUE(format.has_value()) << strError.toStdString();
    return format.value_or(CWireFormat{});
}

inline QByteArray Encode(const cv::Mat& image) {
    std::vector<uchar> encoded;
    cv::imencode(".jpg", image, encoded);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
}

// A JPEG of a noisy picture, different for each seed; with a thumbnail in its EXIF segment when
// nThumb is not 0 (its width; 4:3).
inline QByteArray MakeJpeg(int nSeed, int nWidth, int nHeight, int nThumb = 0) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    cv::RNG rng(static_cast<uint64>(nSeed));
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    QByteArray jpeg = Encode(image);
    if (nThumb > 0) {
        cv::Mat thumb(nThumb * 3 / 4, nThumb, CV_8UC3);
        rng.fill(thumb, cv::RNG::UNIFORM, 0, 256);
        jpeg = InsertJpegThumbnail(jpeg, Encode(thumb));
    }
    return jpeg;
}

inline QByteArray RandomBytes(int nSize, uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    QByteArray out(nSize, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}

inline QByteArray LengthBytes(int64_t n, int nBytes, bool bBigEndian) {
    QByteArray out;
    for (int k = 0; k < nBytes; ++k) {
        const int nShift = 8 * (bBigEndian ? nBytes - 1 - k : k);
        out += static_cast<char>((n >> nShift) & 0xFF);
    }
    return out;
}

struct CRun {
    std::vector<QByteArray> m_frames;
    std::vector<QByteArray> m_headers;
    QStringList m_text;
    std::vector<EWireBad> m_bad;
    CWireStats m_stats;
};

inline CRun Collect(CWireFramer& framer, const std::vector<CWireEvent>& events) {
    CRun run;
    for (const CWireEvent& event : events) {
        if (event.m_kind == CWireEvent::EKind::Frame) {
            run.m_frames.push_back(event.m_bytes);
            run.m_headers.push_back(event.m_header);
        }
        if (event.m_kind == CWireEvent::EKind::Text) {
            run.m_text << QString::fromLatin1(event.m_bytes);
        }
        if (event.m_kind == CWireEvent::EKind::Bad) run.m_bad.push_back(event.m_bad);
    }
    run.m_stats = framer.Stats();
    return run;
}

// The whole stream in pieces of nPiece bytes, no pauses, then its end.
inline CRun RunPieces(const CWireFormat& format, const QByteArray& stream, int64_t nPiece) {
    CWireFramer framer(format);
    std::vector<CWireEvent> events;
    for (int64_t nAt = 0; nAt < stream.size(); nAt += nPiece) {
        framer.Feed(stream.constData() + nAt, std::min<int64_t>(nPiece, stream.size() - nAt), 0,
                    events);
    }
    framer.Finish(events);
    return Collect(framer, events);
}

}  // namespace
