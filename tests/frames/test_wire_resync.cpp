// Tests for how the framers find their place again: damaged streams as boards send them, and, for
// every preset, random damage that may cost only the frames it touches, in the framer and in
// pixlane-cli decode.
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

CWireFormat Format(const char* pszLine) {
    QString strError;
    const std::optional<CWireFormat> format = ParseWireLine(QString::fromUtf8(pszLine), &strError);
    EXPECT_TRUE(format.has_value()) << strError.toStdString();
    return format.value_or(CWireFormat{});
}

QByteArray Encode(const cv::Mat& image) {
    std::vector<uchar> encoded;
    cv::imencode(".jpg", image, encoded);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
}

// A JPEG of a noisy picture, different for each seed; with a thumbnail in its EXIF segment when
// nThumb is not 0 (its width; 4:3).
QByteArray MakeJpeg(int nSeed, int nWidth, int nHeight, int nThumb = 0) {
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

QByteArray RandomBytes(int nSize, uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    QByteArray out(nSize, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}

QByteArray LengthBytes(int64_t n, int nBytes, bool bBigEndian) {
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

CRun Collect(CWireFramer& framer, const std::vector<CWireEvent>& events) {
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
CRun RunPieces(const CWireFormat& format, const QByteArray& stream, int64_t nPiece) {
    CWireFramer framer(format);
    std::vector<CWireEvent> events;
    for (int64_t nAt = 0; nAt < stream.size(); nAt += nPiece) {
        framer.Feed(stream.constData() + nAt, std::min<int64_t>(nPiece, stream.size() - nAt), 0,
                    events);
    }
    framer.Finish(events);
    return Collect(framer, events);
}

// ----- the damaged streams boards send ------------------------------------------------------

struct CStreamCase {
    const char* m_pszName;
    CWireFormat m_format;
    QByteArray m_stream;
    std::vector<QByteArray> m_frames;  // exactly these, in this order
    int m_nMinBad;                     // at least this many frames dropped
    int64_t m_nSkipped = -1;           // bytes skipped, when it matters
};

std::vector<CStreamCase> StreamCases() {
    std::vector<CStreamCase> cases;
    {
        // A JPEG cut right after its DHT marker: the next JPEG's FF D8 is no segment length.
        const QByteArray cut = MakeJpeg(1, 64, 48);
        const qsizetype nDht = cut.indexOf(QByteArray("\xFF\xC4", 2));
        std::vector<QByteArray> whole;
        QByteArray stream = cut.left(nDht + 2);
        for (int i = 0; i < 19; ++i) {
            whole.push_back(MakeJpeg(10 + i, 64, 48));
            stream += whole.back();
        }
        cases.push_back({"JPEG cut after FF C4, then 19 JPEGs", Format("jpeg"), stream, whole, 1});
    }
    {
        // Joined 8 bytes into a JPEG, inside its EXIF segment: the thumbnail is no frame.
        const QByteArray first = MakeJpeg(2, 160, 120, 20);
        std::vector<QByteArray> whole;
        QByteArray stream = first.mid(8);
        for (int i = 0; i < 3; ++i) {
            whole.push_back(MakeJpeg(20 + i, 160, 120, 20));
            stream += whole.back();
        }
        cases.push_back(
            {"joined inside the EXIF thumbnail, then 3 JPEGs", Format("jpeg"), stream, whole, 0});
    }
    {
        // arducam-bmp whose pixels hold the marker, joined 100 bytes in.
        const CWireFormat format = Format("rgb565le 320x240 marker=FFAA skip=66 trailer=BBCC");
        std::vector<QByteArray> whole;
        QByteArray stream;
        for (int i = 0; i < 21; ++i) {
            QByteArray pixels = RandomBytes(320 * 240 * 2, 30 + i);
            pixels[1000 + 2 * i] = '\xFF';
            pixels[1001 + 2 * i] = '\xAA';
            const QByteArray header = QByteArray("BM") + RandomBytes(64, 60 + i);
            stream += QByteArray("\xFF\xAA", 2) + header + pixels + "\xBB\xCC";
            if (i > 0) whole.push_back(pixels);
        }
        cases.push_back({"arducam-bmp, the marker inside the pixels, joined 100 bytes in", format,
                         stream.mid(100), whole, 0});
    }
    {
        // A length 16 too long: A goes, B and C stay.
        const QByteArray a = MakeJpeg(3, 64, 48);
        const QByteArray b = MakeJpeg(4, 64, 48);
        const QByteArray c = MakeJpeg(5, 64, 48);
        const QByteArray sync("\xAA\x55", 2);
        const QByteArray stream = sync + LengthBytes(a.size() + 16, 4, false) + a + sync +
                                  LengthBytes(b.size(), 4, false) + b + sync +
                                  LengthBytes(c.size(), 4, false) + c;
        cases.push_back(
            {"a length 16 too long", Format("jpeg sync=AA55 length=le32"), stream, {b, c}, 1});
    }
    {
        // Length without sync, a byte lost inside A: B to E stay.
        std::vector<QByteArray> jpegs;
        for (int i = 0; i < 5; ++i) jpegs.push_back(MakeJpeg(40 + i, 64, 48));
        QByteArray stream;
        for (int i = 0; i < 5; ++i) {
            QByteArray jpeg = jpegs[i];
            if (i == 0) jpeg.remove(jpeg.size() / 2, 1);
            stream += LengthBytes(jpegs[i].size(), 4, false) + jpeg;
        }
        cases.push_back({"length only, a byte lost inside the first",
                         Format("jpeg length=le32"),
                         stream,
                         {jpegs[1], jpegs[2], jpegs[3], jpegs[4]},
                         1});
    }
    {
        // Random bytes between frames are skipped, not text.
        const QByteArray a = MakeJpeg(6, 64, 48);
        const QByteArray b = MakeJpeg(7, 64, 48);
        QByteArray noise = RandomBytes(3000, 7);
        noise.replace('\xFF', '\x00');  // no JPEG start among them
        CStreamCase c{
            "3,000 random bytes between frames", Format("jpeg"), a + noise + b, {a, b}, 0};
        c.m_nSkipped = 3000;
        cases.push_back(c);
    }
    {
        // FF D8 FF and an ESP32 log line between two JPEGs: 'E' and " (" are no marker and
        // length.
        const QByteArray a = MakeJpeg(8, 160, 120, 20);
        const QByteArray b = MakeJpeg(9, 160, 120, 20);
        const QByteArray c = MakeJpeg(10, 160, 120, 20);
        const QByteArray stream =
            a + QByteArray("\xFF\xD8\xFF", 3) + "E (3121) cam_hal: FB-OVF\r\n" + b + c;
        cases.push_back(
            {"FF D8 FF and a log line between JPEGs", Format("jpeg"), stream, {a, b, c}, 1});
    }
    for (const char* pszLine : {"jpeg sync=AA55 length=le32", "jpeg length=le32",
                                "jpeg sync=FFD8EA01 length=be24 skip=3"}) {
        // One length 100 too short: that JPEG has no EOI at its end and is dropped.
        const CWireFormat format = Format(pszLine);
        std::vector<QByteArray> jpegs;
        for (int i = 0; i < 4; ++i) jpegs.push_back(MakeJpeg(50 + i, 64, 48, i == 1 ? 16 : 0));
        QByteArray stream;
        for (int i = 0; i < 4; ++i) {
            QByteArray wire = WrapWireFrame(format, jpegs[i]);
            if (i == 1) {
                const qsizetype nAt = format.m_sync.Size();
                wire.replace(nAt, format.m_nLengthBytes,
                             LengthBytes(jpegs[i].size() - 100, format.m_nLengthBytes,
                                         format.m_bLengthBigEndian));
            }
            stream += wire;
        }
        cases.push_back(
            {"one length 100 too short", format, stream, {jpegs[0], jpegs[2], jpegs[3]}, 1});
    }
    for (const char* pszLine : {"grey8 16x4 marker=FFAA trailer=BBFF",
                                "yuyv 4x2 sync=\"SPPS\" length=be32 trailer=\"ENDS\""}) {
        // A's trailer lost its last byte, which B's start made up for: B is still found.
        const CWireFormat format = Format(pszLine);
        std::vector<QByteArray> frames;
        QByteArray stream;
        for (int i = 0; i < 3; ++i) {
            frames.push_back(RandomBytes(static_cast<int>(format.FrameBytes()), 70 + i));
            stream += WrapWireFrame(format, frames.back());
            if (i == 0) stream.chop(1);
        }
        cases.push_back({"a trailer short of its last byte", format, stream, frames, 0});
    }
    {
        // A marker made of a cut one and the next one's first byte, then the stream ends before
        // a whole marker could follow: the bytes after it already say it was none.
        cases.push_back({"a false marker at the end of the stream",
                         Format("grey8 1x2 marker=\"*RDY*\""),
                         QByteArray("*RDY*67"
                                    "8*RDY"
                                    "*RDY*\xC7\xB6"),
                         {QByteArray("67"), QByteArray("\xC7\xB6")},
                         0});
    }
    {
        // Garbage that starts like a frame right after one, its trailer matched by chance in the
        // next frame's pixels: it goes out, and the frame it ran into is still found.
        const CWireFormat format = Format("rgb565le 2x2 marker=FFAA skip=3 trailer=BB");
        const QByteArray a = RandomBytes(8, 90);
        QByteArray b = RandomBytes(8, 91);
        b[3] = '\xBB';
        const QByteArray c = RandomBytes(8, 92);
        const QByteArray wireB = WrapWireFrame(format, b);
        const QByteArray stream = WrapWireFrame(format, a) +
                                  QByteArray(
                                      "\xFF\xAA"
                                      "xyz") +
                                  wireB + WrapWireFrame(format, c);
        cases.push_back({"a false start whose trailer matched by chance",
                         format,
                         stream,
                         {a, wireB.left(8), b, c},
                         0});
    }
    {
        // The same after a join, where the false start is found by hunting.
        const QByteArray stream = QByteArray::fromHex(
            "68684ffb1f3038e6cba9bb"          // the end of a frame joined into
            "ffaa004343"                      // garbage that starts like a frame
            "ffaa6868687cf849bb2a5921c4bb"    // a frame whose pixels hold the trailer
            "ffaa6868681c276f4e85991931bb");  // the next frame
        cases.push_back(
            {"a hunted false start whose trailer matched by chance",
             Format("rgb565le 2x2 marker=FFAA skip=3 trailer=BB"),
             stream,
             {QByteArray::fromHex("ffaa6868687cf849"), QByteArray::fromHex("7cf849bb2a5921c4"),
              QByteArray::fromHex("1c276f4e85991931")},
             0});
    }
    {
        // 20,000 bytes of damage full of markers between two frames: every marker fails its
        // trailer, none takes a frame, and the damage is skipped.
        const CWireFormat format = Format("rgb565le 32x24 marker=FFAA skip=6 trailer=BBCC");
        const QByteArray a = RandomBytes(32 * 24 * 2, 80);
        const QByteArray b = RandomBytes(32 * 24 * 2, 81);
        QByteArray damage = RandomBytes(20000, 82);
        damage.replace("\xBB\xCC", "\xBB\x00");
        for (int nAt = 0; nAt + 2 <= damage.size(); nAt += 61) damage.replace(nAt, 2, "\xFF\xAA");
        CStreamCase c{"damage full of markers between two frames",
                      format,
                      WrapWireFrame(format, a) + damage + WrapWireFrame(format, b),
                      {a, b},
                      0};
        c.m_nSkipped = damage.size();
        cases.push_back(c);
    }
    {
        // unitv: a header whose length is FF FF FF.
        const CWireFormat format = Format("jpeg sync=FFD8EA01 length=be24 skip=3");
        const QByteArray a = MakeJpeg(11, 64, 48);
        const QByteArray b = MakeJpeg(12, 64, 48);
        const QByteArray stream = QByteArray("\xFF\xD8\xEA\x01\xFF\xFF\xFF\x00\x00\x00", 10) +
                                  WrapWireFrame(format, a) + WrapWireFrame(format, b);
        cases.push_back({"unitv, length FF FF FF", format, stream, {a, b}, 1});
    }
    return cases;
}

TEST(WireResyncTest, DamagedStreamsLoseOnlyTheDamagedFrames) {
    for (const CStreamCase& c : StreamCases()) {
        for (const int64_t nPiece : {int64_t{1} << 30, int64_t{1}, int64_t{4096}, int64_t{7}}) {
            const CRun run = RunPieces(c.m_format, c.m_stream, nPiece);
            const std::string strWhere =
                std::string(c.m_pszName) + ", pieces of " + std::to_string(nPiece);
            ASSERT_EQ(run.m_frames.size(), c.m_frames.size()) << strWhere;
            for (size_t i = 0; i < c.m_frames.size(); ++i) {
                EXPECT_TRUE(run.m_frames[i] == c.m_frames[i]) << strWhere << ", frame " << i;
            }
            EXPECT_GE(static_cast<int>(run.m_bad.size()), c.m_nMinBad) << strWhere;
            EXPECT_TRUE(run.m_text.isEmpty())
                << strWhere << ": " << run.m_text.join('|').toStdString();
            if (c.m_nSkipped >= 0) {
                EXPECT_EQ(run.m_stats.m_nSkipped, c.m_nSkipped) << strWhere;
            }
        }
    }
}

TEST(WireResyncTest, FramesCarryTheBytesSkippedBeforeThePayload) {
    const CWireFormat bmp = Format("rgb565le 4x1 marker=FFAA skip=6 trailer=BBCC");
    const QByteArray pixels("ABCDEFGH");
    const CRun withHeader =
        RunPieces(bmp, QByteArray("\xFF\xAA", 2) + "BM1234" + pixels + "\xBB\xCC", 3);
    ASSERT_EQ(withHeader.m_frames.size(), 1u);
    EXPECT_EQ(withHeader.m_frames[0], pixels);
    EXPECT_EQ(withHeader.m_headers[0], QByteArray("BM1234"));

    // Found again after losing its place (length without sync): the header still comes along.
    const CWireFormat unitv = Format("jpeg length=be24 skip=3");
    const QByteArray a = MakeJpeg(1, 32, 24);
    const QByteArray stream = QByteArray("\x00\x00\x02xyz", 6) + LengthBytes(a.size(), 3, true) +
                              "hd1" + a + LengthBytes(a.size(), 3, true) + "hd2" + a;
    const CRun found = RunPieces(unitv, stream, 5);
    ASSERT_EQ(found.m_frames.size(), 2u);
    EXPECT_EQ(found.m_headers[0], QByteArray("hd1"));
    EXPECT_EQ(found.m_headers[1], QByteArray("hd2"));

    const CRun none = RunPieces(Format("grey8 2x2 marker=55AA"),
                                QByteArray("\x55\xAA"
                                           "abcd"),
                                2);
    ASSERT_EQ(none.m_frames.size(), 1u);
    EXPECT_TRUE(none.m_headers[0].isEmpty());
}

TEST(WireResyncTest, TextIsOnlyWholePrintableLines) {
    const QByteArray a = MakeJpeg(1, 32, 24);
    struct CTextCase {
        const char* m_pszName;
        QByteArray m_between;
        QStringList m_text;
    };
    const CTextCase kCases[] = {
        {"lines after a frame", "ACK IMG END\r\nboot ok\n", {"ACK IMG END", "boot ok"}},
        {"too short to be text", "m[\n\t\t\n", {}},
        {"no line end before the next frame", "ACK IMG", {}},
        {"after binary bytes no line is text until the next frame", "\x01\x02xyz ok\nready\n", {}},
    };
    for (const CTextCase& c : kCases) {
        const CRun run = RunPieces(Format("jpeg"), a + c.m_between + a, 3);
        EXPECT_EQ(run.m_frames.size(), 2u) << c.m_pszName;
        EXPECT_EQ(run.m_text, c.m_text) << c.m_pszName;
    }
}

// A frame whose pixels hold a marker is read again from there when what follows it is no
// start; those bytes were the frame's, so the line after the frame is still text.
TEST(WireResyncTest, ALineAfterAFrameReadAgainIsStillText) {
    const CWireFormat format = Format("rgb565le 2x2 marker=FFAA skip=3 trailer=BB");
    const QByteArray inner = QByteArray::fromHex("ffaa010203040506");  // a marker in the pixels
    const QByteArray g = QByteArray::fromHex("1c276f4e85991931");
    struct CCase {
        const char* m_pszName;
        QByteArray m_before;  // what leads up to the frame with the inner marker
    };
    const CCase kCases[] = {
        // Found by hunting after a join: its trailer matched, the next start did not follow.
        {"a hunted frame", QByteArray::fromHex("68684ffb1f3038e6cba9bb")},
        // Right after a whole frame: vouched for by its trailer, then contradicted.
        {"a vouched frame", WrapWireFrame(format, g)},
    };
    for (const CCase& c : kCases) {
        const QByteArray stream =
            c.m_before + WrapWireFrame(format, inner) + "boot ok\n" + WrapWireFrame(format, g);
        for (const int64_t nPiece : {int64_t{1} << 30, int64_t{1}, int64_t{5}}) {
            const CRun run = RunPieces(format, stream, nPiece);
            const std::string strWhere =
                std::string(c.m_pszName) + ", pieces of " + std::to_string(nPiece);
            ASSERT_FALSE(run.m_frames.empty()) << strWhere;
            EXPECT_EQ(run.m_frames.back(), g) << strWhere;
            EXPECT_NE(std::find(run.m_frames.begin(), run.m_frames.end(), inner),
                      run.m_frames.end())
                << strWhere;
            EXPECT_EQ(run.m_text, QStringList{"boot ok"}) << strWhere;
        }
    }
}

// ----- random damage over every preset ------------------------------------------------------

enum class EDamage { Lose, Insert, Flip, Cut, Garbage, Pause };

// A stream of good frames with damage at random places, and what each delivery's time is.
struct CDamaged {
    std::vector<QByteArray> m_frames;  // the payloads sent
    std::vector<bool> m_touched;       // which of them some damage hit
    QByteArray m_stream;
    std::vector<std::pair<int64_t, int64_t>> m_times;  // (offset, ms) from that offset on
    int m_nEvents = 0;                                 // damage events, the join included
};

// What marks a frame of this format, for garbage that looks like the start of one.
QByteArray StartBytes(const CWireFormat& format) {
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

QByteArray HexLines(const QByteArray& bytes) {
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); i += 16) out += bytes.mid(i, 16).toHex(' ') + "\n";
    return out;
}

CDamaged MakeDamaged(const CWireFormat& format, int nFrames, int nDamage, uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    auto Below = [&rng](int64_t n) {
        return static_cast<int64_t>(rng() % static_cast<uint32_t>(n));
    };
    CDamaged out;
    const bool bJpeg = format.m_pixel == EPixelFormat::Jpeg;
    const QByteArray start = StartBytes(format);
    std::vector<QByteArray> wires;
    for (int i = 0; i < nFrames; ++i) {
        QByteArray payload;
        if (bJpeg) {
            payload = MakeJpeg(static_cast<int>(nSeed) * 100 + i, 48, 32, i % 4 == 1 ? 16 : 0);
        } else {
            payload = RandomBytes(static_cast<int>(format.FrameBytes()), nSeed * 100 + i);
            // The format's own start inside some frames' pixels.
            if (i % 3 == 2 && start.size() < payload.size()) {
                payload.replace(Below(payload.size() - start.size()), start.size(), start);
            }
        }
        out.m_frames.push_back(payload);
        QByteArray wire = WrapWireFrame(format, payload);
        if (format.m_bHex) {
            wire = "+++ frame +++\n" + HexLines(wire) + "--- frame ---\n";
        } else if (format.m_framing == EFraming::Jpeg) {
            wire += "ACK IMG END\r\n";
        }
        wires.push_back(wire);
    }
    out.m_touched.assign(nFrames, false);
    // Where pauses go inside a frame's bytes, and garbage before it.
    std::vector<std::vector<int64_t>> pauses(nFrames);
    std::vector<QByteArray> before(nFrames);
    const std::vector<EDamage> kinds = {EDamage::Lose, EDamage::Insert,  EDamage::Flip,
                                        EDamage::Cut,  EDamage::Garbage, EDamage::Pause};
    for (int e = 0; e < nDamage; ++e) {
        const int k = 1 + static_cast<int>(Below(nFrames - 1));
        QByteArray& wire = wires[k];
        const EDamage kind = kinds[Below(kinds.size())];
        ++out.m_nEvents;
        if (kind == EDamage::Garbage) {
            QByteArray burst = RandomBytes(1 + static_cast<int>(Below(64)), rng());
            if (!start.isEmpty()) burst.insert(Below(burst.size()), start);
            before[k] += burst;
            continue;
        }
        out.m_touched[k] = true;
        if (wire.size() < 2) continue;
        const int64_t nAt = 1 + Below(wire.size() - 1);
        switch (kind) {
            case EDamage::Lose:
                wire.remove(nAt, 1);
                for (int64_t& nPause : pauses[k]) nPause -= nPause > nAt ? 1 : 0;
                break;
            case EDamage::Insert:
                wire.insert(nAt, static_cast<char>(rng() & 0xFF));
                break;
            case EDamage::Flip:
                wire.data()[nAt] = static_cast<char>(wire.at(nAt) ^ (1 + Below(255)));
                break;
            case EDamage::Cut:
                wire.truncate(nAt);
                pauses[k].clear();
                break;
            case EDamage::Pause:
                pauses[k].push_back(nAt);
                break;
            case EDamage::Garbage:
                break;
        }
    }
    // Joined inside the first frame.
    wires[0] = wires[0].mid(1 + Below(wires[0].size() - 1));
    out.m_touched[0] = true;
    ++out.m_nEvents;

    // Gap framing needs the line quiet between frames; the others get no pauses there.
    const bool bGap = format.m_framing == EFraming::Gap;
    int64_t nMs = 0;
    for (int k = 0; k < nFrames; ++k) {
        if (!before[k].isEmpty()) {
            if (bGap) nMs += 1000;
            out.m_times.push_back({out.m_stream.size(), nMs});
            out.m_stream += before[k];
        }
        if (bGap) nMs += 1000;
        out.m_times.push_back({out.m_stream.size(), nMs});
        std::sort(pauses[k].begin(), pauses[k].end());
        int64_t nFrom = 0;
        for (const int64_t nPause : pauses[k]) {
            if (nPause <= nFrom || nPause >= wires[k].size()) continue;
            out.m_stream += wires[k].mid(nFrom, nPause - nFrom);
            nMs += 500;
            out.m_times.push_back({out.m_stream.size(), nMs});
            nFrom = nPause;
        }
        out.m_stream += wires[k].mid(nFrom);
    }
    return out;
}

// Feeds the damaged stream in random pieces at its times; the frames given out.
std::vector<QByteArray> FeedDamaged(const CWireFormat& format, const CDamaged& damaged,
                                    uint32_t nSeed) {
    CWireFramer framer(format);
    std::mt19937 rng(nSeed);
    std::vector<CWireEvent> events;
    for (size_t t = 0; t < damaged.m_times.size(); ++t) {
        const int64_t nEnd =
            t + 1 < damaged.m_times.size() ? damaged.m_times[t + 1].first : damaged.m_stream.size();
        for (int64_t nAt = damaged.m_times[t].first; nAt < nEnd;) {
            const int64_t n = std::min<int64_t>(1 + rng() % 3000, nEnd - nAt);
            framer.Feed(damaged.m_stream.constData() + nAt, n, damaged.m_times[t].second, events);
            nAt += n;
        }
    }
    framer.Idle(damaged.m_times.back().second + 1000, events);
    framer.Finish(events);
    std::vector<QByteArray> frames;
    for (const CWireEvent& event : events) {
        if (event.m_kind == CWireEvent::EKind::Frame) frames.push_back(event.m_bytes);
    }
    return frames;
}

// Every untouched frame must be among what came out, in order; how many sent frames came out
// exactly (or -1 with *pstrMissing naming the first untouched one that did not).
template <typename T, typename FSame>
int MatchSent(const std::vector<T>& sent, const std::vector<bool>& touched,
              const std::vector<T>& got, FSame fnSame, std::string* pstrMissing) {
    size_t nGot = 0;
    int nFound = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        size_t j = nGot;
        while (j < got.size() && !fnSame(got[j], sent[i])) ++j;
        if (j < got.size()) {
            ++nFound;
            nGot = j + 1;
        } else if (!touched[i]) {
            *pstrMissing = "untouched frame " + std::to_string(i) + " did not come out";
            return -1;
        }
    }
    return nFound;
}

struct CPresetRow {
    const char* m_pszPreset;
    uint32_t m_nSeed;
};

// Each preset at a small size (fixed-size frames of a few hundred bytes, JPEGs of 48 x 32).
CWireFormat SmallFormat(const char* pszPreset) {
    const CWirePreset* pPreset = FindWirePreset(QString::fromLatin1(pszPreset));
    EXPECT_NE(pPreset, nullptr) << pszPreset;
    CWireFormat format = Format(pPreset != nullptr ? pPreset->m_pszLine : "grey8 2x2");
    if (format.m_pixel != EPixelFormat::Jpeg) {
        format.m_nWidth = 24;
        format.m_nHeight = 16;
    }
    format.m_nGapMs = 100;
    return format;
}

const CPresetRow kPresetRows[] = {
    {"raw-rgb565", 1},    {"raw-grey", 2},        {"raw-yuyv", 3},          {"hm01b0-grey", 4},
    {"rdy-grey", 5},      {"rdy-bayer", 6},       {"rdy-yuyv", 7},          {"pico-hm01b0", 8},
    {"arducam-jpeg", 9},  {"arducam-stream", 10}, {"esp32-jpeg", 11},       {"arducam-bmp", 12},
    {"openmv-snap", 13},  {"arducam-mega", 14},   {"arducam-mega-old", 15}, {"unitv", 16},
    {"esp32-length", 17}, {"spresense", 18},      {"hex-rgb565", 19},       {"hex-grey", 20},
};

TEST(WireResyncTest, EveryPresetLosesOnlyTheFramesDamageTouches) {
    ASSERT_EQ(std::size(kPresetRows), WirePresets().size()) << "a preset without a row";
    for (const CPresetRow& row : kPresetRows) {
        const CWireFormat format = SmallFormat(row.m_pszPreset);
        for (uint32_t nRound = 0; nRound < 4; ++nRound) {
            const uint32_t nSeed = row.m_nSeed * 1000 + nRound;
            const CDamaged damaged = MakeDamaged(format, 30, 8, nSeed);
            const std::vector<QByteArray> got = FeedDamaged(format, damaged, nSeed);
            std::string strMissing;
            const int nFound = MatchSent(
                damaged.m_frames, damaged.m_touched, got,
                [](const QByteArray& a, const QByteArray& b) { return a == b; }, &strMissing);
            const std::string strWhere =
                std::string(row.m_pszPreset) + ", seed " + std::to_string(nSeed);
            ASSERT_GE(nFound, 0) << strWhere << ": " << strMissing;
            EXPECT_LE(static_cast<int>(damaged.m_frames.size()) - nFound, damaged.m_nEvents)
                << strWhere;
        }
    }
}

// pixlane-cli decode of the same damaged files: the untouched frames are among the pictures
// written, in order. (Gap framing has no place to find in a file without its pauses.)
TEST(WireResyncTest, DecodeOfADamagedFileWritesEveryUntouchedFrame) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    for (const CPresetRow& row : kPresetRows) {
        const CWireFormat format = SmallFormat(row.m_pszPreset);
        if (format.m_framing == EFraming::Gap) continue;
        const uint32_t nSeed = row.m_nSeed * 1000 + 7;
        const CDamaged damaged = MakeDamaged(format, 20, 6, nSeed);
        const QString strDir = work.filePath(QString::fromLatin1(row.m_pszPreset));
        ASSERT_TRUE(QDir().mkpath(strDir));
        const QString strDump = strDir + "/dump.bin";
        {
            QFile file(strDump);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(damaged.m_stream), damaged.m_stream.size());
        }
        QProcess cli;
        cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cli.start(PIXLANE_CLI_PATH, {"decode", strDump, "--wire", WireLine(format), "--all", "-o",
                                     strDir + "/f.png", "--quiet"});
        ASSERT_TRUE(cli.waitForFinished(-1)) << row.m_pszPreset;
        ASSERT_EQ(cli.exitCode(), 0) << row.m_pszPreset;

        std::vector<cv::Mat> sent;
        for (const QByteArray& frame : damaged.m_frames) {
            cv::Mat image;
            QString strError;
            ASSERT_TRUE(DecodeWireFrame(format, frame, image, &strError)) << row.m_pszPreset;
            sent.push_back(image);
        }
        std::vector<cv::Mat> written;
        for (int n = 1;; ++n) {
            const QString strPath = strDir + QStringLiteral("/f-%1.png").arg(n, 4, 10, QChar('0'));
            if (!QFile::exists(strPath)) break;
            written.push_back(cv::imread(strPath.toStdString(), cv::IMREAD_UNCHANGED));
        }
        std::string strMissing;
        const int nFound = MatchSent(
            sent, damaged.m_touched, written,
            [](const cv::Mat& a, const cv::Mat& b) {
                return a.size() == b.size() && a.type() == b.type() &&
                       cv::norm(a, b, cv::NORM_INF) == 0;
            },
            &strMissing);
        ASSERT_GE(nFound, 0) << row.m_pszPreset << ": " << strMissing;
        EXPECT_LE(static_cast<int>(sent.size()) - nFound, damaged.m_nEvents) << row.m_pszPreset;
    }
}

}  // namespace
