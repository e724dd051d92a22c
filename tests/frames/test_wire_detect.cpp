// Tests for the wire line detector: a truth table of the simulator's streams (every preset,
// several sizes, faults, random pieces and times) and streams that hold no line at all.
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdio>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "frames/WireDetect.h"
#include "tools/devsim/DevSimCore.h"

namespace {

// A line that does not parse fails the test but still yields a default format, so callers go on
// without reading an empty optional.
CWireFormat Format(const QString& strLine) {
    QString strError;
    const std::optional<CWireFormat> format = ParseWireLine(strLine, &strError);
    EXPECT_TRUE(format.has_value()) << strError.toStdString();
    return format.value_or(CWireFormat{});
}

// What is done to the simulator's output in MakeStream. Lost bytes hit only the second of the four
// frames and the join only the first, while text and pauses concern them all.
enum class EFault { None, LostBytes, TextBetween, JoinMidFrame, PausesInFrames };

const char* FaultName(EFault fault) {
    switch (fault) {
        case EFault::None:
            return "none";
        case EFault::LostBytes:
            return "lost-bytes";
        case EFault::TextBetween:
            return "text-between";
        case EFault::JoinMidFrame:
            return "join";
        case EFault::PausesInFrames:
            return "pauses-in-frames";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// A device's output fed to the detector as a port delivers it: pieces of random size a few
// milliseconds apart at the line's rate, a pause between frames (and inside them for that
// fault).
struct CStream {
    CWireDetector m_detector;
    QByteArray m_bytes;
};

// Makes four frames one after another and feeds each in pieces on a simulated clock, so no real
// time passes. The same seed gives the same pieces and times. The detector should be new, since
// the clock starts again at 0.
void MakeStream(const CWireFormat& wire, int nWidth, int nHeight, EFault fault, uint32_t nSeed,
                CWireDetector& detector) {
    CDevSimOptions options;
    options.m_nWidth = nWidth;
    options.m_nHeight = nHeight;
    options.m_wire = wire;
    // A JPEG line carries no size, so for JPEG only the picture's size is set and the wire stays
    // as the preset has it.
    if (wire.m_pixel != EPixelFormat::Jpeg) {
        options.m_wire->m_nWidth = nWidth;
        options.m_wire->m_nHeight = nHeight;
    }
    options.m_pattern = EPattern::Counter;
    options.m_bTextBetween = fault == EFault::TextBetween;
    std::mt19937 rng(nSeed);
    constexpr double kBytesPerMs = 100;  // 1 Mbaud
    // Kept in fractions of a millisecond: a piece of 50 bytes takes 0.5 ms, which whole numbers
    // would lose each time.
    double dNow = 0;
    const int nFrames = 4;
    for (int nFrame = 1; nFrame <= nFrames; ++nFrame) {
        QByteArray line = MakeWireFrame(options, cv::Mat(), nFrame).m_line;
        // Seven bytes from the middle, so the frame's start and end stay in place but its length
        // is wrong.
        if (fault == EFault::LostBytes && nFrame == 2) line.remove(line.size() / 2, 7);
        // Drops the first two fifths: of 1000 bytes the last 600 are seen, without the frame's
        // start.
        if (fault == EFault::JoinMidFrame && nFrame == 1) line = line.mid(line.size() * 2 / 5);
        // 150 to 209 ms of quiet before each frame, clearly more than the pauses made inside
        // frames.
        dNow += 150 + static_cast<double>(rng() % 60);
        int64_t nAt = 0;
        std::vector<int64_t> pausesAt;
        if (fault == EFault::PausesInFrames) pausesAt = {line.size() / 3, line.size() * 2 / 3};
        while (nAt < line.size()) {
            int64_t nPiece = 1 + static_cast<int64_t>(rng() % 3000);
            for (const int64_t nPause : pausesAt) {
                // Ends the piece exactly at the pause, or the equality test below would never see
                // that offset. With a pause at 10000, a piece of 2500 from 9000 is cut to 1000,
                // and the next round starts at 10000.
                if (nAt < nPause && nAt + nPiece > nPause) nPiece = nPause - nAt;
                // Added to at most 30 ms of transfer and 3 ms of jitter, this leaves inner pauses
                // near 73 ms at the longest, about half the shortest quiet between frames.
                if (nAt == nPause) dNow += 40;
            }
            nPiece = std::min<int64_t>(nPiece, line.size() - nAt);
            // The clock moves before the piece is fed, so a piece bears the time of its last byte,
            // as a read from a port would.
            dNow += static_cast<double>(nPiece) / kBytesPerMs + static_cast<double>(rng() % 4);
            detector.Feed(line.constData() + nAt, nPiece, static_cast<int64_t>(dNow));
            nAt += nPiece;
        }
    }
}

// The separator carries the inner quotes: put between two quotes in a message, the lines a and b
// read as "a" | "b". No candidates give an empty string.
QString CandidateLines(const CDetectResult& result) {
    QStringList lines;
    for (const CDetectCandidate& candidate : result.m_candidates) lines << candidate.m_strLine;
    return lines.join(QStringLiteral("\" | \""));
}

// A hit in first place is counted in both fields, so m_nTop1 never exceeds m_nTop3, and neither
// exceeds m_nCases.
struct CTally {
    int m_nCases = 0;
    int m_nTop1 = 0;
    int m_nTop3 = 0;
};

TEST(WireDetect, TruthTableOfTheSimulatorsStreams) {
    const std::vector<std::pair<int, int>> sizes{{160, 120}, {176, 144}, {320, 240}};
    const EFault faults[] = {EFault::None, EFault::LostBytes, EFault::TextBetween,
                             EFault::JoinMidFrame, EFault::PausesInFrames};
    std::map<QString, CTally> tally;
    CTally total;
    QStringList misses;
    // Goes up by one per case, so each has its own pieces and times. A preset added in the middle
    // changes the seeds of all cases after it.
    uint32_t nSeed = 1;
    for (const CWirePreset& preset : WirePresets()) {
        const CWireFormat wire = Format(QString::fromLatin1(preset.m_pszLine));
        std::vector<std::pair<int, int>> presetSizes = sizes;
        // The preset's own size is added only when it is not one of the three, so a 160x120 preset
        // is not counted twice. That makes 15 cases for such a preset and 20 for one with a size
        // of its own.
        if (wire.m_pixel != EPixelFormat::Jpeg &&
            std::find(sizes.begin(), sizes.end(), std::make_pair(wire.m_nWidth, wire.m_nHeight)) ==
                sizes.end()) {
            presetSizes.emplace_back(wire.m_nWidth, wire.m_nHeight);
        }
        for (const auto& [nWidth, nHeight] : presetSizes) {
            for (const EFault fault : faults) {
                CWireDetector detector;
                MakeStream(wire, nWidth, nHeight, fault, nSeed++, detector);
                // The preset's line at the size really sent; comparing with the preset itself
                // would fail every other size.
                CWireFormat want = wire;
                if (want.m_pixel != EPixelFormat::Jpeg) {
                    want.m_nWidth = nWidth;
                    want.m_nHeight = nHeight;
                }
                const CDetectResult result = detector.Detect(3);
                EXPECT_FALSE(result.m_bWrongBaud) << preset.m_pszName << " " << FaultName(fault);
                // The first use of a name creates a row of zeros. The reference stays valid while
                // other rows are added, as map entries do not move.
                CTally& row = tally[QString::fromLatin1(preset.m_pszName)];
                ++row.m_nCases;
                ++total.m_nCases;
                for (size_t i = 0; i < result.m_candidates.size(); ++i) {
                    // Compares what the formats mean on the wire, not the text of the lines. The
                    // loop stops at the first match, so one case adds at most one to each tally.
                    if (!SameWireBytes(result.m_candidates[i].m_format, want)) continue;
                    if (i == 0) {
                        ++row.m_nTop1;
                        ++total.m_nTop1;
                    }
                    ++row.m_nTop3;
                    ++total.m_nTop3;
                    // The frame shown with the line is a whole picture of the sent size.
                    const cv::Mat& frame = result.m_candidates[i].m_frame;
                    EXPECT_EQ(frame.cols, nWidth) << preset.m_pszName;
                    EXPECT_EQ(frame.rows, nHeight) << preset.m_pszName;
                    EXPECT_FALSE(result.m_candidates[i].m_strEvidence.isEmpty());
                    break;
                }
                // A case whose line came second or third is listed too. The list is only printed;
                // the two limits at the end decide.
                if (result.m_candidates.empty() ||
                    !SameWireBytes(result.m_candidates[0].m_format, want)) {
                    misses << QStringLiteral("%1 %2x%3 %4: got \"%5\" (%6)")
                                  .arg(QString::fromLatin1(preset.m_pszName))
                                  .arg(nWidth)
                                  .arg(nHeight)
                                  .arg(QString::fromLatin1(FaultName(fault)))
                                  .arg(CandidateLines(result))
                                  .arg(result.m_candidates.empty()
                                           ? result.m_strSeen
                                           : result.m_candidates[0].m_strEvidence);
                }
            }
        }
    }
    for (const auto& [strName, row] : tally) {
        std::printf("%-18s top-1 %2d/%2d  top-3 %2d/%2d\n", qPrintable(strName), row.m_nTop1,
                    row.m_nCases, row.m_nTop3, row.m_nCases);
    }
    for (const QString& strMiss : misses) std::printf("miss: %s\n", qPrintable(strMiss));
    std::printf("all: top-1 %d/%d, top-3 %d/%d\n", total.m_nTop1, total.m_nCases, total.m_nTop3,
                total.m_nCases);
    // Whole-number percentages without rounding: of 300 cases at least 285 must come first and at
    // least 297 among the candidates.
    EXPECT_GE(total.m_nTop1 * 100, total.m_nCases * 95);
    EXPECT_GE(total.m_nTop3 * 100, total.m_nCases * 99);
}

// Feeds bytes in random pieces a few milliseconds apart; a pause of nPauseMs before each
// offset in pausesAt.
void FeedInPieces(CWireDetector& detector, const QByteArray& bytes,
                  const std::vector<int64_t>& pausesAt, int64_t nPauseMs, uint32_t nSeed) {
    // The offsets must be in rising order, as the distance to the next one limits the piece and
    // would turn negative otherwise. Pieces of one seed are the same on each run.
    std::mt19937 rng(nSeed);
    int64_t nNow = 0;
    int64_t nAt = 0;
    size_t nNextPause = 0;
    while (nAt < bytes.size()) {
        int64_t nPiece = 1 + static_cast<int64_t>(rng() % 3000);
        if (nNextPause < pausesAt.size()) {
            // Tested before the piece is cut, so an offset of 0 puts quiet before the very first
            // byte.
            if (nAt == pausesAt[nNextPause]) {
                nNow += nPauseMs;
                ++nNextPause;
            }
            // Looks at the pause after the one just taken: with pauses at 0 and 76800, the pieces
            // from 0 on end exactly at 76800.
            if (nNextPause < pausesAt.size()) nPiece = std::min(nPiece, pausesAt[nNextPause] - nAt);
        }
        nPiece = std::min<int64_t>(nPiece, bytes.size() - nAt);
        // 1 to 4 ms whatever the piece's length, so the times tell pauses from flow but say
        // nothing about the line's rate.
        nNow += 1 + static_cast<int64_t>(rng() % 4);
        detector.Feed(bytes.constData() + nAt, nPiece, nNow);
        nAt += nPiece;
    }
}

// A smooth grey picture (ramps and a disc) with JPEG's start and the presets' markers written
// into its pixels at several places.
QByteArray GreyPictureWithSignatures(int nWidth, int nHeight, uint32_t nSeed) {
    // Smooth on purpose: neighbouring pixels and rows resemble each other, as in a real picture,
    // and the planted bytes are the only disturbance.
    cv::Mat image(nHeight, nWidth, CV_8UC1);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            // The ramps reach at most 199 + 49 = 248, so no value wraps round in a byte and makes
            // an edge.
            image.at<uint8_t>(y, x) = static_cast<uint8_t>((x * 200 / nWidth + y * 50 / nHeight));
        }
    }
    cv::circle(image, {nWidth / 2, nHeight / 2}, nHeight / 4, cv::Scalar(230), -1);
    // A new cv::Mat of its own has no padding between rows, so width times height bytes are the
    // whole picture. The array copies them and outlives the image.
    QByteArray bytes(reinterpret_cast<const char*>(image.data), nWidth * nHeight);
    std::mt19937 rng(nSeed);
    const QByteArray signatures[] = {QByteArray("\xFF\xD8\xFF\xE0", 4),
                                     "*RDY*",
                                     "RDY",
                                     QByteArray("\x55\xAA", 2),
                                     QByteArray("\xFF\xAA", 2),
                                     "SPRS",
                                     QByteArray("\xFF\xD8\xEA\x01", 4)};
    for (int k = 0; k < 4; ++k) {
        for (const QByteArray& signature : signatures) {
            // Leaves 8 bytes at the end, more than the longest signature's 5, so a replacement
            // never lengthens the picture. It needs more than 8 bytes to start with. Later
            // signatures may land on earlier ones.
            const int nAt = static_cast<int>(rng() % (bytes.size() - 8));
            bytes.replace(nAt, signature.size(), signature);
        }
    }
    return bytes;
}

// Any framing other than a gap counts, a length one too. Without candidates the answer is false.
bool NamesJpegOrMarker(const CDetectResult& result) {
    return std::any_of(result.m_candidates.begin(), result.m_candidates.end(),
                       [](const CDetectCandidate& candidate) {
                           return candidate.m_format.m_pixel == EPixelFormat::Jpeg ||
                                  candidate.m_format.m_framing != EFraming::Gap;
                       });
}

TEST(WireDetect, NothingToFindGivesUnknownWithWhatWasSeen) {
    struct CCase {
        const char* m_pszName;
        QByteArray m_bytes;
        std::vector<int64_t> m_pausesAt;
        const char* m_pszSeen;  // a part of what it says it saw
    };
    std::mt19937 rng(7);
    // One MiB from a fixed seed: long enough for chance repeats of short byte runs, yet the same
    // on every run.
    QByteArray random(1 << 20, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    QByteArray log;
    // The counters make each line differ while its shape recurs: i = 12 gives "[1.2] I (444) cam:
    // frame 12 ok, heap 179988 free".
    for (int i = 0; log.size() < 200000; ++i) {
        log += QStringLiteral("[%1.%2] I (%3) cam: frame %4 ok, heap %5 free\r\n")
                   .arg(i / 10)
                   .arg(i % 10)
                   .arg(i * 37)
                   .arg(i)
                   .arg(180000 - i)
                   .toLatin1();
    }
    // Bursts of 3000 to 92999 bytes after the first 5000: there are pauses to see, but no frame
    // size that comes back.
    std::vector<int64_t> irregular;
    for (int64_t nAt = 5000; nAt < random.size();
         nAt += 3000 + static_cast<int64_t>(rng() % 90000)) {
        irregular.push_back(nAt);
    }
    const CCase cases[] = {
        {"silence", QByteArray(), {}, "没有收到字节"},
        {"random bytes", random, {}, "无重复"},
        {"random bytes with pauses", random, irregular, "MB"},
        {"text log", log, {}, "文本"},
    };
    for (const CCase& test : cases) {
        CWireDetector detector;
        // The clock pauses only in the case that lists offsets. For silence the loop never runs,
        // so Detect is asked without a single Feed.
        FeedInPieces(detector, test.m_bytes, test.m_pausesAt, 200, 3);
        const CDetectResult result = detector.Detect(5);
        EXPECT_TRUE(result.m_candidates.empty())
            << test.m_pszName << ": " << CandidateLines(result).toStdString();
        EXPECT_TRUE(result.m_strSeen.contains(QString::fromUtf8(test.m_pszSeen)))
            << test.m_pszName << ": " << result.m_strSeen.toStdString();
    }
}

TEST(WireDetect, GreyPicturesHoldingSignaturesAreNoJpegAndNoMarker) {
    // One picture in a file: nothing recurs, so no line at all, and never a JPEG or marker.
    const QByteArray one = GreyPictureWithSignatures(320, 240, 1);
    const CDetectResult single = DetectWireBytes(one);
    EXPECT_FALSE(NamesJpegOrMarker(single)) << CandidateLines(single).toStdString();

    // Such pictures between pauses: the grey line they are.
    QByteArray stream;
    std::vector<int64_t> pausesAt;
    for (int k = 0; k < 4; ++k) {
        // Noted before the picture is added, so quiet comes before each one, the first included:
        // 0, 76800, 153600 and 230400.
        pausesAt.push_back(stream.size());
        // Another seed for each picture puts the signatures in other places, so none recurs at a
        // steady distance.
        stream += GreyPictureWithSignatures(320, 240, 10 + k);
    }
    CWireDetector detector;
    FeedInPieces(detector, stream, pausesAt, 200, 5);
    const CDetectResult result = detector.Detect(3);
    EXPECT_FALSE(NamesJpegOrMarker(result)) << CandidateLines(result).toStdString();
    // Must stop the test here, because the next check reads the first candidate.
    ASSERT_FALSE(result.m_candidates.empty()) << result.m_strSeen.toStdString();
    EXPECT_TRUE(
        SameWireBytes(result.m_candidates[0].m_format, Format(QStringLiteral("grey8 320x240"))))
        << result.m_candidates[0].m_strLine.toStdString();
}

// Dumps of the line (no times): what recurs in the bytes frames them.
TEST(WireDetect, DumpFilesWithoutTimes) {
    const char* const kPresets[] = {"rdy-grey",     "pico-hm01b0",  "arducam-jpeg",
                                    "arducam-mega", "esp32-length", "hex-grey"};
    for (const char* pszPreset : kPresets) {
        // The pointer is used unchecked, so each name in the list above has to be a preset.
        const CWireFormat wire =
            Format(QString::fromLatin1(FindWirePreset(QString::fromLatin1(pszPreset))->m_pszLine));
        CDevSimOptions options;
        options.m_nWidth = 160;
        options.m_nHeight = 120;
        options.m_wire = wire;
        CWireFormat want = wire;
        if (wire.m_pixel != EPixelFormat::Jpeg) {
            // Sets the simulator's size and the expected one together, so they cannot drift apart.
            options.m_wire->m_nWidth = want.m_nWidth = 160;
            options.m_wire->m_nHeight = want.m_nHeight = 120;
        }
        // Five frames back to back. With neither times nor quiet, only the bytes can show where a
        // frame begins.
        QByteArray dump;
        for (int nFrame = 1; nFrame <= 5; ++nFrame)
            dump += MakeWireFrame(options, cv::Mat(), nFrame).m_line;
        const CDetectResult result = DetectWireBytes(dump, 3);
        // The right line may stand at any place among the candidates here, unlike the first place
        // that the live streams mostly have to reach.
        const bool bFound = std::any_of(result.m_candidates.begin(), result.m_candidates.end(),
                                        [&](const CDetectCandidate& candidate) {
                                            return SameWireBytes(candidate.m_format, want);
                                        });
        EXPECT_TRUE(bFound) << pszPreset << ": " << CandidateLines(result).toStdString() << " / "
                            << result.m_strSeen.toStdString();
    }
}

// A device at one rate read by a PC at another: the detector names no line and says the rate
// looks wrong; at the device's own rate it finds the line.
TEST(WireDetect, WrongBaudRateIsSaid) {
    // 11 rates make 121 pairs: 11 equal ones and 110 wrong ones. The closest neighbours are 921600
    // and 1000000.
    const int kRates[] = {9600,   19200,  38400,   57600,   115200, 230400,
                          460800, 921600, 1000000, 2000000, 3000000};
    const CWireFormat wire = Format(QStringLiteral("grey8 160x120 marker=\"*RDY*\""));
    CDevSimOptions options;
    options.m_wire = wire;
    options.m_pattern = EPattern::Gradient;
    QStringList failures;
    int nWrongPairs = 0;
    int nSaid = 0;
    for (const int nDevice : kRates) {
        for (const int nPc : kRates) {
            QByteArray stream;
            std::vector<int64_t> pausesAt;
            for (int nFrame = 1; nFrame <= 4; ++nFrame) {
                // Taken from the stream as read, since the number of characters the PC sees need
                // not be the number sent.
                pausesAt.push_back(stream.size());
                stream += UartRead(MakeWireFrame(options, cv::Mat(), nFrame).m_line, nDevice, nPc);
            }
            CWireDetector detector;
            FeedInPieces(detector, stream, pausesAt, 200, static_cast<uint32_t>(nDevice ^ nPc));
            const CDetectResult result = detector.Detect(3);
            // Equal rates are the control: without them a detector that calls every stream wrong
            // would pass.
            if (nDevice == nPc) {
                EXPECT_FALSE(result.m_bWrongBaud) << nDevice;
                ASSERT_FALSE(result.m_candidates.empty()) << nDevice;
                EXPECT_TRUE(SameWireBytes(result.m_candidates[0].m_format, wire)) << nDevice;
                continue;
            }
            ++nWrongPairs;
            // Mis-read characters never look like the line that was sent.
            EXPECT_FALSE(!result.m_candidates.empty() &&
                         SameWireBytes(result.m_candidates[0].m_format, wire))
                << nDevice << " read at " << nPc;
            // Both are needed: a warning beside a candidate line would still offer the user
            // something wrong.
            if (result.m_bWrongBaud && result.m_candidates.empty()) {
                ++nSaid;
            } else {
                // The last two texts go in with one call, so a percent sign and digit inside a
                // line is not taken for a place to fill.
                failures << QStringLiteral("device %1, PC %2: %3 / %4")
                                .arg(nDevice)
                                .arg(nPc)
                                .arg(CandidateLines(result), result.m_strSeen);
            }
        }
    }
    // The nearest common rates are 8.5 % apart: no pair reads right, so every one is said.
    std::printf("wrong rate said for %d of %d pairs\n", nSaid, nWrongPairs);
    // Compared once after all pairs, so one run lists every pair that went unsaid.
    EXPECT_EQ(nSaid, nWrongPairs) << qPrintable(failures.join(QLatin1Char('\n')));
}

}  // namespace
