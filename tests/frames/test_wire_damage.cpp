// For every preset, random damage may cost only the frames it touches: in the framer, and in
// pixlane-cli decode of a damaged file.
#include "WireTestStreams.h"

namespace {

// ----- random damage over every preset ------------------------------------------------------

enum class EDamage { Lose, Insert, Flip, Cut, Garbage, Pause };

// A stream of good frames with damage at random places, and what each delivery's time is.
struct CDamaged {
    // Index i is the same frame in m_touched, and frames stay listed here unharmed whatever
    // happens to their wire bytes.
    std::vector<QByteArray> m_frames;  // the payloads sent
    std::vector<bool> m_touched;       // which of them some damage hit
    QByteArray m_stream;
    // Offsets never go down and the first one is 0, so each byte of the stream falls under exactly
    // one time.
    std::vector<std::pair<int64_t, int64_t>> m_times;  // (offset, ms) from that offset on
    int m_nEvents = 0;                                 // damage events, the join included
};

// What marks a frame of this format, for garbage that looks like the start of one.
QByteArray StartBytes(const CWireFormat& format) {
    // A length format without a sync falls back to JPEG's first three bytes. A gap format has no
    // mark at all, so callers must cope with an empty result.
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

// Sixteen bytes go to a line, so a full line is 47 characters and a newline. A rest of fewer than
// 16 bytes makes a shorter last line, and no bytes make no text.
QByteArray HexLines(const QByteArray& bytes) {
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); i += 16) out += bytes.mid(i, 16).toHex(' ') + "\n";
    return out;
}

// Each frame is wrapped and damaged in a buffer of its own, and the buffers are joined only at the
// end. So a lost or inserted byte cannot move the places of damage in other frames. Needs at least
// two frames, since the first is kept for the late join.
CDamaged MakeDamaged(const CWireFormat& format, int nFrames, int nDamage, uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    // Gives 0 to n - 1; n must be above 0, or the remainder divides by zero.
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
            // Seeds are 100 apart per stream, so up to 100 frames of one stream share no seed with
            // those of the next.
            payload = MakeJpeg(static_cast<int>(nSeed) * 100 + i, 48, 32, i % 4 == 1 ? 16 : 0);
        } else {
            payload = RandomBytes(static_cast<int>(format.FrameBytes()), nSeed * 100 + i);
            // The format's own start inside some frames' pixels.
            if (i % 3 == 2 && start.size() < payload.size()) {
                // Overwrites bytes without changing the payload's length, so a fixed-size frame
                // keeps its size. This happens before the payload is recorded, so the planted
                // start is part of what must come out.
                payload.replace(Below(payload.size() - start.size()), start.size(), start);
            }
        }
        out.m_frames.push_back(payload);
        QByteArray wire = WrapWireFrame(format, payload);
        if (format.m_bHex) {
            // The text around the dump holds a, e and f, which are hex digits too. It counts as
            // part of the frame's wire, so damage there marks the frame as touched.
            wire = "+++ frame +++\n" + HexLines(wire) + "--- frame ---\n";
        } else if (format.m_framing == EFraming::Jpeg) {
            wire += "ACK IMG END\r\n";
        }
        wires.push_back(wire);
    }
    out.m_touched.assign(nFrames, false);
    // Where pauses go inside a frame's bytes, and garbage before it.
    std::vector<std::vector<int64_t>> pauses(nFrames);
    // Several bursts for one frame are appended here, and they reach the stream only when it is
    // joined.
    std::vector<QByteArray> before(nFrames);
    const std::vector<EDamage> kinds = {EDamage::Lose, EDamage::Insert,  EDamage::Flip,
                                        EDamage::Cut,  EDamage::Garbage, EDamage::Pause};
    for (int e = 0; e < nDamage; ++e) {
        // Frame 0 is left out because the join below cuts it: with 30 frames k runs from 1 to 29.
        // Several events may hit the same frame.
        const int k = 1 + static_cast<int>(Below(nFrames - 1));
        QByteArray& wire = wires[k];
        const EDamage kind = kinds[Below(kinds.size())];
        // Counted before the kind is looked at, so it is the number of draws, an upper bound on
        // the frames touched.
        ++out.m_nEvents;
        if (kind == EDamage::Garbage) {
            QByteArray burst = RandomBytes(1 + static_cast<int>(Below(64)), rng());
            // The start lands inside the burst with random bytes after it, a false frame start
            // right before a good frame.
            if (!start.isEmpty()) burst.insert(Below(burst.size()), start);
            before[k] += burst;
            // Leaves before the frame is marked: garbage in front of a frame must not cost that
            // frame.
            continue;
        }
        out.m_touched[k] = true;
        // An earlier cut may have left a single byte, which has no inner position to draw. The
        // frame stays marked as touched.
        if (wire.size() < 2) continue;
        // From 1 to size - 1, so the first byte is never the one hit and a cut leaves at least one
        // byte.
        const int64_t nAt = 1 + Below(wire.size() - 1);
        switch (kind) {
            case EDamage::Lose:
                wire.remove(nAt, 1);
                // Keeps later pauses between the same two bytes: with byte 20 lost, a pause at 50
                // moves to 49.
                for (int64_t& nPause : pauses[k]) nPause -= nPause > nAt ? 1 : 0;
                break;
            case EDamage::Insert:
                wire.insert(nAt, static_cast<char>(rng() & 0xFF));
                break;
            case EDamage::Flip:
                // The mask is 1 to 255 and never 0, so the byte surely changes.
                wire.data()[nAt] = static_cast<char>(wire.at(nAt) ^ (1 + Below(255)));
                break;
            case EDamage::Cut:
                wire.truncate(nAt);
                // Pauses beyond the cut would have no byte to stand before; the earlier ones are
                // dropped with them.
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
            // Garbage gets its own second of quiet, and the frame after it another, so the two do
            // not run together into one burst.
            if (bGap) nMs += 1000;
            out.m_times.push_back({out.m_stream.size(), nMs});
            out.m_stream += before[k];
        }
        if (bGap) nMs += 1000;
        out.m_times.push_back({out.m_stream.size(), nMs});
        // Pauses were drawn in random order, but the pieces below are cut from front to back.
        std::sort(pauses[k].begin(), pauses[k].end());
        int64_t nFrom = 0;
        for (const int64_t nPause : pauses[k]) {
            // Skips a repeated offset and one that lost bytes have pushed to the end: 40, 40 and
            // 90 in a wire of 90 bytes give one pause, at 40.
            if (nPause <= nFrom || nPause >= wires[k].size()) continue;
            out.m_stream += wires[k].mid(nFrom, nPause - nFrom);
            // Five times the 100 ms gap that SmallFormat sets, so the framer sees it as a real
            // silence.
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
        // Pieces are 1 to 3000 bytes long and stop at the next time's offset, so no piece mixes
        // bytes of two times.
        for (int64_t nAt = damaged.m_times[t].first; nAt < nEnd;) {
            const int64_t n = std::min<int64_t>(1 + rng() % 3000, nEnd - nAt);
            framer.Feed(damaged.m_stream.constData() + nAt, n, damaged.m_times[t].second, events);
            nAt += n;
        }
    }
    // The last frame has nothing after it. A second of quiet and then the finish let the framer
    // give out what it still holds before the events are read.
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
    // The search goes on behind the last match, which enforces the order. A touched frame that is
    // not found leaves this position alone: sent A B C with B touched and got A X C matches A at
    // 0, gives up on B, finds C at 2 and returns 2.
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

// The seed belongs to the row, so adding or moving rows leaves the other presets' streams as they
// were. Row seed 5 gives 5000 to 5003 in the framer test and 5007 in the decode test.
struct CPresetRow {
    const char* m_pszPreset;
    uint32_t m_nSeed;
};

// Each preset at a small size (fixed-size frames of a few hundred bytes, JPEGs of 48 x 32).
CWireFormat SmallFormat(const char* pszPreset) {
    const CWirePreset* pPreset = FindWirePreset(QString::fromLatin1(pszPreset));
    EXPECT_NE(pPreset, nullptr) << pszPreset;
    // The expectation above does not stop the test, so an unknown name needs some valid line here
    // in place of a null pointer.
    CWireFormat format = Format(pPreset != nullptr ? pPreset->m_pszLine : "grey8 2x2");
    if (format.m_pixel != EPixelFormat::Jpeg) {
        // Both sides are even, as yuyv and bayer lines need; grey8 then takes 384 bytes and a
        // two-byte format 768.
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
    // Compares counts only; a row whose name is no preset is caught in SmallFormat.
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
            // One event touches at most one frame, so with 8 draws and the join no more than 9 of
            // the 30 frames may be lost.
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
            // The block closes the file, and so flushes it, before the other process opens it.
            QFile file(strDump);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(damaged.m_stream), damaged.m_stream.size());
        }
        QProcess cli;
        cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cli.start(PIXLANE_CLI_PATH, {"decode", strDump, "--wire", WireLine(format), "--all", "-o",
                                     strDir + "/f.png", "--quiet"});
        // No time limit here; false then means that the program did not start.
        ASSERT_TRUE(cli.waitForFinished(-1)) << row.m_pszPreset;
        ASSERT_EQ(cli.exitCode(), 0) << row.m_pszPreset;

        // The command writes pictures, not payloads, so the sent frames are decoded too and
        // compared as pixels.
        std::vector<cv::Mat> sent;
        for (const QByteArray& frame : damaged.m_frames) {
            cv::Mat image;
            QString strError;
            ASSERT_TRUE(DecodeWireFrame(format, frame, image, &strError)) << row.m_pszPreset;
            sent.push_back(image);
        }
        std::vector<cv::Mat> written;
        // Numbers start at 0001 and the first one missing ends the list, so the pictures must be
        // numbered without holes.
        for (int n = 1;; ++n) {
            const QString strPath = strDir + QStringLiteral("/f-%1.png").arg(n, 4, 10, QChar('0'));
            if (!QFile::exists(strPath)) break;
            // Unchanged keeps channels and depth as written, which the type comparison below
            // depends on.
            written.push_back(cv::imread(strPath.toStdString(), cv::IMREAD_UNCHANGED));
        }
        std::string strMissing;
        const int nFound = MatchSent(
            sent, damaged.m_touched, written,
            [](const cv::Mat& a, const cv::Mat& b) {
                // Size and type come first because cv::norm throws on pictures that differ in
                // them; a largest difference of 0 means equal in every pixel.
                return a.size() == b.size() && a.type() == b.type() &&
                       cv::norm(a, b, cv::NORM_INF) == 0;
            },
            &strMissing);
        ASSERT_GE(nFound, 0) << row.m_pszPreset << ": " << strMissing;
        EXPECT_LE(static_cast<int>(sent.size()) - nFound, damaged.m_nEvents) << row.m_pszPreset;
    }
}

}  // namespace
