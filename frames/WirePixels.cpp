// Decodes each pixel format of the wire with OpenCV's own conversions, and encodes them back for
// the simulator.
#include "frames/WirePixels.h"

#include <opencv2/imgproc.hpp>
#include <string>

#include "frames/FrameCodec.h"
#include "frames/ImageIo.h"

namespace {

// OpenCV names a Bayer pattern by the second row's second and third sites, so the sensor order
// RGGB (R at the top left) is its BayerBG.
int BayerCode(EPixelFormat format) {
    switch (format) {
        case EPixelFormat::BayerRggb:
            return cv::COLOR_BayerBG2BGR;
        case EPixelFormat::BayerBggr:
            return cv::COLOR_BayerRG2BGR;
        case EPixelFormat::BayerGrbg:
            return cv::COLOR_BayerGB2BGR;
        case EPixelFormat::BayerGbrg:
            return cv::COLOR_BayerGR2BGR;
        default:
            return -1;
    }
}

// The channel (B 0, G 1, R 2) of the top-left 2 x 2 block's site (nX & 1, nY & 1).
int BayerSite(EPixelFormat format, int nX, int nY) {
    static const char* const kOrders[] = {"RGGB", "BGGR", "GRBG", "GBRG"};
    const int nOrder = static_cast<int>(format) - static_cast<int>(EPixelFormat::BayerRggb);
    const char c = kOrders[nOrder][(nY & 1) * 2 + (nX & 1)];
    return c == 'B' ? 0 : c == 'G' ? 1 : 2;
}

cv::Mat Wrap(const QByteArray& frame, int nRows, int nCols, int nType) {
    return cv::Mat(nRows, nCols, nType, const_cast<char*>(frame.constData()));
}

uint8_t Clamp(double d) {
    return cv::saturate_cast<uint8_t>(d);
}

}  // namespace

bool DecodeWireFrame(const CWireFormat& format, const QByteArray& frame, cv::Mat& image,
                     QString* pError) {
    const auto Fail = [pError](const QString& strWhy) {
        if (pError != nullptr) *pError = strWhy;
        return false;
    };
    if (format.m_pixel == EPixelFormat::Jpeg) {
        QString strLoadError;
        CImageIo* pIo = ImageIo(&strLoadError);
        if (pIo == nullptr) return Fail(strLoadError);
        std::string strError;
        const cv::Mat decoded =
            pIo->DecodeImage(Wrap(frame, 1, static_cast<int>(frame.size()), CV_8UC1), &strError);
        if (decoded.empty()) {
            return Fail(
                strError.empty()
                    ? QStringLiteral("这一帧 (%1 字节) 不是能解码的 JPEG。").arg(frame.size())
                    : QStringLiteral("这一帧 (%1 字节) 无法解码: %2")
                          .arg(frame.size())
                          .arg(QString::fromStdString(strError)));
        }
        image = decoded;
        return true;
    }
    const int nW = format.m_nWidth;
    const int nH = format.m_nHeight;
    if (nW < 1 || nH < 1 || frame.size() < format.FrameBytes()) {
        return Fail(QStringLiteral("这一帧只有 %1 字节, %2 %3 × %4 需要 %5 字节。")
                        .arg(frame.size())
                        .arg(PixelFormatName(format.m_pixel))
                        .arg(nW)
                        .arg(nH)
                        .arg(format.FrameBytes()));
    }
    image.create(nH, nW, PixelFormatIsGrey(format.m_pixel) ? CV_8UC1 : CV_8UC3);
    switch (format.m_pixel) {
        case EPixelFormat::Rgb565Be:
            DecodeFrame565(frame, static_cast<int32_t>(format.FrameBytes()), image);
            break;
        case EPixelFormat::Rgb565Le:
            // Low byte first is the machine's own order: the bytes are the 16-bit values.
            cv::cvtColor(Wrap(frame, nH, nW, CV_8UC2), image, cv::COLOR_BGR5652RGB);
            break;
        case EPixelFormat::Grey8:
            Wrap(frame, nH, nW, CV_8UC1).copyTo(image);
            break;
        case EPixelFormat::Yuyv:
            cv::cvtColor(Wrap(frame, nH, nW, CV_8UC2), image, cv::COLOR_YUV2BGR_YUYV);
            break;
        case EPixelFormat::Uyvy:
            cv::cvtColor(Wrap(frame, nH, nW, CV_8UC2), image, cv::COLOR_YUV2BGR_UYVY);
            break;
        case EPixelFormat::BayerRggb:
        case EPixelFormat::BayerBggr:
        case EPixelFormat::BayerGrbg:
        case EPixelFormat::BayerGbrg:
            cv::cvtColor(Wrap(frame, nH, nW, CV_8UC1), image, BayerCode(format.m_pixel));
            break;
        case EPixelFormat::Rgb888:
            cv::cvtColor(Wrap(frame, nH, nW, CV_8UC3), image, cv::COLOR_RGB2BGR);
            break;
        case EPixelFormat::Bgr888:
            Wrap(frame, nH, nW, CV_8UC3).copyTo(image);
            break;
        case EPixelFormat::Jpeg:
            break;
    }
    return true;
}

QByteArray EncodeWirePixels(EPixelFormat format, const cv::Mat& image) {
    if (image.empty() || image.type() != CV_8UC3 || format == EPixelFormat::Jpeg) return {};
    const int nW = image.cols;
    const int nH = image.rows;
    QByteArray out(int64_t{nW} * nH * PixelFormatBytes(format), Qt::Uninitialized);
    auto* pOut = reinterpret_cast<uint8_t*>(out.data());
    switch (format) {
        case EPixelFormat::Rgb565Be:
            return EncodeFrame565(image);
        case EPixelFormat::Rgb565Le: {
            QByteArray be = EncodeFrame565(image);
            char* p = be.data();
            for (int i = 0; i + 1 < be.size(); i += 2) std::swap(p[i], p[i + 1]);
            return be;
        }
        case EPixelFormat::Grey8: {
            cv::Mat grey(nH, nW, CV_8UC1, pOut);
            cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
            return out;
        }
        case EPixelFormat::Yuyv:
        case EPixelFormat::Uyvy: {
            // BT.601 video range, the inverse of what OpenCV's YUV 4:2:2 decoding assumes.
            const bool bYFirst = format == EPixelFormat::Yuyv;
            for (int y = 0; y < nH; ++y) {
                const auto* pRow = image.ptr<cv::Vec3b>(y);
                for (int x = 0; x + 1 < nW; x += 2) {
                    double dY[2];
                    double dU = 0;
                    double dV = 0;
                    for (int k = 0; k < 2; ++k) {
                        const cv::Vec3b& bgr = pRow[x + k];
                        const double dB = bgr[0], dG = bgr[1], dR = bgr[2];
                        dY[k] = 16 + 0.257 * dR + 0.504 * dG + 0.098 * dB;
                        dU += 128 - 0.148 * dR - 0.291 * dG + 0.439 * dB;
                        dV += 128 + 0.439 * dR - 0.368 * dG - 0.071 * dB;
                    }
                    uint8_t* p = pOut + (int64_t{y} * nW + x) * 2;
                    const uint8_t nU = Clamp(dU / 2);
                    const uint8_t nV = Clamp(dV / 2);
                    p[bYFirst ? 0 : 1] = Clamp(dY[0]);
                    p[bYFirst ? 1 : 0] = nU;
                    p[bYFirst ? 2 : 3] = Clamp(dY[1]);
                    p[bYFirst ? 3 : 2] = nV;
                }
            }
            return out;
        }
        case EPixelFormat::BayerRggb:
        case EPixelFormat::BayerBggr:
        case EPixelFormat::BayerGrbg:
        case EPixelFormat::BayerGbrg:
            for (int y = 0; y < nH; ++y) {
                const auto* pRow = image.ptr<cv::Vec3b>(y);
                for (int x = 0; x < nW; ++x) *pOut++ = pRow[x][BayerSite(format, x, y)];
            }
            return out;
        case EPixelFormat::Rgb888: {
            cv::Mat rgb(nH, nW, CV_8UC3, pOut);
            cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
            return out;
        }
        case EPixelFormat::Bgr888: {
            cv::Mat bgr(nH, nW, CV_8UC3, pOut);
            image.copyTo(bgr);
            return out;
        }
        case EPixelFormat::Jpeg:
            break;
    }
    return {};
}

QByteArray WrapWireFrame(const CWireFormat& format, const QByteArray& payload) {
    QByteArray out;
    switch (format.m_framing) {
        case EFraming::Gap:
        case EFraming::Jpeg:
            return payload;
        case EFraming::Marker:
            out = format.m_marker.m_bytes;
            break;
        case EFraming::Length: {
            out = format.m_sync.m_bytes;
            const auto nLength = static_cast<uint64_t>(payload.size());
            for (int k = 0; k < format.m_nLengthBytes; ++k) {
                const int nShift =
                    8 * (format.m_bLengthBigEndian ? format.m_nLengthBytes - 1 - k : k);
                out += static_cast<char>((nLength >> nShift) & 0xFF);
            }
            break;
        }
    }
    out += QByteArray(format.m_nSkip, '\0');
    out += payload;
    out += format.m_trailer.m_bytes;
    return out;
}

QByteArray InsertJpegThumbnail(const QByteArray& jpeg, const QByteArray& thumbnail) {
    const QByteArray exif("Exif\0\0", 6);
    const int64_t nLength = 2 + exif.size() + thumbnail.size();
    if (!jpeg.startsWith("\xFF\xD8") || nLength > 0xFFFF) return {};
    QByteArray segment("\xFF\xE1", 2);
    segment += static_cast<char>(nLength >> 8);
    segment += static_cast<char>(nLength & 0xFF);
    segment += exif;
    segment += thumbnail;
    return jpeg.left(2) + segment + jpeg.mid(2);
}
