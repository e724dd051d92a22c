// Test patterns, pacing, framing and the UART's view of the device simulator; no I/O here. Its
// options are read in DevSimOptions.cpp.
#include "tools/devsim/DevSimCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "frames/WirePixels.h"

namespace {

// Colour bar order of the usual test charts, B, G, R.
const cv::Vec3b kBarColours[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                 {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
constexpr int kBarCount = static_cast<int>(std::size(kBarColours));

// Fills rows from nTop up to, but not including, nBottom with eight vertical bars. x * 8 / cols
// stays below 8 at the last column, so the index needs no clamp: at 160 columns a bar is 20 wide
// and x = 20 gives index 1.
void DrawBars(cv::Mat& image, int nTop, int nBottom) {
    for (int y = nTop; y < nBottom; ++y) {
        auto* pRow = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image.cols; ++x) {
            pRow[x] = kBarColours[int64_t{x} * kBarCount / image.cols];
        }
    }
}

void DrawGradients(cv::Mat& image) {
    // Blue, green, red and grey ramps, each rising from 0 at the left to 255 at the right.
    const cv::Vec3b kRamps[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    const int nRamps = static_cast<int>(std::size(kRamps));
    for (int y = 0; y < image.rows; ++y) {
        // The same scaling splits the rows into four bands: with 120 rows, row 30 is the first of
        // the green ramp.
        const cv::Vec3b& ramp = kRamps[int64_t{y} * nRamps / image.rows];
        auto* pRow = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image.cols; ++x) {
            // Dividing by cols - 1 makes the last column exactly 255 (at 160 columns x = 80 gives
            // 128). A one-column image would divide by zero there, so it gets 255 outright.
            const auto nValue =
                static_cast<uint8_t>(image.cols == 1 ? 255 : int64_t{x} * 255 / (image.cols - 1));
            pRow[x] = ramp * nValue;
        }
    }
}

// The bars take the bottom eighth, at least one row, and the number is centred in the rest: 120
// rows give 15 for the bars and 105 for the text.
void DrawCounter(cv::Mat& image, int nFrame) {
    image.setTo(cv::Scalar::all(0));
    const int nStrip = std::max(1, image.rows / 8);
    const int nTextHeight = image.rows - nStrip;
    DrawBars(image, nTextHeight, image.rows);
    // A one-row image is all bars and leaves no height to fit text into.
    if (nTextHeight < 1) return;

    const std::string strText = std::to_string(nFrame);
    const int nFont = cv::FONT_HERSHEY_SIMPLEX;
    int nBaseline = 0;
    // The size at scale 1 tells how far the text can grow: to 85% of the width or 70% of the text
    // area's height, whichever is reached first.
    const cv::Size unit = cv::getTextSize(strText, nFont, 1.0, 1, &nBaseline);
    const double dScale = std::min(0.85 * image.cols / unit.width, 0.7 * nTextHeight / unit.height);
    const int nThickness = std::max(1, static_cast<int>(std::lround(dScale * 2.5)));
    // Measured again at the final scale and thickness, since centring needs the real extent.
    const cv::Size size = cv::getTextSize(strText, nFont, dScale, nThickness, &nBaseline);
    // putText takes the bottom-left corner of the text, so y is the middle plus half the text's
    // height.
    const cv::Point origin((image.cols - size.width) / 2, (nTextHeight + size.height) / 2);
    cv::putText(image, strText, origin, nFont, dScale, cv::Scalar::all(255), nThickness,
                cv::LINE_AA);
}

QByteArray EncodedJpeg(const cv::Mat& image) {
    std::vector<uchar> encoded;
    cv::imencode(".jpg", image, encoded);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
}

}  // namespace

// ParseDevSimArgs compares --pattern with these names, so changing one changes what the command
// line takes.
QString PatternName(EPattern pattern) {
    switch (pattern) {
        case EPattern::Bars:
            return QStringLiteral("bars");
        case EPattern::Gradient:
            return QStringLiteral("gradient");
        case EPattern::Counter:
            return QStringLiteral("counter");
    }
    return {};
}

cv::Mat MakePattern(EPattern pattern, int nWidth, int nHeight, int nFrame) {
    if (nWidth < 1 || nHeight < 1) return {};
    cv::Mat image(nHeight, nWidth, CV_8UC3, cv::Scalar::all(0));
    switch (pattern) {
        case EPattern::Bars:
            DrawBars(image, 0, nHeight);
            break;
        case EPattern::Gradient:
            DrawGradients(image);
            break;
        case EPattern::Counter:
            DrawCounter(image, nFrame);
            break;
    }
    return image;
}

cv::Mat FitToFrame(const cv::Mat& image, int nWidth, int nHeight, EFit fit) {
    if (image.empty() || nWidth < 1 || nHeight < 1) return {};
    const auto Scaled = [&image](int nW, int nH) {
        // Area averaging shrinks without moire; it only blurs when enlarging.
        const bool bShrink = nW <= image.cols && nH <= image.rows;
        cv::Mat out;
        cv::resize(image, out, cv::Size(nW, nH), 0, 0, bShrink ? cv::INTER_AREA : cv::INTER_LINEAR);
        return out;
    };
    if (fit == EFit::Resize) return Scaled(nWidth, nHeight);

    // Crop takes the larger of the two ratios, so both sides cover the frame: 400 x 300 into 160 x
    // 160 scales by 0.533 to 213 x 160, and the cut starts at x = 26.
    const double dScale = std::max(static_cast<double>(nWidth) / image.cols,
                                   static_cast<double>(nHeight) / image.rows);
    // Rounding could leave a side one pixel short; the max keeps the rectangle below inside the
    // scaled image.
    const int nScaledW = std::max(nWidth, static_cast<int>(std::lround(image.cols * dScale)));
    const int nScaledH = std::max(nHeight, static_cast<int>(std::lround(image.rows * dScale)));
    const cv::Mat scaled = Scaled(nScaledW, nScaledH);
    const cv::Rect centre((nScaledW - nWidth) / 2, (nScaledH - nHeight) / 2, nWidth, nHeight);
    // The rectangle alone would be a view with the wider image's row stride; the clone has its own
    // continuous rows.
    return scaled(centre).clone();
}

// Milliseconds times 10 bits per byte give the 10000: 115200 baud for 1000 ms is 11520 bytes. The
// result rounds down, so count from a fixed start; adding up 1 ms steps would give 11 each instead
// of 11.52.
int64_t PacedByteBudget(int nBaud, int64_t nElapsedMs) {
    if (nBaud <= 0 || nElapsedMs <= 0) return 0;
    return int64_t{nBaud} * nElapsedMs / 10000;
}

// 38400 bytes at 115200 baud take 3.33 s. A rate of 0 or less gives 0 instead of a division by
// zero.
double LineSeconds(int64_t nBytes, int nBaud) {
    return nBaud > 0 ? static_cast<double>(nBytes) * 10 / nBaud : 0;
}

QString SendProgressText(int nFrame, int64_t nDone, int64_t nTotal) {
    return QStringLiteral("第 %1 帧: %2/%3 字节").arg(nFrame).arg(nDone).arg(nTotal);
}

QString ReceiveProgressText(int nFrame, int64_t nDone, int64_t nTotal) {
    return QStringLiteral("正在接收第 %1 帧: %2/%3 字节").arg(nFrame).arg(nDone).arg(nTotal);
}

// Four digits are a minimum width: frame 10000 gives recv-10000.
QString ReceiveFileName(int nFrame, const char* pszExtension) {
    return QStringLiteral("recv-%1%2")
        .arg(nFrame, 4, 10, QLatin1Char('0'))
        .arg(QLatin1String(pszExtension));
}

// Builds the frame from the inside out: picture, pixel bytes, wire framing, hex text, then the
// text lines. Each step wraps the result of the one before, so their order decides what the PC
// sees.
CDevSimFrame MakeWireFrame(const CDevSimOptions& options, const cv::Mat& image, int nFrame) {
    const CWireFormat wire = options.m_wire.value_or(CWireFormat{});
    const cv::Mat picture =
        image.empty() ? MakePattern(options.m_pattern, options.m_nWidth, options.m_nHeight, nFrame)
                      : image;
    CDevSimFrame frame;
    QByteArray sent;
    if (wire.m_pixel == EPixelFormat::Jpeg) {
        QByteArray jpeg = EncodedJpeg(picture);
        if (options.m_bThumbnail) {
            cv::Mat thumbnail;
            cv::resize(picture, thumbnail,
                       cv::Size(std::max(1, picture.cols / 8), std::max(1, picture.rows / 8)), 0, 0,
                       cv::INTER_AREA);
            jpeg = InsertJpegThumbnail(jpeg, EncodedJpeg(thumbnail));
        }
        if (options.m_nGarbleEvery > 0 && nFrame % options.m_nGarbleEvery == 0) {
            // Its structure stays whole (the PC frames it), but the frame header says 0 x 0.
            const qsizetype nSof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
            // After the two marker bytes come a two-byte length and one precision byte, so height
            // and width are the four bytes from offset 5. The check keeps all nine bytes inside
            // the array.
            if (nSof >= 0 && nSof + 9 <= jpeg.size()) {
                std::memset(jpeg.data() + nSof + 5, 0, 4);
            }
        }
        sent = WrapWireFrame(wire, jpeg);
        if (options.m_nCorruptEvery > 0 && nFrame % options.m_nCorruptEvery == 0) {
            // Cut inside the scan, as a lost stretch of a FIFO read does: no FF D9 (and no
            // trailer) follows, while a length in front still promises the whole frame.
            const qsizetype nHeader = sent.size() - jpeg.size() - wire.m_trailer.Size();
            // Keeps everything in front of the JPEG and three quarters of the JPEG itself: 6000 of
            // 8000 bytes. m_payload stays empty, which marks the frame as broken on purpose.
            sent = sent.left(nHeader + jpeg.size() * 3 / 4);
        } else {
            frame.m_payload = jpeg;
        }
    } else {
        frame.m_payload = EncodeWirePixels(wire.m_pixel, picture);
        sent = WrapWireFrame(wire, frame.m_payload);
    }
    // The dump is made after wrapping, so the framing bytes are printed as hex too.
    if (wire.m_bHex) sent = HexDumpText(sent, PixelFormatBytes(wire.m_pixel) == 2);
    if (options.m_bTextBetween) {
        sent = QStringLiteral("ACK CMD frame %1\r\n").arg(nFrame).toLatin1() + sent +
               QByteArray("ACK IMG END\r\n");
    }
    frame.m_line = sent;
    return frame;
}

QByteArray HexDumpText(const QByteArray& bytes, bool bWords) {
    QByteArray text("+++ frame +++\n");
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (bWords) {
        // Each pair is printed high byte first, 0x12 0x34 as 0x1234, with a line break after every
        // 16th word (i = 30, 62 and so on).
        for (int i = 0; i + 1 < bytes.size(); i += 2) {
            // Four digits always: "0x1F" would be one byte, not a word.
            text += QByteArray::number((p[i] << 8) | p[i + 1], 16)
                        .toUpper()
                        .rightJustified(4, '0')
                        .prepend("0x");
            text += (i / 2) % 16 == 15 ? ",\n" : ", ";
        }
        // Ends a last line of fewer than 16 words; a full one already has its line break.
        if (!text.endsWith('\n')) text += '\n';
    } else {
        for (int i = 0; i < bytes.size(); i += 16) {
            text += QByteArray::number(i, 16).rightJustified(8, '0') + ':';
            for (int k = i; k < std::min<int>(i + 16, bytes.size()); ++k) {
                text += ' ' + QByteArray::number(p[k], 16).rightJustified(2, '0');
            }
            text += '\n';
        }
    }
    text += "--- frame ---\n";
    return text;
}

// Example at half the device's rate: a lone 0x00 sent at 115200 and read at 57600 has its PC bits
// sampled at device bits 1, 3, 5 and so on. Data bits 0 to 2 read 0, the rest fall on the stop bit
// or idle line and read 1, giving 0xF8.
QByteArray UartRead(const QByteArray& bytes, int nDeviceBaud, int nPcBaud) {
    if (nDeviceBaud <= 0 || nPcBaud <= 0 || nDeviceBaud == nPcBaud) return bytes;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const int64_t nBits = int64_t{bytes.size()} * 10;
    // The device's line, one level per device bit: start (0), 8 data bits from the lowest,
    // stop (1); idle (1) after the end.
    const auto Level = [&](int64_t j) {
        if (j < 0 || j >= nBits) return 1;
        const int64_t nPos = j % 10;
        if (nPos == 0) return 0;
        if (nPos == 9) return 1;
        return (p[j / 10] >> (nPos - 1)) & 1;
    };
    const double dRatio = static_cast<double>(nDeviceBaud) / nPcBaud;  // PC bit in device bits
    QByteArray out;
    double dFrom = 0;
    while (true) {
        // The next falling edge starts a character.
        int64_t j = static_cast<int64_t>(std::ceil(dFrom));
        while (j < nBits && !(Level(j - 1) == 1 && Level(j) == 0)) ++j;
        if (j >= nBits) break;
        const auto Sample = [&](int k) {
            return Level(j + static_cast<int64_t>(std::floor((k + 0.5) * dRatio)));
        };
        // A lone 0xFF read at half the rate ends here: its start bit is over by the middle of the
        // PC's bit, so no byte comes out.
        if (Sample(0) != 0) {  // a glitch, not a start bit
            dFrom = static_cast<double>(j) + 1;
            continue;
        }
        int nByte = 0;
        for (int k = 1; k <= 8; ++k) nByte |= Sample(k) << (k - 1);
        // A missing stop bit is a framing error, which a raw-mode tty reads as a zero byte.
        out += static_cast<char>(Sample(9) == 1 ? nByte : 0);
        // Looks for the next edge from the middle of the stop bit, so a start bit that comes
        // slightly early is still found. Both this and the glitch path move past j, so the loop
        // ends.
        dFrom = static_cast<double>(j) + 9.5 * dRatio;
    }
    return out;
}
