// Wire formats: how fast each framer cuts a stream fed in pty-sized pieces against memcpy of the
// same pieces, how long each pixel decoder takes against OpenCV's own conversion (or imdecode),
// and what a framer holds for a stream that never matches.
//
// Usage: bench_wire ROUNDS OUT.json
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/BenchUtil.h"
#include "frames/FrameCodec.h"
#include "frames/WireFramer.h"
#include "frames/WirePixels.h"

namespace {

constexpr int64_t kPieceBytes = 4096;  // what one read() of a pty returns
constexpr int64_t kStreamBytes = int64_t{64} << 20;

CWireFormat Line(const char* pszLine) {
    QString strError;
    const std::optional<CWireFormat> format = ParseWireLine(QString::fromUtf8(pszLine), &strError);
    if (!format) {
        std::fprintf(stderr, "bench_wire: %s\n", strError.toLocal8Bit().constData());
        std::exit(2);
    }
    return *format;
}

QByteArray Jpeg(const cv::Mat& image) {
    std::vector<uchar> encoded;
    cv::imencode(".jpg", image, encoded);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
}

// A stream of about kStreamBytes: frames of format, with a text line between them for the
// framings that skip text.
QByteArray Stream(const CWireFormat& format, const QByteArray& payload) {
    const QByteArray text = format.m_framing == EFraming::Gap ? QByteArray() : "ACK IMG END\r\n";
    QByteArray one = WrapWireFrame(format, payload) + text;
    if (format.m_bHex) one = payload.toHex(' ') + "\n+++ frame +++\n";
    QByteArray stream;
    stream.reserve(kStreamBytes + one.size());
    while (stream.size() < kStreamBytes) stream += one;
    return stream;
}

double FrameMBps(const CWireFormat& format, const QByteArray& stream, int64_t* pFrames) {
    CWireFramer framer(format);
    std::vector<CWireEvent> events;
    events.reserve(64);
    int64_t nFrames = 0;
    const int64_t nStart = MonotonicNs();
    for (int64_t nAt = 0; nAt < stream.size(); nAt += kPieceBytes) {
        framer.Feed(stream.constData() + nAt, std::min(kPieceBytes, stream.size() - nAt), 0,
                    events);
        for (const CWireEvent& event : events) nFrames += event.m_kind == CWireEvent::EKind::Frame;
        events.clear();
    }
    const double dSeconds = (MonotonicNs() - nStart) / 1e9;
    *pFrames = nFrames;
    return stream.size() / 1e6 / dSeconds;
}

// The floor: every piece copied once into a frame-sized buffer, as any framer must at least.
double MemcpyMBps(const QByteArray& stream) {
    QByteArray frame(1 << 20, '\0');
    int64_t nFill = 0;
    const int64_t nStart = MonotonicNs();
    for (int64_t nAt = 0; nAt < stream.size(); nAt += kPieceBytes) {
        const int64_t n = std::min(kPieceBytes, stream.size() - nAt);
        if (nFill + n > frame.size()) nFill = 0;
        std::memcpy(frame.data() + nFill, stream.constData() + nAt, static_cast<size_t>(n));
        nFill += n;
    }
    const double dSeconds = (MonotonicNs() - nStart) / 1e9;
    if (frame[0] == 'x') std::fputs("", stderr);  // keeps the copies
    return stream.size() / 1e6 / dSeconds;
}

template <typename F>
double MedianUs(int nReps, F fnRun) {
    std::vector<double> times;
    fnRun();  // warm: buffers allocated, code paged in
    for (int i = 0; i < nReps; ++i) {
        const int64_t nStart = MonotonicNs();
        fnRun();
        times.push_back((MonotonicNs() - nStart) / 1e3);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// OpenCV's own conversion of the same bytes, with no framing layer around it.
void DecodeFloor(EPixelFormat pixel, const QByteArray& frame, int nW, int nH, cv::Mat& out) {
    cv::Mat in(nH, nW, CV_8UC1, const_cast<char*>(frame.constData()));
    switch (pixel) {
        case EPixelFormat::Rgb565Be:
        case EPixelFormat::Bgr565Be: {
            // The byte swap OpenCV needs first, then its conversion.
            thread_local std::vector<uint16_t> swapped;
            swapped.resize(static_cast<size_t>(nW) * nH);
            const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
            for (size_t i = 0; i < swapped.size(); ++i)
                swapped[i] = static_cast<uint16_t>((p[2 * i] << 8) | p[2 * i + 1]);
            cv::cvtColor(
                cv::Mat(nH, nW, CV_8UC2, swapped.data()), out,
                pixel == EPixelFormat::Rgb565Be ? cv::COLOR_BGR5652BGR : cv::COLOR_BGR5652RGB);
            break;
        }
        case EPixelFormat::Rgb565Le:
        case EPixelFormat::Bgr565Le:
            cv::cvtColor(
                cv::Mat(nH, nW, CV_8UC2, in.data), out,
                pixel == EPixelFormat::Rgb565Le ? cv::COLOR_BGR5652BGR : cv::COLOR_BGR5652RGB);
            break;
        case EPixelFormat::Grey8:
            in.copyTo(out);
            break;
        case EPixelFormat::Yuyv:
            cv::cvtColor(cv::Mat(nH, nW, CV_8UC2, in.data), out, cv::COLOR_YUV2BGR_YUYV);
            break;
        case EPixelFormat::Uyvy:
            cv::cvtColor(cv::Mat(nH, nW, CV_8UC2, in.data), out, cv::COLOR_YUV2BGR_UYVY);
            break;
        case EPixelFormat::BayerRggb:
            cv::cvtColor(in, out, cv::COLOR_BayerBG2BGR);
            break;
        case EPixelFormat::BayerBggr:
            cv::cvtColor(in, out, cv::COLOR_BayerRG2BGR);
            break;
        case EPixelFormat::BayerGrbg:
            cv::cvtColor(in, out, cv::COLOR_BayerGB2BGR);
            break;
        case EPixelFormat::BayerGbrg:
            cv::cvtColor(in, out, cv::COLOR_BayerGR2BGR);
            break;
        case EPixelFormat::Rgb888:
            cv::cvtColor(cv::Mat(nH, nW, CV_8UC3, in.data), out, cv::COLOR_RGB2BGR);
            break;
        case EPixelFormat::Bgr888:
            cv::Mat(nH, nW, CV_8UC3, in.data).copyTo(out);
            break;
        case EPixelFormat::Jpeg:
            out = cv::imdecode(cv::Mat(1, static_cast<int>(frame.size()), CV_8UC1, in.data),
                               cv::IMREAD_COLOR);
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_wire ROUNDS OUT.json\n");
        return 2;
    }
    const int nRounds = std::max(1, std::atoi(argv[1]));
    const cv::Mat scene = SceneImage(640, 480);
    const QByteArray jpeg = Jpeg(scene);
    const QByteArray grey = EncodeWirePixels(EPixelFormat::Grey8, scene);
    const QByteArray rgb565 = EncodeWirePixels(EPixelFormat::Rgb565Be, scene);

    struct CFraming {
        const char* m_pszName;
        CWireFormat m_format;
        QByteArray m_payload;
    };
    const CFraming kFramings[] = {
        {"gap", Line("rgb565be 640x480"), rgb565},
        {"marker", Line("grey8 640x480 marker=\"*RDY*\""), grey},
        {"marker-trailer", Line("rgb565le 640x480 marker=FFAA skip=66 trailer=BBCC"), rgb565},
        {"jpeg", Line("jpeg"), jpeg},
        {"length", Line("jpeg sync=FFAA01 length=le32 skip=1 trailer=FFBB"), jpeg},
        {"hex", Line("grey8 640x480 hex"), grey},
    };

    CSamples samples;
    for (int nRound = 0; nRound < nRounds; ++nRound) {
        for (const CFraming& framing : kFramings) {
            const QByteArray stream = Stream(framing.m_format, framing.m_payload);
            int64_t nFrames = 0;
            samples[QStringLiteral("WireFrame/%1/MBps").arg(framing.m_pszName)].append(
                FrameMBps(framing.m_format, stream, &nFrames));
            if (nFrames == 0) {
                std::fprintf(stderr, "bench_wire: %s found no frames\n", framing.m_pszName);
                return 1;
            }
            samples["WireFloor/memcpy/MBps"].append(MemcpyMBps(stream));
        }

        for (EPixelFormat pixel : AllPixelFormats()) {
            CWireFormat format;
            format.m_pixel = pixel;
            format.m_nWidth = 640;
            format.m_nHeight = 480;
            const QByteArray frame =
                pixel == EPixelFormat::Jpeg ? jpeg : EncodeWirePixels(pixel, scene);
            cv::Mat image;
            cv::Mat floor;
            QString strError;
            const QString strName = PixelFormatName(pixel);
            samples["WireDecode/" + strName + "/us"].append(
                MedianUs(15, [&] { DecodeWireFrame(format, frame, image, &strError); }));
            samples["WireDecodeFloor/" + strName + "/us"].append(
                MedianUs(15, [&] { DecodeFloor(pixel, frame, 640, 480, floor); }));
            if (!strError.isEmpty() || cv::norm(image, floor, cv::NORM_INF) != 0) {
                std::fprintf(stderr, "bench_wire: %s decodes differently from its floor\n",
                             strName.toLocal8Bit().constData());
                return 1;
            }
        }

        // Streams that never match, 256 MiB each: what the framer holds at most.
        QByteArray noise = RandomBytes(1 << 20, 7);
        noise.replace('*', 'x');                          // no marker start, ever
        QByteArray endless = jpeg.left(jpeg.size() / 2);  // a scan that never meets FF D9
        const struct {
            const char* m_pszName;
            CWireFormat m_format;
            QByteArray m_first;
        } kNever[] = {
            {"marker", Line("grey8 640x480 marker=\"*RDY*\""), {}},
            {"jpeg", Line("jpeg"), endless},
            {"length", Line("jpeg sync=AA55 length=le32"), {}},
        };
        for (const auto& never : kNever) {
            CWireFramer framer(never.m_format);
            std::vector<CWireEvent> events;
            framer.Feed(never.m_first, 0, events);
            int64_t nMaxHeld = 0;
            QByteArray chunk = noise;
            chunk.replace('\xFF', '\x00');  // nothing in it may end the JPEG
            for (int i = 0; i < 256; ++i) {
                framer.Feed(chunk, 0, events);
                nMaxHeld = std::max(nMaxHeld, framer.HeldBytes());
                events.clear();
            }
            samples[QStringLiteral("WireNeverMatch/%1/HeldKB").arg(never.m_pszName)].append(
                nMaxHeld / 1024.0);
        }
        samples["WireNeverMatchFloor/limitKB"].append(kMaxWireFrameBytes / 1024.0);
    }
    if (!WriteSamplesFile(QString::fromLocal8Bit(argv[2]), samples)) {
        std::fprintf(stderr, "bench_wire: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
