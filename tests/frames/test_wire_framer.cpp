// Tests for the framers: each framing's frames, junk, text and bad frames, cut into pieces every
// which way, and the pause rules of gap framing.
#include <gtest/gtest.h>

#include <QStringList>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "frames/WireFramer.h"
#include "frames/WirePixels.h"

namespace {

// A line that does not parse is recorded as a test failure with the parser's message, and a
// default format is returned, so the caller goes on instead of reading an empty optional.
CWireFormat Format(const char* pszLine) {
    QString strError;
    const std::optional<CWireFormat> format = ParseWireLine(QString::fromUtf8(pszLine), &strError);
    EXPECT_TRUE(format.has_value()) << strError.toStdString();
    return format.value_or(CWireFormat{});
}

// A JPEG of a noisy picture (so its scan is long), different for each seed.
QByteArray MakeJpeg(int nSeed, int nWidth = 64, int nHeight = 48) {
    // The generator is seeded, so a seed gives the same picture on each run and different seeds
    // give frames that can be told apart.
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    cv::RNG rng(static_cast<uint64>(nSeed));
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    std::vector<uchar> encoded;
    cv::imencode(".jpg", image, encoded);
    // This QByteArray constructor copies the bytes, so the result outlives the vector.
    return QByteArray(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
}

// Low byte first: 300 is 0x12C and becomes 2C 01 00 00. Bits above the 32nd are dropped.
QByteArray Le32(int64_t n) {
    QByteArray out;
    for (int k = 0; k < 4; ++k) out += static_cast<char>((n >> (8 * k)) & 0xFF);
    return out;
}

// What came out of one run, sorted by kind of event. The order within a kind is kept, the order
// between kinds is not.
struct CResult {
    std::vector<QByteArray> m_frames;
    QStringList m_text;
    std::vector<EWireBad> m_bad;
    CWireStats m_stats;
};

// Feeds stream in pieces of the given sizes (repeated), all at time 0, then ends it.
CResult RunFramer(const CWireFormat& format, const QByteArray& stream,
                  const std::vector<int>& pieces) {
    CWireFramer framer(format);
    std::vector<CWireEvent> events;
    int64_t nAt = 0;
    // The list of sizes starts again when it is used up, and the last piece is cut to what is
    // left. Sizes must be above zero, or nAt would never reach the end.
    for (size_t i = 0; nAt < stream.size(); ++i) {
        const int64_t n = std::min<int64_t>(pieces[i % pieces.size()], stream.size() - nAt);
        framer.Feed(stream.constData() + nAt, n, 0, events);
        nAt += n;
    }
    // Without the end of the stream a started frame would just stay held; the first case below
    // needs this call to see its tail "xyz" reported as incomplete.
    framer.Finish(events);
    CResult result;
    for (const CWireEvent& event : events) {
        if (event.m_kind == CWireEvent::EKind::Frame) result.m_frames.push_back(event.m_bytes);
        if (event.m_kind == CWireEvent::EKind::Text) {
            result.m_text << QString::fromLatin1(event.m_bytes);
        }
        if (event.m_kind == CWireEvent::EKind::Bad) result.m_bad.push_back(event.m_bad);
    }
    // Read after Finish, so that the counts include what the end of the stream adds.
    result.m_stats = framer.Stats();
    return result;
}

// 1 << 30 is larger than any stream here and feeds it whole. Pieces of one byte split each marker,
// length and trailer at every place, and the mixed sizes move the cuts about.
const std::vector<std::vector<int>> kPiecings = {
    {1 << 30}, {1}, {7}, {3, 1, 4, 1, 5, 9, 2, 6}, {4096}};

// A format line, the bytes to feed, and the frames, bad frames and text lines expected, each list
// in the order of its events.
struct CCase {
    const char* m_pszName;
    const char* m_pszLine;
    QByteArray m_stream;
    std::vector<QByteArray> m_frames;
    std::vector<EWireBad> m_bad;
    QStringList m_text;
};

TEST(WireFramerTest, EachFramingFindsItsFramesInAnyPieces) {
    const QByteArray j1 = MakeJpeg(1);
    // The thumbnail puts a complete JPEG inside j2, so a framer that stopped at the first end
    // marker would give out a cut frame.
    const QByteArray j2 = InsertJpegThumbnail(MakeJpeg(2), MakeJpeg(3, 16, 12));
    const QByteArray j3 = MakeJpeg(4);
    const QByteArray j4 = MakeJpeg(5);
    // With an empty j2 the thumbnail case would test nothing, so the test stops here.
    ASSERT_FALSE(j2.isEmpty());
    // The three raw frames are 8 bytes each, which is both 2x2 at two bytes a pixel and 4x2 at
    // one.
    const QByteArray a("ABCDEFGH");
    const QByteArray b("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // The length is given because of the 00 inside, where a plain C string would end. The first
    // three bytes look like a JPEG's start, which must not matter in a raw format.
    const QByteArray c("\xFF\xD8\xFF\x00\xAA\xBB\xCC\xDD", 8);

    // Some cases turn on their numbers. "boot" read as a le32 length is 0x746F6F62, nearly 2
    // billion, hence TooLong before the same bytes are read again as text. In "*R*RDY*" the real
    // marker starts at the second star, so a failed match must not swallow it. The be24 length has
    // its top byte fixed at 00 in the stream, which holds while j1 is under 65,536 bytes. For yuyv
    // 2x2 the length must be 8, so the frame that says 4 is broken although its trailer is in
    // place.
    const std::vector<CCase> kCases = {
        {"back to back from the start; a short tail is incomplete",
         "rgb565be 2x2",
         a + b + "xyz",
         {a, b},
         {EWireBad::Incomplete},
         {}},
        {"text marker after junk and text; a marker that breaks off",
         "grey8 4x2 marker=\"*RDY*\"",
         QByteArray("junk\r\nhello\n*RDY*") + a + "*R*RDY*" + b,
         {a, b},
         {},
         {"junk", "hello"}},
        {"marker, skip, trailer; a wrong trailer drops the frame",
         "rgb565le 2x2 marker=FFAA skip=3 "
         "trailer=BBCC",
         QByteArray("\xFF\xAA"
                    "hdr",
                    5) +
             a + "\xBB\xCC" +
             "\xFF\xAA"
             "hdr" +
             b + "\xBB\xCD" +
             "\xFF\xAA"
             "hdr" +
             c + "\xBB\xCC",
         {a, c},
         {EWireBad::NoTrailer},
         {}},
        {"JPEG: text between, a thumbnail inside, one cut short",
         "jpeg",
         QByteArray("ACK CMD 10\r\n") + j1 + "ACK IMG END\r\n" + j2 + j3.left(j3.size() - 60) +
             "ACK IMG END\r\n" + j4 + "\xFF\xD8",
         {j1, j2, j4},
         {EWireBad::Broken},
         // The text after the cut JPEG is inside it until the next start shows the cut.
         {"ACK CMD 10", "ACK IMG END"}},
        {"length only: text first is taken for a length, read again as text, the JPEG start "
         "finds the place",
         "jpeg length=le32",
         QByteArray("boot ok\n") + Le32(j1.size()) + j1 + Le32(j2.size()) + j2,
         {j1, j2},
         {EWireBad::TooLong},
         {"boot ok"}},
        {"sync, length, skip, trailer",
         "jpeg sync=FFAA01 length=le32 skip=1 trailer=FFBB",
         QByteArray("\xFF\xAA\x01", 3) + Le32(j1.size()) + "\x01" + j1 + "\xFF\xBB" + "noise" +
             QByteArray("\xFF\xAA\x01", 3) + Le32(j4.size()) + "\x01" + j4 + "\xFF\xBB",
         {j1, j4},
         {},
         {}},
        {"a wildcard in the sync",
         "jpeg sync=55AA?? length=le32 trailer=55BB",
         QByteArray("\x55\xAA\x07", 3) + Le32(j1.size()) + j1 + "\x55\xBB" +
             QByteArray("\x55\xAA\x01", 3) + Le32(j3.size()) + j3 + "\x55\xBB",
         {j1, j3},
         {},
         {}},
        {"starts like a JPEG but is not one",
         "jpeg sync=FFD8EA01 length=be24 skip=3",
         QByteArray("\xFF\xD8\xEA\x01\x00", 5) + static_cast<char>(j1.size() >> 8) +
             static_cast<char>(j1.size() & 0xFF) + QByteArray(3, '\0') + j1,
         {j1},
         {},
         {}},
        {"fixed size by length: a wrong length is broken",
         "yuyv 2x2 sync=\"SPRS\" length=be32 "
         "trailer=\"ENDS\"",
         QByteArray("SPRS\0\0\0\x08", 8) + a + "ENDS" + QByteArray("SPRS\0\0\0\x04", 8) + "abcd" +
             "ENDS" + QByteArray("SPRS\0\0\0\x08", 8) + b + "ENDS",
         {a, b},
         {EWireBad::Broken},
         {}},
        {"hex text: words, addressed lines, text between frames",
         "rgb565be 2x2 hex",
         QByteArray("Camera ready\r\n+++ frame +++\n0x001F, 0xF800,\n0x07E0, 0x0000, // end\n"
                    "--- frame ---\n00000000: 12 34 56 78\n00000004: 9a bc de f0\n"
                    "+++ frame +++\n0x1, 0x2\n--- frame ---\n"),
         {QByteArray("\x00\x1F\xF8\x00\x07\xE0\x00\x00", 8),
          QByteArray("\x12\x34\x56\x78\x9A\xBC\xDE\xF0", 8)},
         {EWireBad::Incomplete},
         {"Camera ready", "+++ frame +++", "--- frame ---", "+++ frame +++", "--- frame ---"}},
        {"hex words are their two bytes as printed, in any pixel format; 0xNN is one byte",
         "rgb565le 2x2 hex",
         QByteArray("0xF800 0x1F 0x2A\n0x07E0, 0x0A, 0x00\n"),
         {QByteArray("\xF8\x00\x1F\x2A\x07\xE0\x0A\x00", 8)},
         {},
         {}},
    };
    for (const CCase& c : kCases) {
        // The expectations do not depend on the piecing: a result that changes with the cuts is a
        // failure in itself.
        for (const std::vector<int>& pieces : kPiecings) {
            const CResult result = RunFramer(Format(c.m_pszLine), c.m_stream, pieces);
            // The label shows the first size of the list, so "pieces of 3" means the mixed sizes.
            const std::string strWhere =
                std::string(c.m_pszName) + ", pieces of " + std::to_string(pieces.front());
            // Stops on a wrong count, since the loop below indexes the result by the expected
            // frames.
            ASSERT_EQ(result.m_frames.size(), c.m_frames.size()) << strWhere;
            for (size_t i = 0; i < c.m_frames.size(); ++i) {
                EXPECT_EQ(result.m_frames[i], c.m_frames[i]) << strWhere << ", frame " << i;
            }
            EXPECT_EQ(result.m_bad, c.m_bad) << strWhere;
            EXPECT_EQ(result.m_text, c.m_text) << strWhere;
            // The counters are kept by the framer apart from the events, so both are held to the
            // same expectation. The byte count covers the whole stream, junk and framing included.
            EXPECT_EQ(result.m_stats.m_nFrames, static_cast<int64_t>(c.m_frames.size()));
            EXPECT_EQ(result.m_stats.BadFrames(), static_cast<int64_t>(c.m_bad.size()));
            EXPECT_EQ(result.m_stats.m_nTextLines, c.m_text.size());
            EXPECT_EQ(result.m_stats.m_nBytes, c.m_stream.size());
        }
    }
}

// The bad frames by reason, as the live view and pixlane-cli say them: counts grouped.
TEST(WireFramerTest, TheBadFramesSummaryGroupsItsCounts) {
    CWireStats stats;
    // With no bad frames the summary is empty, not a list of zeros.
    EXPECT_EQ(WireBadSummary(stats), QString());
    // The first and the last reason are set, which covers both ends of the array; the reasons
    // between them stay at zero and must be left out of the text.
    stats.m_nBad[0] = 12345;
    stats.m_nBad[kWireBadReasons - 1] = 2;
    EXPECT_EQ(WireBadSummary(stats),
              QStringLiteral("12,345 个%1, 2 个%2")
                  .arg(QString::fromUtf8(WireBadName(static_cast<EWireBad>(0))),
                       QString::fromUtf8(WireBadName(static_cast<EWireBad>(kWireBadReasons - 1)))));
}

TEST(WireFramerTest, SkippedBytesAreWhatNoFrameTook) {
    const QByteArray a("ABCDEFGH");
    // 6 junk bytes, a 5-byte marker and 8 pixels, 3 junk bytes, the next marker and frame.
    const CResult result =
        RunFramer(Format("grey8 4x2 marker=\"*RDY*\""), "junk\r\n*RDY*" + a + "*R\n*RDY*" + a, {5});
    EXPECT_EQ(result.m_frames.size(), 2u);
    // Of the 35 bytes fed, the two frames with their markers take 2 * 13 = 26 and 9 are left. The
    // "*R" that begins like a marker and breaks off counts as skipped too.
    EXPECT_EQ(result.m_stats.m_nSkipped, 6 + 3);
}

// Pieces at given times (ms) for gap framing.
struct CTimed {
    QByteArray m_bytes;
    // Arrival time as handed to Feed. The framer takes its time from the caller, so the pauses
    // need no real waiting.
    int64_t m_nMs;
};

TEST(WireFramerTest, GapFramingDropsWhatAPauseCutsAndSaysWhatThePausesShow) {
    // One whole frame of rgb565be 2x2: 4 pixels of 2 bytes.
    const QByteArray f8("12345678");
    struct CGapCase {
        const char* m_pszName;
        std::vector<CTimed> m_pieces;
        int64_t m_nIdleMs;  // an Idle call at the end, or -1
        bool m_bFinish;     // the stream ends after it
        int m_nFrames;
        int m_nIncomplete;
        std::vector<EWireNote> m_notes;
    };
    // The gap is 100 ms. A pause longer than that does not by itself drop a started frame: 3
    // bytes, 250 ms and 5 more make 8, so the frame is whole, while 5 bytes followed by 8 do not
    // fit and the 5 are dropped. Quiet for 200 ms keeps the 3 bytes, quiet for 500 ms drops them
    // without Finish.
    const std::vector<CGapCase> kCases = {
        {"a frame cut by a pause, the next one whole",
         {{f8, 0}, {f8.left(5), 500}, {f8, 1000}},
         -1,
         false,
         2,
         1,
         {}},
        {"the line goes quiet inside a frame: the bytes are kept, the stream's end drops them",
         {{f8, 0}, {f8.left(3), 500}},
         700,
         true,
         1,
         1,
         {}},
        {"a stall inside a frame costs nothing",
         {{f8.left(3), 0}, {f8.mid(3), 250}, {f8.left(6), 1000}, {f8.mid(6), 1250}},
         1450,
         false,
         2,
         0,
         {}},
        {"a frame a byte short, then whole frames after pauses",
         {{f8, 0}, {f8.left(7), 500}, {f8, 1000}, {f8, 1500}},
         -1,
         true,
         3,
         1,
         {}},
        {"the line quiet for many gaps inside a frame: short, dropped without waiting",
         {{f8, 0}, {f8.left(3), 500}},
         1000,
         false,
         1,
         1,
         {}},
        {"frames back to back with no pause at all",
         {{f8 + f8 + f8, 0}},
         -1,
         false,
         3,
         0,
         {EWireNote::NoPauseBetweenFrames}},
        {"frames smaller than the size given, each followed by a pause",
         {{f8.left(6), 0}, {f8.left(6), 300}, {f8.left(6), 600}},
         900,
         true,
         0,
         3,
         {EWireNote::SameShortFrame}},
        {"pauses shorter than the gap at the same place in every frame",
         {{f8.left(5), 0}, {f8.mid(5), 60}, {f8.left(5), 300}, {f8.mid(5), 360}},
         -1,
         false,
         2,
         0,
         {EWireNote::PauseInsideFrame}},
    };
    for (const CGapCase& c : kCases) {
        CWireFramer framer(Format("rgb565be 2x2 gap=100"));
        std::vector<CWireEvent> events;
        for (const CTimed& piece : c.m_pieces) framer.Feed(piece.m_bytes, piece.m_nMs, events);
        // Tells the framer the time with no new bytes, as a caller would on a quiet line.
        if (c.m_nIdleMs >= 0) framer.Idle(c.m_nIdleMs, events);
        if (c.m_bFinish) framer.Finish(events);
        std::vector<EWireNote> notes;
        int nFrames = 0;
        for (const CWireEvent& event : events) {
            if (event.m_kind == CWireEvent::EKind::Note) notes.push_back(event.m_note);
            if (event.m_kind == CWireEvent::EKind::Frame) {
                ++nFrames;
                // Each whole frame in these cases is f8, so comparing the bytes also shows that no
                // frame starts at a shifted place.
                EXPECT_EQ(event.m_bytes, f8) << c.m_pszName;
            }
        }
        EXPECT_EQ(nFrames, c.m_nFrames) << c.m_pszName;
        EXPECT_EQ(framer.Stats().m_nBad[static_cast<int>(EWireBad::Incomplete)], c.m_nIncomplete)
            << c.m_pszName;
        // Compares the whole list, so a note given twice fails as well: three frames back to back
        // must give a single NoPauseBetweenFrames.
        EXPECT_EQ(notes, c.m_notes) << c.m_pszName;
    }
}

TEST(WireFramerTest, AStreamThatNeverMatchesHoldsBoundedMemory) {
    // 40 MiB: no marker ever; and a JPEG whose scan never ends.
    const QByteArray chunk(1 << 20, '\x5A');
    // The chunk's 5A bytes then go on as scan data, since there is no FF among them to start a
    // marker.
    QByteArray jpegStart = MakeJpeg(9);
    jpegStart.chop(2);  // no FF D9
    struct CBoundCase {
        const char* m_pszLine;
        QByteArray m_first;
        int64_t m_nMaxHeld;
        EWireBad m_bad;
        int64_t m_nBad;
    };
    // Without a frame in progress a few KiB must do; inside a JPEG the limit is tied to the
    // largest frame allowed. That JPEG is given up once as TooLong, and the bytes after it must
    // not start another.
    const CBoundCase kCases[] = {
        {"grey8 320x240 marker=\"*RDY*\"", {}, 4096, EWireBad::Broken, 0},
        {"jpeg", jpegStart, 2 * kMaxWireFrameBytes, EWireBad::TooLong, 1},
        {"jpeg sync=AA55 length=le32", {}, 4096, EWireBad::TooLong, 0},
    };
    for (const CBoundCase& c : kCases) {
        CWireFramer framer(Format(c.m_pszLine));
        std::vector<CWireEvent> events;
        framer.Feed(c.m_first, 0, events);
        int64_t nMaxHeld = 0;
        for (int i = 0; i < 40; ++i) {
            framer.Feed(chunk, 0, events);
            // Measured after each feed, so the limit is on what the framer keeps between calls.
            nMaxHeld = std::max(nMaxHeld, framer.HeldBytes());
        }
        EXPECT_LE(nMaxHeld, c.m_nMaxHeld) << c.m_pszLine;
        EXPECT_EQ(framer.Stats().m_nFrames, 0) << c.m_pszLine;
        EXPECT_EQ(framer.Stats().m_nBad[static_cast<int>(c.m_bad)], c.m_nBad) << c.m_pszLine;
        // A run of Z is printable, but with no line end it must not be given out as a line of
        // text.
        EXPECT_EQ(framer.Stats().m_nTextLines, 0) << c.m_pszLine;
    }
}

}  // namespace
