// Wire formats: how fast each framer cuts a stream fed in pty-sized pieces against memcpy of the
// same pieces, how long each pixel decoder takes against OpenCV's own conversion (or imdecode),
// what a framer holds for a stream that never matches, how many frames random damage costs per
// damage event for each preset, and how fast a framer goes through a stream that is all damage.
//
// Usage: bench_wire ROUNDS OUT.json [GROUP...]  (groups: frame decode never loss resync; all)
#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench/BenchUtil.h"
#include "frames/FrameCodec.h"
#include "frames/WireFramer.h"
#include "frames/WirePixels.h"

namespace {

constexpr int64_t kPieceBytes = 4096;  // what one read() of a pty returns
// 64 MiB is 67,108,864 bytes, or 67.1 MB in the rates below, which divide by 1e6.
constexpr int64_t kStreamBytes = int64_t{64} << 20;

// Turns a format line into a CWireFormat and ends the program with status 2 when it does not
// parse, so callers use the result without a check. The lines come from the tables in this program
// and from WirePresets(), not from the command line.
CWireFormat Line(const char* pszLine) {
    QString strError;
    const std::optional<CWireFormat> format = ParseWireLine(QString::fromUtf8(pszLine), &strError);
    if (!format) {
        std::fprintf(stderr, "bench_wire: %s\n", strError.toLocal8Bit().constData());
        std::exit(2);
    }
    return *format;
}

// The encoded bytes are copied into the returned array, because the vector that imencode fills
// ends with this function.
QByteArray Jpeg(const cv::Mat& image) {
    std::vector<uchar> encoded;
    cv::imencode(".jpg", image, encoded);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
}

// A stream of about kStreamBytes: frames of format, with a text line between them for the
// framings that skip text.
QByteArray Stream(const CWireFormat& format, const QByteArray& payload) {
    // A gap format has no start by which a frame could be told from text, so extra bytes between
    // frames would be counted into the next one. Its stream is therefore frames and nothing else.
    const QByteArray text = format.m_framing == EFraming::Gap ? QByteArray() : "ACK IMG END\r\n";
    QByteArray one = WrapWireFrame(format, payload) + text;
    // A hex format replaces the wrapped frame with the payload written out as text and one line of
    // words after it. A grey 640 x 480 payload of 307,200 bytes becomes a single line of 307,200 *
    // 3 - 1 = 921,599 characters.
    if (format.m_bHex) one = payload.toHex(' ') + "\n+++ frame +++\n";
    QByteArray stream;
    // The loop stops at the first size that reaches kStreamBytes, so it overshoots by less than
    // one copy. Reserving room for that copy keeps the stream from being moved while it grows.
    stream.reserve(kStreamBytes + one.size());
    while (stream.size() < kStreamBytes) stream += one;
    return stream;
}

// Feeds the stream in 4096-byte pieces and counts the frames that come out. Each piece carries
// time 0, so the framer sees no pause and a gap format has to cut by size alone. Finish is not
// called: what is still held at the end is not counted in pFrames, though its bytes count in the
// rate.
double FrameMBps(const CWireFormat& format, const QByteArray& stream, int64_t* pFrames) {
    CWireFramer framer(format);
    std::vector<CWireEvent> events;
    // clear() keeps the capacity, so after this the vector need not grow inside the timed loop
    // unless one piece yields more than 64 events.
    events.reserve(64);
    int64_t nFrames = 0;
    const int64_t nStart = MonotonicNs();
    for (int64_t nAt = 0; nAt < stream.size(); nAt += kPieceBytes) {
        framer.Feed(stream.constData() + nAt, std::min(kPieceBytes, stream.size() - nAt), 0,
                    events);
        // The comparison adds 1 for a frame and 0 for the text lines and other events that come
        // between frames.
        for (const CWireEvent& event : events) nFrames += event.m_kind == CWireEvent::EKind::Frame;
        events.clear();
    }
    const double dSeconds = (MonotonicNs() - nStart) / 1e9;
    *pFrames = nFrames;
    return stream.size() / 1e6 / dSeconds;
}

// The floor: every piece copied once into a frame-sized buffer, as any framer must at least.
double MemcpyMBps(const QByteArray& stream) {
    // 1 MiB holds exactly 256 pieces of 4096 bytes. The 257th finds nFill + n past the end and
    // starts again at 0, so the copies walk through a buffer and do not hit the same cached page
    // over and over.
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

// Runs fnRun once untimed, then nReps times, and returns the middle time in microseconds, so a few
// slow runs do not move the result. With 15 runs that is times[7] after sorting; an even count
// takes the upper of the two middle ones. nReps must be at least 1, or there is no element to
// return.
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
    // A header over the frame's own bytes, not a copy; Mat wants a non-const pointer, but the
    // cases below only read through it. Formats of two or three bytes a pixel take just in.data
    // and wrap it again with their own type.
    cv::Mat in(nH, nW, CV_8UC1, const_cast<char*>(frame.constData()));
    switch (pixel) {
        case EPixelFormat::Rgb565Be:
        case EPixelFormat::Bgr565Be: {
            // The byte swap OpenCV needs first, then its conversion.
            thread_local std::vector<uint16_t> swapped;
            // The vector lives as long as the thread, so only the first run at a size allocates.
            // That is MedianUs's untimed run, which leaves the swap itself in the measured time
            // and the allocation out of it.
            swapped.resize(static_cast<size_t>(nW) * nH);
            const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
            // The first byte on the wire is the high one: F8 00 becomes 0xF800, whatever the byte
            // order of the host.
            for (size_t i = 0; i < swapped.size(); ++i)
                swapped[i] = static_cast<uint16_t>((p[2 * i] << 8) | p[2 * i + 1]);
            // OpenCV's BGR565 has blue in the low five bits and red in the high five. A format
            // with red on top thus converts straight to BGR: 0xF800 gives blue 0, green 0, red
            // 248. With blue on top, the conversion to RGB puts the channels in the order BGR
            // needs.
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
        // OpenCV names a Bayer pattern by the second and third pixels of its second row. RGGB has
        // rows R G R G and G B G B, so those two are B G and the code is BayerBG; the three cases
        // after it follow the same rule.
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
            // BGR is already OpenCV's order, so the floor is a plain copy.
            cv::Mat(nH, nW, CV_8UC3, in.data).copyTo(out);
            break;
        case EPixelFormat::Jpeg:
            // imdecode takes the whole file as one row of bytes. It returns a new image on each
            // run, so this floor includes an allocation that the conversions into out avoid after
            // their first run.
            out = cv::imdecode(cv::Mat(1, static_cast<int>(frame.size()), CV_8UC1, in.data),
                               cv::IMREAD_COLOR);
            break;
    }
}

// ----- damage -------------------------------------------------------------------------------

// Frames of a preset with one random damage event on about every third frame (a lost, inserted
// or flipped byte, a cut, a garbage burst holding the format's start, a pause inside a frame),
// fed in random pieces; how many frames did not come out exactly, and how many events there were.
struct CLoss {
    int64_t m_nLost = 0;
    int64_t m_nEvents = 0;
};

// The bytes by which a framer recognises the start of a frame, used to plant false starts. A
// length format without a sync pattern gets the first three bytes of a JPEG. A gap format has no
// start and gives an empty array, which makes the insertion in DamageRound do nothing and
// ResyncMBps leave its noise as it is.
QByteArray StartOf(const CWireFormat& format) {
    switch (format.m_framing) {
        case EFraming::Marker:
            return format.m_marker.m_bytes;
        case EFraming::Length:
            return format.m_sync.IsEmpty() ? QByteArray("\xFF\xD8\xFF", 3) : format.m_sync.m_bytes;
        case EFraming::Jpeg:
            return QByteArray("\xFF\xD8\xFF", 3);
        case EFraming::Gap:
            break;
    }
    return {};
}

// Works in three steps: build the whole damaged stream with a list of the times at which its parts
// arrive, feed it to a framer, then match what came out against what was sent. Everything random
// comes from nSeed, so the same seed repeats the same damage.
CLoss DamageRound(const CWireFormat& format, const std::vector<QByteArray>& jpegs, int nFrames,
                  uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    // A number from 0 to n - 1. n must be above 0, since it is the divisor.
    auto Below = [&rng](int64_t n) {
        return static_cast<int64_t>(rng() % static_cast<uint32_t>(n));
    };
    const QByteArray start = StartOf(format);
    const bool bGap = format.m_framing == EFraming::Gap;
    std::vector<QByteArray> sent;
    QByteArray stream;
    std::vector<std::pair<int64_t, int64_t>> times;  // (offset, ms) from that offset on
    int64_t nMs = 0;
    CLoss loss;
    for (int i = 0; i < nFrames; ++i) {
        QByteArray payload;
        if (format.m_pixel == EPixelFormat::Jpeg) {
            // A JPEG of its own: one of a few pictures, with a comment that tells it apart.
            const QByteArray& jpeg = jpegs[(nSeed + i) % jpegs.size()];
            const QByteArray tag = QByteArray::number(nSeed) + "/" + QByteArray::number(i);
            // A JPEG comment segment goes right after the two start bytes: FF FE, then a two-byte
            // length that counts itself, then the tag. For the tag "7/12" the length is 4 + 2,
            // written 00 06. The high byte is fixed at 0, so a tag must stay under 254 bytes; two
            // numbers and a slash do.
            payload = jpeg.left(2) + "\xFF\xFE" + static_cast<char>(0) +
                      static_cast<char>(tag.size() + 2) + tag + jpeg.mid(2);
        } else {
            // Seeds of neighbouring rounds lie 7919 apart and i stays below nFrames, 300 in this
            // program, so their frames are made from different seeds.
            payload = RandomBytes(format.FrameBytes(), nSeed * 7919 + i);
        }
        sent.push_back(payload);
        QByteArray wire = WrapWireFrame(format, payload);
        // The wire bytes become a dump of 16 bytes a line, 47 characters and a newline, between
        // two lines of words. The damage below then hits characters of the text, not the bytes
        // they stand for.
        if (format.m_bHex) {
            QByteArray text = "+++ frame +++\n";
            for (qsizetype k = 0; k < wire.size(); k += 16)
                text += wire.mid(k, 16).toHex(' ') + "\n";
            wire = text + "--- frame ---\n";
        } else if (format.m_framing == EFraming::Jpeg) {
            // The text is part of wire when the damage is placed, so an event may fall into it and
            // miss the picture.
            wire += "ACK IMG END\r\n";
        }
        int64_t nPauseAt = -1;
        // The first frame is left whole, so the framer begins on an intact one. After that one
        // frame in three is hit on average.
        if (i > 0 && Below(3) == 0) {
            ++loss.m_nEvents;
            // From 1 to size - 1: a cut leaves at least one byte, and a pause has bytes on both
            // sides of it. A frame's first byte is not the one removed or changed.
            const int64_t nAt = 1 + Below(wire.size() - 1);
            switch (Below(6)) {
                case 0:
                    wire.remove(nAt, 1);
                    break;
                case 1:
                    wire.insert(nAt, static_cast<char>(rng() & 0xFF));
                    break;
                case 2:
                    // XOR with a value from 1 to 255 cannot give the same byte back, so this event
                    // does change the frame.
                    wire.data()[nAt] = static_cast<char>(wire.at(nAt) ^ (1 + Below(255)));
                    break;
                case 3:
                    wire.truncate(nAt);
                    break;
                // The frame itself stays whole here; the damage is what comes before it. In a gap
                // format the burst has a second of quiet before it and, from the code after the
                // switch, another one behind it, so it stands alone like a frame of the wrong
                // size.
                case 4: {
                    QByteArray burst = RandomBytes(1 + Below(64), rng());
                    burst.insert(Below(burst.size()), start);
                    if (bGap) nMs += 1000;
                    times.push_back({stream.size(), nMs});
                    stream += burst;
                    break;
                }
                default:
                    nPauseAt = nAt;
                    break;
            }
        }
        // A second of quiet before each frame of a gap format, ten times the 100 ms gap that main
        // sets. The other framings get frames back to back with no time passing.
        if (bGap) nMs += 1000;
        times.push_back({stream.size(), nMs});
        // A frame that starts at offset 1000 and pauses after 200 bytes gives two entries: (1000,
        // t) and (1200, t + 500). The 500 ms must stay above the format's gap, or the framer would
        // see no pause.
        if (nPauseAt > 0) {
            stream += wire.left(nPauseAt);
            nMs += 500;
            times.push_back({stream.size(), nMs});
            wire = wire.mid(nPauseAt);
        }
        stream += wire;
    }
    CWireFramer framer(format);
    std::vector<CWireEvent> events;
    for (size_t t = 0; t < times.size(); ++t) {
        // A stretch ends where the next time begins, so no single Feed spans a pause. Inside it
        // the pieces are 1 to 4096 bytes long, which puts the cuts at arbitrary places in frames,
        // markers and length fields.
        const int64_t nEnd = t + 1 < times.size() ? times[t + 1].first : stream.size();
        for (int64_t nAt = times[t].first; nAt < nEnd;) {
            const int64_t n = std::min<int64_t>(1 + Below(kPieceBytes), nEnd - nAt);
            framer.Feed(stream.constData() + nAt, n, times[t].second, events);
            nAt += n;
        }
    }
    // The last frame gets the quiet that the earlier ones got from their successors. Idle has to
    // come before Finish, while the framer can still close a frame by time.
    framer.Idle(nMs + 1000, events);
    framer.Finish(events);
    // A sent frame counts when it came out exactly (the payloads all differ).
    QHash<QByteArray, int> got;
    for (const CWireEvent& event : events) {
        if (event.m_kind == CWireEvent::EKind::Frame) ++got[event.m_bytes];
    }
    // A match uses up one copy of the frame. Frames that came out with wrong bytes find no match,
    // so the frame they were meant to be counts as lost; extra frames are not counted at all.
    for (const QByteArray& frame : sent) {
        if (got.value(frame) > 0) {
            --got[frame];
        } else {
            ++loss.m_nLost;
        }
    }
    return loss;
}

// A stream that is all damage: random bytes with the format's start every 64 bytes or so, so
// every start found fails; MB/s through the framer.
double ResyncMBps(const CWireFormat& format) {
    QByteArray stream = RandomBytes(16 << 20, 11);
    const QByteArray start = StartOf(format);
    if (!start.isEmpty()) {
        std::mt19937 rng(5);
        // Steps are 32 to 95 bytes, 63.5 on average, and the starts in use are a few bytes long,
        // so they do not overlap. replace() overwrites in place and the stream stays at 16 MiB.
        for (qsizetype nAt = 0; nAt + start.size() < stream.size(); nAt += 32 + rng() % 64) {
            stream.replace(nAt, start.size(), start);
        }
    }
    CWireFramer framer(format);
    std::vector<CWireEvent> events;
    const int64_t nStart = MonotonicNs();
    for (int64_t nAt = 0; nAt < stream.size(); nAt += kPieceBytes) {
        framer.Feed(stream.constData() + nAt, std::min(kPieceBytes, stream.size() - nAt), 0,
                    events);
        events.clear();
    }
    // Finish is inside the measured time, so work the framer put off until the end is counted too.
    framer.Finish(events);
    const double dSeconds = (MonotonicNs() - nStart) / 1e9;
    return stream.size() / 1e6 / dSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: bench_wire ROUNDS OUT.json [frame|decode|never|loss|resync]...\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, which becomes one round.
    const int nRounds = std::max(1, std::atoi(argv[1]));
    QStringList groups;
    for (int i = 3; i < argc; ++i) groups << QString::fromLocal8Bit(argv[i]);
    // No group on the command line means all of them. A name that is not a group matches nothing,
    // and its tests are simply left out.
    auto Wanted = [&groups](const char* pszGroup) {
        return groups.isEmpty() || groups.contains(QLatin1String(pszGroup));
    };
    const cv::Mat scene = SceneImage(640, 480);
    const QByteArray jpeg = Jpeg(scene);
    const QByteArray grey = EncodeWirePixels(EPixelFormat::Grey8, scene);
    const QByteArray rgb565 = EncodeWirePixels(EPixelFormat::Rgb565Be, scene);

    struct CFraming {
        const char* m_pszName;
        CWireFormat m_format;
        QByteArray m_payload;
    };
    // The framing test counts frames and does not decode them, so a payload needs only the right
    // size or structure. That is why the little-endian marker-trailer line can carry the
    // big-endian picture: both are 640 * 480 * 2 = 614,400 bytes.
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
            if (!Wanted("frame")) break;
            const QByteArray stream = Stream(framing.m_format, framing.m_payload);
            int64_t nFrames = 0;
            const double dMBps = FrameMBps(framing.m_format, stream, &nFrames);
            samples[QStringLiteral("WireFrame/%1/MBps").arg(framing.m_pszName)].append(dMBps);
            std::printf("WireFrame/%s/MBps %.1f\n", framing.m_pszName, dMBps);
            // A framer that finds nothing may be fast for the wrong reason, so the run stops here
            // with status 1 and writes no samples.
            if (nFrames == 0) {
                std::fprintf(stderr, "bench_wire: %s found no frames\n", framing.m_pszName);
                return 1;
            }
            // Measured again on each framing's stream, so this one name collects six samples a
            // round.
            samples["WireFloor/memcpy/MBps"].append(MemcpyMBps(stream));
        }

        for (EPixelFormat pixel : AllPixelFormats()) {
            if (!Wanted("decode")) break;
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
            // image and floor are declared outside the timed lambdas, so the untimed first run
            // allocates their pixels and later runs can reuse them.
            samples["WireDecode/" + strName + "/us"].append(
                MedianUs(15, [&] { DecodeWireFrame(format, frame, image, &strError); }));
            samples["WireDecodeFloor/" + strName + "/us"].append(
                MedianUs(15, [&] { DecodeFloor(pixel, frame, 640, 480, floor); }));
            // NORM_INF is the largest difference in any channel of any pixel. It must be exactly
            // 0: a decoder that is off by one in one place ends the run, since its time would not
            // be comparable with the floor's.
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
            if (!Wanted("never")) break;
            CWireFramer framer(never.m_format);
            std::vector<CWireEvent> events;
            // The half JPEG opens a frame that the chunks after it do not close. The other two
            // formats start with nothing.
            framer.Feed(never.m_first, 0, events);
            int64_t nMaxHeld = 0;
            QByteArray chunk = noise;
            chunk.replace('\xFF', '\x00');  // nothing in it may end the JPEG
            for (int i = 0; i < 256; ++i) {
                framer.Feed(chunk, 0, events);
                // Read after each 1 MiB chunk, 256 times, keeping the highest. What is held for a
                // moment inside one Feed does not show.
                nMaxHeld = std::max(nMaxHeld, framer.HeldBytes());
                events.clear();
            }
            samples[QStringLiteral("WireNeverMatch/%1/HeldKB").arg(never.m_pszName)].append(
                nMaxHeld / 1024.0);
        }
        if (Wanted("never"))
            samples["WireNeverMatchFloor/limitKB"].append(kMaxWireFrameBytes / 1024.0);

        // Frames lost per damage event, every preset at a small size, 10,000 events each.
        std::vector<QByteArray> jpegs;
        // 32 noise pictures of 48 x 32, from which DamageRound picks in turn. The seeds are fixed,
        // so each round gets the same pictures; without the loss group none are made.
        for (int i = 0; i < 32 && Wanted("loss"); ++i) {
            cv::Mat noisy(32, 48, CV_8UC3);
            cv::RNG rng(static_cast<uint64>(i + 1));
            rng.fill(noisy, cv::RNG::UNIFORM, 0, 256);
            jpegs.push_back(Jpeg(noisy));
        }
        for (const CWirePreset& preset : WirePresets()) {
            if (!Wanted("loss")) break;
            CWireFormat format = Line(preset.m_pszLine);
            // 24 x 16 pixels at two bytes each are 768 bytes a frame, small enough for thousands
            // of damaged frames. JPEG formats take their size from the picture.
            if (format.m_pixel != EPixelFormat::Jpeg) {
                format.m_nWidth = 24;
                format.m_nHeight = 16;
            }
            // Must stay below the 500 ms pause and the 1000 ms quiet that DamageRound puts into
            // the stream.
            format.m_nGapMs = 100;
            CLoss total;
            // 300 frames give about 100 events, so some 100 seeds are needed, and the total may
            // pass 10,000 a little. Adding 1000 for each round keeps the seeds of different rounds
            // apart at that count.
            for (uint32_t nSeed = 1; total.m_nEvents < 10000; ++nSeed) {
                const CLoss loss = DamageRound(format, jpegs, 300, nSeed + 1000 * nRound);
                total.m_nLost += loss.m_nLost;
                total.m_nEvents += loss.m_nEvents;
            }
            const double dPerEvent = static_cast<double>(total.m_nLost) / total.m_nEvents;
            samples[QStringLiteral("WireLoss/%1/FramesPerEvent").arg(preset.m_pszName)].append(
                dPerEvent);
            std::printf("WireLoss/%s/FramesPerEvent %.3f (%lld lost, %lld events)\n",
                        preset.m_pszName, dPerEvent, static_cast<long long>(total.m_nLost),
                        static_cast<long long>(total.m_nEvents));
        }
        // A fixed value stored next to the results for comparison; the exit status does not depend
        // on it. The same goes for the resync target below.
        if (Wanted("loss")) samples["WireLossTarget/FramesPerEvent"].append(1.0);

        // Going through a stream that is all damage.
        for (const CFraming& framing : kFramings) {
            if (!Wanted("resync")) break;
            const double dMBps = ResyncMBps(framing.m_format);
            samples[QStringLiteral("WireResync/%1/MBps").arg(framing.m_pszName)].append(dMBps);
            std::printf("WireResync/%s/MBps %.1f\n", framing.m_pszName, dMBps);
        }
        if (Wanted("resync")) samples["WireResyncTarget/MBps"].append(50.0);
    }
    if (!WriteSamplesFile(QString::fromLocal8Bit(argv[2]), samples)) {
        std::fprintf(stderr, "bench_wire: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
