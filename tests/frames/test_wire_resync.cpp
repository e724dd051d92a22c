// Tests for how the framers find their place again: damaged streams as boards send them, text
// between frames, and what a frame read again leaves of the line after it.
#include "WireTestStreams.h"

namespace {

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

}  // namespace
