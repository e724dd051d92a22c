// Decodes each pixel format of the wire with OpenCV's own conversions, and encodes them back for
// the simulator.
#include "frames/WirePixels.h"

#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <optional>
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
        // The non-Bayer formats have no code. DecodeWireFrame asks only from its four Bayer cases,
        // so -1 does not reach cvtColor.
        default:
            return -1;
    }
}

// The channel (B 0, G 1, R 2) of the top-left 2 x 2 block's site (nX & 1, nY & 1).
int BayerSite(EPixelFormat format, int nX, int nY) {
    // Indexed by the distance from BayerRggb, so the four Bayer values of EPixelFormat have to
    // stay consecutive and in this order.
    static const char* const kOrders[] = {"RGGB", "BGGR", "GRBG", "GBRG"};
    const int nOrder = static_cast<int>(format) - static_cast<int>(EPixelFormat::BayerRggb);
    // The string holds the block row by row: for GRBG, site (0, 1) is index 2, 'B', channel 0.
    // Only the low bits of nX and nY count, so the block repeats over the whole image.
    const char c = kOrders[nOrder][(nY & 1) * 2 + (nX & 1)];
    return c == 'B' ? 0 : c == 'G' ? 1 : 2;
}

// A view of frame's bytes without a copy: frame must outlive the Mat and stay unchanged meanwhile.
// cv::Mat takes no const pointer, hence the cast; the callers here only read through it. Rows are
// taken as tightly packed.
cv::Mat Wrap(const QByteArray& frame, int nRows, int nCols, int nType) {
    return cv::Mat(nRows, nCols, nType, const_cast<char*>(frame.constData()));
}

// Rounds to the nearest integer and limits to 0..255, where a plain cast would cut off the
// fraction: 127.6 gives 128.
uint8_t Clamp(double d) {
    return cv::saturate_cast<uint8_t>(d);
}

// 16-bit values in the machine's order (low byte first), from the line's bytes.
cv::Mat NativeWords(const QByteArray& frame, int nRows, int nCols, bool bBigEndian) {
    // Two 8-bit channels per pixel, the layout cvtColor expects for 565 input; channel 0 is the
    // first byte on the wire.
    cv::Mat words = Wrap(frame, nRows, nCols, CV_8UC2);
    if (!bBigEndian) return words;
    // Kept per thread to avoid an allocation for each frame. The returned Mat shares this buffer,
    // so the next big-endian call on the same thread overwrites it; use the result before then.
    thread_local cv::Mat swapped;
    swapped.create(nRows, nCols, CV_8UC2);
    // The index pairs send channel 0 to 1 and channel 1 to 0, so wire bytes F8 00 become 00 F8,
    // the word 0xF800 with its low byte first.
    cv::mixChannels(words, swapped, {0, 1, 1, 0});
    return swapped;
}

// Starts at the last, most significant byte: 36 00 00 00 gives 0x36, 54. The cast to uint8_t keeps
// a byte of 0x80 or more from being sign-extended over the higher bits. There is no bounds check
// on behalf of the caller, and nSize may be at most 4.
uint32_t ReadLe(const QByteArray& bytes, int nAt, int nSize) {
    uint32_t nValue = 0;
    for (int k = nSize - 1; k >= 0; --k) {
        nValue = (nValue << 8) | static_cast<uint8_t>(bytes[nAt + k]);
    }
    return nValue;
}

// How a BMP header lays out the payload.
struct CBmpLayout {
    // The first stored row is the bottom of the picture.
    bool m_bBottomUp = false;
    // Bytes from the start of one stored row to the next, padding included.
    int64_t m_nStride = 0;
};

// Checks a BMP header against the line; the layout when it describes the line's frame.
std::optional<CBmpLayout> BmpLayout(const CWireFormat& format, const QByteArray& header,
                                    QString* pWhy) {
    // Writes through pWhy without a null check, so BmpLayout needs a real string; it is filled
    // whenever the result is empty.
    const auto Fail = [pWhy](const QString& strWhy) {
        *pWhy = QStringLiteral("BMP 头与格式行不符: %1").arg(strWhy);
        return std::nullopt;
    };
    constexpr int kFileHeader = 14;
    if (header.size() < kFileHeader + 16) {
        return Fail(QStringLiteral("只有 %1 字节, 不够一个信息头。").arg(header.size()));
    }
    const uint32_t nInfo = ReadLe(header, kFileHeader, 4);
    // Past this check the header holds at least 14 + 40 = 54 bytes, which covers the
    // fixed-position reads below. The sum is made in 64 bits so that a huge nInfo cannot wrap
    // around and pass.
    if (nInfo < 40 || kFileHeader + int64_t{nInfo} > header.size()) {
        return Fail(QStringLiteral("信息头 %1 字节, 跳过的只有 %2 字节 (skip=)。")
                        .arg(nInfo)
                        .arg(header.size()));
    }
    const uint32_t nOffset = ReadLe(header, 10, 4);
    const auto nWidth = static_cast<int32_t>(ReadLe(header, 18, 4));
    // Read as signed, because a negative height marks rows stored from the top.
    const auto nHeight = static_cast<int32_t>(ReadLe(header, 22, 4));
    const uint32_t nBits = ReadLe(header, 28, 2);
    const uint32_t nCompression = ReadLe(header, 30, 4);
    // Widened before abs: the lowest 32-bit value has no positive counterpart in 32 bits.
    const int64_t nAbsHeight = std::abs(int64_t{nHeight});
    if (nWidth != format.m_nWidth || nAbsHeight != format.m_nHeight) {
        return Fail(QStringLiteral("头中的尺寸是 %1 × %2, 格式行是 %3 × %4。")
                        .arg(nWidth)
                        .arg(nAbsHeight)
                        .arg(format.m_nWidth)
                        .arg(format.m_nHeight));
    }
    // The decoder takes the frame's first byte as the first pixel byte, so the pixels must start
    // exactly where the skipped bytes end: a 54-byte header has to give offset 54.
    if (nOffset != static_cast<uint32_t>(header.size())) {
        return Fail(QStringLiteral("像素在文件的第 %1 字节开始, 跳过的字节是 %2 个 (skip=)。")
                        .arg(nOffset)
                        .arg(header.size()));
    }
    const int nLineBits = 8 * PixelFormatBytes(format.m_pixel);
    if (static_cast<int>(nBits) != nLineBits) {
        return Fail(QStringLiteral("每像素 %1 位, %2 是 %3 位。")
                        .arg(nBits)
                        .arg(PixelFormatName(format.m_pixel))
                        .arg(nLineBits));
    }
    // What the header's pixels are, by the line's names.
    std::optional<EPixelFormat> described;
    if (nBits == 16) {
        uint32_t nRed = 0x7C00, nGreen = 0x03E0, nBlue = 0x001F;  // no bit fields: 5-5-5
        if (nCompression == 3) {
            // The masks follow a 40-byte info header, or lie inside a longer one.
            const int nAt = kFileHeader + 40;
            if (header.size() < nAt + 12) return Fail(QStringLiteral("缺少位掩码。"));
            nRed = ReadLe(header, nAt, 4);
            nGreen = ReadLe(header, nAt + 4, 4);
            nBlue = ReadLe(header, nAt + 8, 4);
        } else if (nCompression != 0) {
            return Fail(QStringLiteral("压缩方式 %1 不是未压缩的像素。").arg(nCompression));
        }
        // BMP words are stored low byte first, so only the little-endian 565 formats can match.
        if (nRed == 0xF800 && nGreen == 0x07E0 && nBlue == 0x001F) {
            described = EPixelFormat::Rgb565Le;
        } else if (nRed == 0x001F && nGreen == 0x07E0 && nBlue == 0xF800) {
            described = EPixelFormat::Bgr565Le;
        }
        // An empty described differs from any format, so 5-5-5 pixels and other unknown masks are
        // refused here, as is a 16-bit line format that is not one of these two.
        if (described != format.m_pixel) {
            return Fail(QStringLiteral("位掩码 红 %1 绿 %2 蓝 %3 (低字节先) 不是 %4。")
                            .arg(nRed, 4, 16, QLatin1Char('0'))
                            .arg(nGreen, 4, 16, QLatin1Char('0'))
                            .arg(nBlue, 4, 16, QLatin1Char('0'))
                            .arg(PixelFormatName(format.m_pixel)));
        }
    } else if (nCompression != 0 || (nBits == 24 && format.m_pixel != EPixelFormat::Bgr888) ||
               (nBits == 8 && format.m_pixel != EPixelFormat::Grey8)) {
        // Bayer lines also have 8 bits per pixel but end up here, since an 8-bit BMP is accepted
        // for Grey8 only.
        return Fail(QStringLiteral("%1 位的 BMP 像素不是 %2。")
                        .arg(nBits)
                        .arg(PixelFormatName(format.m_pixel)));
    }
    CBmpLayout layout;
    layout.m_bBottomUp = nHeight > 0;
    // Rounds a row up to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
    // 3 words, 12 bytes for 9 bytes of pixels.
    layout.m_nStride = (int64_t{nWidth} * nBits + 31) / 32 * 4;
    return layout;
}

}  // namespace

bool DecodeWireFrame(const CWireFormat& format, const QByteArray& frame, const QByteArray& header,
                     cv::Mat& image, QString* pError) {
    // Without the "BM" signature, or for JPEG, the skipped bytes have no say and the frame is
    // decoded as it is.
    if (!header.startsWith("BM") || format.m_pixel == EPixelFormat::Jpeg) {
        return DecodeWireFrame(format, frame, image, pError);
    }
    QString strWhy;
    const std::optional<CBmpLayout> layout = BmpLayout(format, header, &strWhy);
    const int64_t nRow = int64_t{format.m_nWidth} * PixelFormatBytes(format.m_pixel);
    // Testing layout first keeps the reason of a refused header from being replaced. The padding
    // of the last row is required too.
    if (layout && layout->m_nStride * format.m_nHeight > frame.size()) {
        strWhy = QStringLiteral("BMP 头的行补齐到 %1 字节, %2 行需要 %3 字节, 这一帧只有 %4 字节。")
                     .arg(layout->m_nStride)
                     .arg(format.m_nHeight)
                     .arg(layout->m_nStride * format.m_nHeight)
                     .arg(frame.size());
    }
    // An empty layout always comes with a reason, so past this point layout holds a value.
    if (!strWhy.isEmpty()) {
        if (pError != nullptr) *pError = strWhy;
        return false;
    }
    // Rows from the top, without padding, as the decoders take them.
    QByteArray rows(nRow * format.m_nHeight, Qt::Uninitialized);
    for (int y = 0; y < format.m_nHeight; ++y) {
        // With 4 rows stored bottom-up, y = 0 takes stored row 3 and y = 3 takes row 0.
        const int nFrom = layout->m_bBottomUp ? format.m_nHeight - 1 - y : y;
        // Steps by the padded stride but copies only nRow bytes. The header's width and bits per
        // pixel match the format, so nRow is never larger than the stride.
        std::memcpy(rows.data() + nRow * y, frame.constData() + layout->m_nStride * nFrom,
                    static_cast<size_t>(nRow));
    }
    return DecodeWireFrame(format, rows, image, pError);
}

bool DecodeWireFrame(const CWireFormat& format, const QByteArray& frame, cv::Mat& image,
                     QString* pError) {
    const auto Fail = [pError](const QString& strWhy) {
        if (pError != nullptr) *pError = strWhy;
        return false;
    };
    // Handled before the size check, because a JPEG carries its own dimensions and its byte count
    // does not follow from width and height.
    if (format.m_pixel == EPixelFormat::Jpeg) {
        QString strLoadError;
        CImageIo* pIo = ImageIo(&strLoadError);
        if (pIo == nullptr) return Fail(strLoadError);
        std::string strError;
        const cv::Mat decoded =
            pIo->DecodeImage(Wrap(frame, 1, static_cast<int>(frame.size()), CV_8UC1), &strError);
        // An empty strError means the module did not recognise the bytes; otherwise it holds the
        // reason the decoder gave.
        if (decoded.empty()) {
            return Fail(
                strError.empty()
                    ? QStringLiteral("这一帧 (%1 字节) 不是能解码的 JPEG。").arg(frame.size())
                    : QStringLiteral("这一帧 (%1 字节) 无法解码: %2")
                          .arg(frame.size())
                          .arg(QString::fromStdString(strError)));
        }
        // Shares the decoded pixels by reference count, so on this path image's earlier buffer is
        // not reused.
        image = decoded;
        return true;
    }
    const int nW = format.m_nWidth;
    const int nH = format.m_nHeight;
    // Must come before the Mats below, which read nH rows of nW pixels without knowing where frame
    // ends. A longer frame passes and its extra bytes are ignored.
    if (nW < 1 || nH < 1 || frame.size() < format.FrameBytes()) {
        return Fail(QStringLiteral("这一帧只有 %1 字节, %2 %3 × %4 需要 %5 字节。")
                        .arg(frame.size())
                        .arg(PixelFormatName(format.m_pixel))
                        .arg(nW)
                        .arg(nH)
                        .arg(format.FrameBytes()));
    }
    // Keeps the present buffer when size and type already match, so a stream of equal frames does
    // not allocate each time.
    image.create(nH, nW, PixelFormatIsGrey(format.m_pixel) ? CV_8UC1 : CV_8UC3);
    switch (format.m_pixel) {
        // OpenCV's BGR565 has red in bits 15-11: BGR5652BGR puts them into channel 2 (R).
        case EPixelFormat::Rgb565Be:
            cv::cvtColor(NativeWords(frame, nH, nW, true), image, cv::COLOR_BGR5652BGR);
            break;
        case EPixelFormat::Rgb565Le:
            cv::cvtColor(NativeWords(frame, nH, nW, false), image, cv::COLOR_BGR5652BGR);
            break;
        case EPixelFormat::Bgr565Be:
            DecodeFrame565(frame, static_cast<int32_t>(format.FrameBytes()), image);
            break;
        case EPixelFormat::Bgr565Le:
            // Here bits 15-11 are blue. The 5652RGB code puts them into channel 0, which is blue
            // in the B, G, R result.
            cv::cvtColor(NativeWords(frame, nH, nW, false), image, cv::COLOR_BGR5652RGB);
            break;
        case EPixelFormat::Grey8:
            // A real copy: assigning the wrapped Mat would leave image pointing into frame's
            // bytes, or into the temporary rows of the BMP path.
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
        case EPixelFormat::Rgb565Le:
        case EPixelFormat::Bgr565Be:
        case EPixelFormat::Bgr565Le: {
            // OpenCV packs red into bits 15-11 of machine-order words; BGR input swapped first
            // packs blue there instead.
            const bool bRedHigh =
                format == EPixelFormat::Rgb565Be || format == EPixelFormat::Rgb565Le;
            // Lies directly over out. Size and type are what cvtColor wants for its result, so it
            // writes in place; with a mismatch it would allocate elsewhere and out would stay
            // unfilled.
            cv::Mat words(nH, nW, CV_8UC2, pOut);
            cv::cvtColor(image, words, bRedHigh ? cv::COLOR_BGR2BGR565 : cv::COLOR_RGB2BGR565);
            if (format == EPixelFormat::Rgb565Be || format == EPixelFormat::Bgr565Be) {
                // The words were written low byte first, so 0xF800 lies as 00 F8 and becomes F8 00
                // for the big-endian formats.
                for (int64_t i = 0; i + 1 < out.size(); i += 2) std::swap(pOut[i], pOut[i + 1]);
            }
            return out;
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
                        // White (255, 255, 255) gives 16 + 0.859 * 255 = 235 and black gives 16.
                        // The chroma weights add up to zero, so greys get 128 for both U and V.
                        dY[k] = 16 + 0.257 * dR + 0.504 * dG + 0.098 * dB;
                        dU += 128 - 0.148 * dR - 0.291 * dG + 0.439 * dB;
                        dV += 128 + 0.439 * dR - 0.368 * dG - 0.071 * dB;
                    }
                    // Two bytes per pixel, so a pair fills four bytes: with nW = 4, the pair at x
                    // = 2 in row 1 starts at byte 12.
                    uint8_t* p = pOut + (int64_t{y} * nW + x) * 2;
                    // dU and dV are sums over both pixels, each with its own 128. Pure blue beside
                    // black gives (239.9 + 128) / 2, rounded to 184.
                    const uint8_t nU = Clamp(dU / 2);
                    const uint8_t nV = Clamp(dV / 2);
                    // Yuyv is written as Y0 U Y1 V, Uyvy as U Y0 V Y1.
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
                // One byte per pixel, row after row; pOut itself moves on, so it no longer marks
                // the start of out afterwards.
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
            // Copies row by row into a Mat without gaps, so padding between image's rows does not
            // get into out.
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
            // These framings put nothing around the payload; skip bytes and trailer are not added
            // either.
            return payload;
        case EFraming::Marker:
            out = format.m_marker.m_bytes;
            break;
        case EFraming::Length: {
            out = format.m_sync.m_bytes;
            // Counts the payload alone, without sync, skip bytes or trailer.
            const auto nLength = static_cast<uint64_t>(payload.size());
            for (int k = 0; k < format.m_nLengthBytes; ++k) {
                // For a length of 0x1234 in two bytes, big-endian shifts by 8 and then 0 (12 34),
                // little-endian by 0 and then 8 (34 12). Higher bytes that do not fit into
                // m_nLengthBytes are dropped.
                const int nShift =
                    8 * (format.m_bLengthBigEndian ? format.m_nLengthBytes - 1 - k : k);
                out += static_cast<char>((nLength >> nShift) & 0xFF);
            }
            break;
        }
    }
    // The skip bytes sit between framing and payload, where DecodeWireFrame's header argument
    // comes from.
    out += QByteArray(format.m_nSkip, '\0');
    out += payload;
    out += format.m_trailer.m_bytes;
    return out;
}

QByteArray InsertJpegThumbnail(const QByteArray& jpeg, const QByteArray& thumbnail) {
    // The size is given because the literal contains zero bytes; without it the array would end
    // after "Exif".
    const QByteArray exif("Exif\0\0", 6);
    // A JPEG segment's length counts its own two bytes but not the FF E1 before them. A thumbnail
    // of 1000 bytes gives 2 + 6 + 1000 = 1008, written as 03 F0; 65527 bytes is the largest that
    // fits.
    const int64_t nLength = 2 + exif.size() + thumbnail.size();
    if (!jpeg.startsWith("\xFF\xD8") || nLength > 0xFFFF) return {};
    QByteArray segment("\xFF\xE1", 2);
    segment += static_cast<char>(nLength >> 8);
    segment += static_cast<char>(nLength & 0xFF);
    segment += exif;
    segment += thumbnail;
    // The first two bytes are the FF D8 checked above; the rest of jpeg follows the segment
    // unchanged.
    return jpeg.left(2) + segment + jpeg.mid(2);
}
