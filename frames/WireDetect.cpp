// The wire line detector: text, JPEG signatures, lengths, pauses and repeats find where frames
// lie (WireDetectEvidence.cpp); the picture each pixel format and size makes ranks what fits
// (WireDetectPictures.cpp); the real framer checks it. Here: the candidates and their ranking.
#include "frames/WireDetect.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "frames/FrameProgress.h"
#include "frames/WireDetectShared.h"
#include "frames/WireFramer.h"
#include "frames/WirePixels.h"

// The evidence and the pictures are the detector's own, shared by its files only.
using namespace wire_detect;

namespace {

// ----- candidates -------------------------------------------------------------------------

struct CDraft {
    // Detect writes this out with WireLine and parses it back before checking it, so a setting the
    // text form cannot carry has no part in the result.
    CWireFormat m_format;
    double m_dQuality = 0;  // 0 to 1, from the picture or the JPEG's own structure
    QString m_strEvidence;
};

// Only asks whether more than 97% of the bytes are printable: 971 of 1000 pass, 970 do not.
// Whether that text is hex is settled in Detect, by the counts ReadHexText returns.
bool IsTextHexStream(const QByteArray& bytes) {
    return PrintableShare(bytes) > 0.97;
}

// Runs the real framer with the line over the stream: the share of the bytes it explains and
// the first frame it gives.
struct CCheck {
    double m_dExplained = 0;
    int64_t m_nFrames = 0;
    QByteArray m_frame;
};

// The bytes are the stream as it came, while nTotalDecoded is its size after any hex decoding. For
// a hex line the share is thus measured in decoded bytes: "AA 55 " is six characters but counts as
// two. Pauses must be in stream order, with offsets into these same bytes.
CCheck CheckWithFramer(const CWireFormat& format, const QByteArray& bytes,
                       const std::vector<CWireDetector::CPause>& pauses, int64_t nTotalDecoded) {
    CCheck check;
    CWireFramer framer(format);
    std::vector<CWireEvent> events;
    // A made-up clock: it starts at 0 and moves only by the recorded pauses, so the framer sees
    // the silences but not how long the bytes themselves took.
    int64_t nNow = 0;
    int64_t nAt = 0;
    // Only gap framing with a gap time needs the pauses replayed; every other line gets the whole
    // stream in the single Feed below.
    const bool bTimed = format.m_framing == EFraming::Gap && format.m_nGapMs > 0;
    if (bTimed) {
        for (const auto& pause : pauses) {
            framer.Feed(bytes.constData() + nAt, pause.m_nOffset - nAt, nNow, events);
            nAt = pause.m_nOffset;
            nNow += pause.m_nMs;
            // The clock must move before this call, otherwise the framer would be told of a
            // silence of no length and could not cut there.
            framer.Idle(nNow, events);
        }
    }
    // Feeds what follows the last replayed pause, or everything when nothing was replayed. Finish
    // then adds the events that come only at the end of the stream, and they count like the
    // others.
    framer.Feed(bytes.constData() + nAt, bytes.size() - nAt, nNow, events);
    framer.Finish(events);
    // What surrounds one payload on the wire, added for each frame so that good framing can reach
    // a share of 1. A 2-byte marker, a skip of 4 and a 2-byte trailer add 8 per frame.
    int64_t nOverhead = format.m_marker.Size() + format.m_sync.Size() + format.m_nLengthBytes +
                        format.m_nSkip + format.m_trailer.Size();
    int64_t nExplained = 0;
    for (const CWireEvent& event : events) {
        if (event.m_kind == CWireEvent::EKind::Frame) {
            if (check.m_frame.isEmpty()) check.m_frame = event.m_bytes;
            ++check.m_nFrames;
            nExplained += event.m_bytes.size() + nOverhead;
        } else if (event.m_kind == CWireEvent::EKind::Text && !format.m_bHex) {
            nExplained += event.m_bytes.size() + 2;
        }
    }
    // The overhead is an estimate that may count more bytes than there are, hence the cap at 1; an
    // empty stream gives 0 rather than a division by zero.
    check.m_dExplained =
        nTotalDecoded > 0 ? std::min(1.0, static_cast<double>(nExplained) / nTotalDecoded) : 0;
    return check;
}

// Drafts a line for a stream of JPEGs, preferring a length field found in front of them. The spans
// must be in stream order and not overlap, as each one's end bounds the search before the next.
// One draft is always added, and a second without the length when one was found.
void AddJpegDrafts(const QByteArray& bytes, const std::vector<CSpan>& jpegs, bool bHex,
                   std::vector<CDraft>& drafts) {
    CWireFormat format;
    format.m_pixel = EPixelFormat::Jpeg;
    format.m_framing = EFraming::Jpeg;
    format.m_bHex = bHex;
    QString strEvidence = QStringLiteral("%1 张 JPEG (FF D8 FF … FF D9)").arg(jpegs.size());

    // A length in front of each JPEG equal to its size, maybe a few bytes before it.
    struct CLengthFit {
        int m_nBytes;
        bool m_bBig;
        int m_nSkip;
        int m_nHits;
    };
    std::optional<CLengthFit> best;
    // Only strictly more hits replace the best, so on a tie the earlier try wins: smaller skip,
    // then wider length, then little endian. For a JPEG of 5000 bytes after 88 13 00 00, four
    // bytes at skip 0 read 5000, and so do two bytes at skip 2; the first is kept.
    for (int nSkip = 0; nSkip <= 16; ++nSkip) {
        for (const int nLength : {4, 3, 2}) {
            for (const bool bBig : {false, true}) {
                int nHits = 0;
                int nRoom = 0;
                for (size_t i = 0; i < jpegs.size(); ++i) {
                    const int64_t nAt = jpegs[i].m_nStart - nSkip - nLength;
                    const int64_t nPrevEnd = i == 0 ? 0 : jpegs[i - 1].m_nEnd;
                    // A field that would start before the stream or inside the previous JPEG
                    // cannot exist, so this JPEG speaks neither for nor against the guess.
                    if (nAt < nPrevEnd) continue;
                    ++nRoom;
                    const int64_t nSize = jpegs[i].m_nEnd - jpegs[i].m_nStart;
                    if (ReadLength(bytes, nAt, nLength, bBig) == nSize) ++nHits;
                }
                // A frame that lost bytes keeps its length: most, not all, must agree.
                const bool bEnough = nHits == nRoom || (nHits >= 2 && nHits * 10 >= nRoom * 6);
                // Of 5 JPEGs with room, 3 hits are enough (30 >= 30) and 2 are not (20 < 30); a
                // single JPEG needs its one hit. The test for at least one hit matters because
                // with no room at all 0 == 0 would pass as agreement.
                if (nHits >= 1 && bEnough && (!best || nHits > best->m_nHits)) {
                    best = CLengthFit{nLength, bBig, nSkip, nHits};
                }
            }
        }
    }
    if (best) {
        format.m_framing = EFraming::Length;
        format.m_nLengthBytes = best->m_nBytes;
        format.m_bLengthBigEndian = best->m_bBig;
        format.m_nSkip = best->m_nSkip;
        // What lies between one JPEG's end and the next one's length: trailer, text, sync.
        std::vector<QByteArray> gaps;
        // What precedes the first length is kept apart from the gaps: no JPEG comes before it, so
        // it can show the sync without a trailer in front.
        QByteArray lead;
        for (size_t i = 0; i < jpegs.size(); ++i) {
            const int64_t nLengthAt = jpegs[i].m_nStart - best->m_nSkip - best->m_nBytes;
            const int64_t nPrevEnd = i == 0 ? 0 : jpegs[i - 1].m_nEnd;
            if (nLengthAt < nPrevEnd) continue;
            const QByteArray gap = bytes.mid(nPrevEnd, nLengthAt - nPrevEnd);
            if (i == 0) {
                lead = gap;
            } else {
                gaps.push_back(gap);
            }
        }
        // Bytes shared just before each length belong to the next frame, bytes shared just after
        // each JPEG to the one that ended. Text between them may vary without spoiling either.
        QByteArray sync = CutAtText(CommonSuffix(gaps, kMaxPatternFound), false);
        QByteArray trailer = CutAtText(CommonPrefix(gaps, kMaxPatternFound), true);
        if (!gaps.empty() && sync.size() == gaps.front().size()) {
            // The same bytes every time: split them into the trailer and the sync.
            const QByteArray whole = sync;
            // A gap of 55 AA A5 5A with A5 5A before the first length gives the sync A5 5A, which
            // leaves 55 AA as the trailer.
            if (!lead.isEmpty() && whole.endsWith(lead)) {
                sync = lead;
            } else if (const int nAgain = whole.indexOf(whole[0], 1); nAgain > 0) {
                // Without that help, a second occurrence of the gap's first byte is taken as the
                // start of the sync: AA 55 AA 55 splits into trailer AA 55 and sync AA 55. If the
                // byte does not recur, the whole gap stays the sync.
                sync = whole.mid(nAgain);
            }
            trailer = whole.left(whole.size() - sync.size());
        } else if (gaps.empty()) {
            // With no gap to compare, the tail of the lead is the only guess at a sync, and
            // nothing shows a trailer.
            sync = CutAtText(lead.right(kMaxPatternFound), false);
            trailer.clear();
        }
        if (!sync.isEmpty()) format.m_sync = WirePatternOf(sync);
        if (!trailer.isEmpty()) format.m_trailer = WirePatternOf(trailer.left(8));
        strEvidence += QStringLiteral("；每张前 %1 字节长度 (%2%3) 等于 JPEG 大小")
                           .arg(best->m_nBytes)
                           .arg(best->m_bBig ? QStringLiteral("be") : QStringLiteral("le"))
                           .arg(best->m_nBytes * 8);
        if (!sync.isEmpty()) {
            strEvidence += QStringLiteral("，前有 %1").arg(WirePatternText(WirePatternOf(sync)));
        }
        if (!trailer.isEmpty()) {
            strEvidence +=
                QStringLiteral("，后有 %1").arg(WirePatternText(WirePatternOf(trailer.left(8))));
        }
    }
    // The length line stays ahead of the plain one below when both decode: at the least share
    // Detect accepts it scores 0.97 * (0.8 + 0.2 * 0.3) = 0.834, against at most 0.8 for the plain
    // one.
    drafts.push_back({format, 0.97, strEvidence});
    if (best) {
        // The same JPEGs found by their own structure, should the lengths be a coincidence.
        CWireFormat plain;
        plain.m_pixel = EPixelFormat::Jpeg;
        plain.m_framing = EFraming::Jpeg;
        plain.m_bHex = bHex;
        drafts.push_back(
            {plain, 0.8, QStringLiteral("%1 张 JPEG (FF D8 FF … FF D9)").arg(jpegs.size())});
    }
}

// One way to cut the stream, before any pixel format or size is known. AddRawDrafts collects these
// first and then crosses each with the pictures its payload can make.
struct CFramingOption {
    CWireFormat m_format;  // framing fields only
    int64_t m_nPayloadAt;  // offset of the payload in a cycle
    int64_t m_nPayload;    // payload bytes (0: any factor of what remains)
    QString m_strEvidence;
    double m_dPrior = 1;  // how strongly the framing itself is shown
};

// Text lines a device prints before and after a frame, at the cycle's ends: a printable run up
// to a line end at the start, and one ending in a line end at the end.
QByteArray StripTextLines(const QByteArray& part) {
    int nFrom = 0;
    while (true) {
        const int nEnd = part.indexOf('\n', nFrom);
        if (nEnd < 0 || nEnd - nFrom > 200) break;
        // At least three characters must stand before the line end, so "T=5" is dropped as text
        // while "OK" stays. This keeps a stray 0A among pixels from taking a byte or two with it.
        bool bText = nEnd - nFrom >= 3;
        for (int i = nFrom; bText && i < nEnd; ++i) bText = IsPrintable(At(part, i));
        if (!bText) break;
        nFrom = nEnd + 1;
    }
    // The back is trimmed no further than where the front stopped, so a part made of text lines
    // alone comes out empty.
    int nTo = part.size();
    while (nTo > nFrom && part[nTo - 1] == '\n') {
        int nStart = nTo - 1;
        while (nStart > nFrom && nTo - nStart <= 200 && IsPrintable(At(part, nStart - 1))) --nStart;
        // The count includes the line end, so 4 here is the same three characters as at the front.
        // The run goes back over whatever is printable, so printable frame bytes right before the
        // text are taken too; AddRawDrafts allows for that with a guessed trailer.
        if (nTo - nStart > 200 || nTo - nStart < 4) break;
        nTo = nStart;
    }
    return part.mid(nFrom, nTo - nFrom);
}

// Turns a cycle into drafts: whole cycles are stripped of text and reduced to those of one size,
// their common head and tail suggest framings, and each framing's payload is scored as a picture.
// Nothing is added when no whole cycle fits in the bytes or no picture beats noise.
void AddRawDrafts(const QByteArray& bytes, const CCycles& cycles, bool bHex,
                  std::vector<CDraft>& drafts) {
    std::vector<QByteArray> parts;
    QByteArray firstWithTail;  // the first cycle, text before it dropped, text after it kept
    for (const int64_t nStart : cycles.m_starts) {
        if (firstWithTail.isEmpty() && nStart + cycles.m_nPeriod <= bytes.size()) {
            const QByteArray whole = bytes.mid(nStart, cycles.m_nPeriod);
            const QByteArray stripped = StripTextLines(whole);
            // Finds again where the stripped part began, by its first 8 bytes, so that only the
            // text in front is dropped.
            firstWithTail = whole.mid(whole.indexOf(stripped.left(8)));
        }
        if (nStart + cycles.m_nPeriod <= bytes.size()) {
            parts.push_back(StripTextLines(bytes.mid(nStart, cycles.m_nPeriod)));
        }
        if (parts.size() >= 16) break;
    }
    if (parts.empty()) return;
    // Cycles whose text lines differ in length still hold frames of one size.
    std::map<int64_t, int> lengths;
    for (const QByteArray& part : parts) ++lengths[part.size()];
    // The commonest length wins: of 9600, 9600 and 9612 it is 9600. On a tie the shorter one does,
    // because the map is ordered by length and max_element returns the first of equals.
    const int64_t nPeriod =
        std::max_element(lengths.begin(), lengths.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    const bool bText = nPeriod != cycles.m_nPeriod;
    // From here all parts have one size, so an offset from either end means the same place in
    // each.
    parts.erase(std::remove_if(parts.begin(), parts.end(),
                               [&](const QByteArray& part) { return part.size() != nPeriod; }),
                parts.end());
    const QByteArray prefix = CommonPrefix(parts, kMaxSkipFound + kMaxPatternFound);
    const QByteArray suffix = CommonSuffix(parts, 16);
    // A single cycle agrees with itself everywhere, which proves nothing. Lead and trailer then
    // stay empty, no length or marker is tried, and only the bare frame below remains.
    const bool bRepeats = parts.size() >= 2;
    QString strEvery;
    if (cycles.m_nPauseMs > 0) {
        strEvery = QStringLiteral("帧间停 %1 ms").arg(cycles.m_nPauseMs);
    } else if (bHex) {
        strEvery = QStringLiteral("文本行分隔");
    }
    if (bText) strEvery += QStringLiteral("%1帧间有文本行").arg(strEvery.isEmpty() ? "" : "，");

    std::vector<CFramingOption> options;
    const QByteArray trailer = bRepeats ? NonZeroTail(suffix) : QByteArray();
    const QByteArray lead = bRepeats ? NonZeroLead(prefix) : QByteArray();
    // A length in the repeating head equal to the rest of the cycle.
    for (int nAt = 0; bRepeats && nAt <= std::min<int>(16, prefix.size()); ++nAt) {
        for (const int nLength : {4, 3, 2}) {
            if (nAt + nLength > prefix.size()) continue;
            for (const bool bBig : {true, false}) {
                const int64_t nValue = ReadLength(prefix, nAt, nLength, bBig);
                if (nValue < kMinFrameBytes) continue;
                const int64_t nRest = nPeriod - nAt - nLength - nValue;
                if (nRest < 0 || nRest > 24) continue;
                // The known trailer claims the leftover first and only what it cannot cover
                // becomes skip. The limit of 24 above is the 16 bytes looked at for a suffix plus
                // the 8 of skip allowed here.
                const int64_t nTrailer = std::min<int64_t>(trailer.size(), nRest);
                const int64_t nSkip = nRest - nTrailer;
                if (nSkip > 8) continue;
                CFramingOption option;
                option.m_format.m_framing = EFraming::Length;
                if (nAt > 0) option.m_format.m_sync = WirePatternOf(prefix.left(nAt));
                option.m_format.m_nLengthBytes = nLength;
                option.m_format.m_bLengthBigEndian = bBig;
                option.m_format.m_nSkip = static_cast<int32_t>(nSkip);
                if (nTrailer > 0)
                    option.m_format.m_trailer = WirePatternOf(trailer.right(nTrailer));
                option.m_nPayloadAt = nAt + nLength + nSkip;
                option.m_nPayload = nValue;
                // A length that matches is strong evidence; the nearest to the start the best.
                option.m_dPrior = 1.1 - 0.002 * nAt - 0.002 * nSkip - 0.01 * (4 - nLength);
                option.m_strEvidence =
                    QStringLiteral("每 %1 字节一帧，第 %2 字节起的长度 (%3%4) = %5")
                        .arg(GroupedNumber(nPeriod))
                        .arg(nAt)
                        .arg(bBig ? QStringLiteral("be") : QStringLiteral("le"))
                        .arg(nLength * 8)
                        .arg(GroupedNumber(nValue));
                options.push_back(option);
                // Text right after the payload may have swallowed a printable trailer; as long
                // as the sync is a guess worth listing.
                const QByteArray after = firstWithTail.mid(option.m_nPayloadAt + nValue);
                // The guessed trailer is as long as the sync and is read from the cycle that kept
                // its trailing text. It ranks just below the line without it, and both must still
                // pass the framer.
                if (bText && nRest == 0 && nAt > 0 && after.size() > nAt) {
                    CFramingOption guess = option;
                    guess.m_format.m_trailer = WirePatternOf(after.left(nAt));
                    guess.m_dPrior = option.m_dPrior - 0.005;
                    options.push_back(guess);
                }
            }
        }
    }
    // A marker: the bytes every cycle starts with, a skip, and a trailer. Where the marker ends
    // and constant pixels begin the sizes tell.
    std::vector<int> leadSizes;
    // A lead of one byte gives no marker, since a single value turns up too easily among pixels.
    for (int nLead = 2; nLead <= lead.size(); ++nLead) leadSizes.push_back(nLead);
    for (const int nLead : leadSizes)
        for (const bool bWithTrailer : {true, false}) {
            // Without a trailer the first pass already gives the bare marker, so the second would
            // only repeat it.
            if (lead.isEmpty() || (!bWithTrailer && trailer.isEmpty())) continue;
            const QByteArray marker = lead.left(nLead);
            const int64_t nTrailer = bWithTrailer ? trailer.size() : 0;
            const int64_t nRemain = nPeriod - marker.size() - nTrailer;
            // Skipped bytes must lie in the head that every cycle shares; bytes that change from
            // frame to frame are left to the payload.
            const int64_t nMaxSkip =
                std::min<int64_t>(kMaxSkipFound, prefix.size() - marker.size());
            std::vector<int64_t> payloads{nRemain};
            for (const auto& size : kSensorSizes) {
                for (int nBpp = 1; nBpp <= 3; ++nBpp) {
                    const int64_t nFrame = int64_t{size[0]} * size[1] * nBpp;
                    // If 160 x 120 is among the sizes, 2 bytes a pixel make 38400, and a remainder
                    // of 38406 gives a second payload with a skip of 6, provided 6 more bytes of
                    // the head recur.
                    if (nFrame < nRemain && nRemain - nFrame <= nMaxSkip)
                        payloads.push_back(nFrame);
                }
            }
            for (const int64_t nPayload : payloads) {
                CFramingOption option;
                option.m_format.m_framing = EFraming::Marker;
                option.m_format.m_marker = WirePatternOf(marker);
                option.m_format.m_nSkip = static_cast<int32_t>(nRemain - nPayload);
                if (nTrailer > 0) option.m_format.m_trailer = WirePatternOf(trailer);
                option.m_nPayloadAt = marker.size() + option.m_format.m_nSkip;
                option.m_nPayload = nPayload;
                // The whole recurring run as the marker, no skip where none is needed, the trailer.
                option.m_dPrior = 1.0 - 0.002 * (lead.size() - nLead) -
                                  (option.m_format.m_nSkip > 0 ? 0.004 : 0) -
                                  (bWithTrailer ? 0 : 0.08);
                option.m_strEvidence =
                    QStringLiteral("每 %1 字节一个 %2")
                        .arg(GroupedNumber(nPeriod), WirePatternText(option.m_format.m_marker));
                if (!strEvery.isEmpty()) option.m_strEvidence += QStringLiteral("，") + strEvery;
                options.push_back(option);
            }
        }
    // Bare frames between pauses (or text lines).
    if (!cycles.m_bFromRepeats || !bRepeats || lead.isEmpty()) {
        // Repeats with a lead have a marker to cut at, so bare frames are offered only for cycles
        // from boundaries, for a single cycle, or where no lead was found.
        CFramingOption option;
        option.m_format.m_framing = EFraming::Gap;
        // Pauses of 40 ms between frames and up to 10 ms inside them give a gap of 25 ms. The
        // floor of 1 matters because CheckWithFramer replays pauses only for a gap above 0.
        if (cycles.m_nPauseMs > 0) {
            // Longer than any pause inside a frame, shorter than those between frames.
            option.m_format.m_nGapMs = static_cast<int32_t>(
                std::max<int64_t>(1, (cycles.m_nPauseMs + cycles.m_nInnerPauseMs) / 2));
        }
        option.m_nPayloadAt = 0;
        option.m_nPayload = nPeriod;
        option.m_dPrior = 0.97;
        option.m_strEvidence =
            cycles.m_nPauseMs > 0 ? QStringLiteral("停顿之间 %1 字节 (停 %2 ms)")
                                        .arg(GroupedNumber(nPeriod))
                                        .arg(cycles.m_nPauseMs)
            : bHex ? QStringLiteral("文本行之间 %1 字节").arg(GroupedNumber(nPeriod))
                   : QStringLiteral("每 %1 字节重复").arg(GroupedNumber(nPeriod));
        options.push_back(option);
    }

    for (const CFramingOption& option : options) {
        const QByteArray payload = parts.front().mid(option.m_nPayloadAt, option.m_nPayload);
        // QByteArray::mid returns fewer bytes when the part ends early, and a short payload would
        // be scored at the wrong size.
        if (payload.size() != option.m_nPayload) continue;
        const std::vector<CPicture> pictures = ScorePictures(payload);
        int nTaken = 0;
        for (const CPicture& picture : pictures) {
            // Stops at the first picture over the noise cost, so the list must come cheapest first
            // or better ones behind it would be lost.
            if (picture.m_dCost > kNoiseCost || nTaken >= 6) break;
            ++nTaken;
            CDraft draft;
            draft.m_format = option.m_format;
            draft.m_format.m_pixel = picture.m_pixel;
            draft.m_format.m_nWidth = picture.m_nWidth;
            draft.m_format.m_nHeight = picture.m_nHeight;
            draft.m_format.m_bHex = bHex;
            // The picture leads and the framing adjusts it: a cost of 0.2 behind a prior of 1.096
            // gives 0.877.
            draft.m_dQuality = std::clamp(1 - picture.m_dCost, 0.0, 1.0) * option.m_dPrior;
            draft.m_strEvidence = QStringLiteral("%1；%2 宽时行最相似 (%3)")
                                      .arg(option.m_strEvidence)
                                      .arg(picture.m_nWidth)
                                      .arg(picture.m_dRowLikeness, 0, 'f', 2);
            if (!picture.m_strNote.isEmpty())
                draft.m_strEvidence += QStringLiteral("；") + picture.m_strNote;
            drafts.push_back(draft);
        }
    }
}

// Decodes hex text if there is any, drafts lines from JPEGs or else from cycles, runs each through
// the framer, then ranks them and drops doubles. The wrong-baud check comes last, because it needs
// to know which candidates survived. What was noticed on the way is gathered in seen, even when no
// line is found.
CDetectResult Detect(const QByteArray& raw, const std::vector<CWireDetector::CPause>& pauses,
                     int nMost) {
    CDetectResult result;
    if (raw.isEmpty()) {
        result.m_strSeen = QStringLiteral("没有收到字节");
        return result;
    }
    QStringList seen{SizeText(raw.size())};
    QByteArray bytes = raw;
    std::vector<CWireDetector::CPause> bounds = pauses;
    bool bHex = false;
    const bool bText = IsTextHexStream(raw);
    if (bText) {
        CHexText hex = ReadHexText(raw);
        if (hex.m_bytes.size() >= kMinFrameBytes && hex.m_nHexLines > hex.m_nTextLines) {
            bHex = true;
            bytes = hex.m_bytes;
            // The pauses are offsets into the text and do not fit the decoded bytes, so the line
            // boundaries take their place, with a duration of 0.
            bounds.clear();
            for (const int64_t nAt : hex.m_boundaries) bounds.push_back({nAt, 0});
            seen << QStringLiteral("十六进制文本 (%1 字节)").arg(GroupedNumber(bytes.size()));
        } else {
            seen << QStringLiteral("文本 (%1 行, 不是十六进制)").arg(hex.m_nTextLines);
        }
    }

    std::vector<CDraft> drafts;
    const std::vector<CSpan> jpegs = FindJpegs(bytes);
    int64_t nJpegBytes = 0;
    for (const CSpan& span : jpegs) nJpegBytes += span.m_nEnd - span.m_nStart;
    // One JPEG must fill at least half of the bytes, 5000 of 10000, as a smaller one may be
    // chance; two or more count whatever their share.
    if (!jpegs.empty() && (nJpegBytes * 2 >= bytes.size() || jpegs.size() >= 2)) {
        AddJpegDrafts(bytes, jpegs, bHex, drafts);
    } else if (!bText || bHex) {
        if (!jpegs.empty()) seen << QStringLiteral("%1 张 JPEG 只占少数字节").arg(jpegs.size());
        CCycles cycles = CyclesFromBoundaries(bounds, bytes.size());
        // Pauses or text lines are tried first; the bytes are searched for repeats only when those
        // give no period, and not for hex.
        if (cycles.m_nPeriod == 0 && !bHex) cycles = CyclesFromRepeats(bytes);
        if (cycles.m_nPeriod > 0) {
            AddRawDrafts(bytes, cycles, bHex, drafts);
            if (drafts.empty()) {
                seen << QStringLiteral("每 %1 字节重复, 但没有一种像素格式与尺寸成图")
                            .arg(GroupedNumber(cycles.m_nPeriod));
            }
        } else {
            seen << (pauses.empty() ? QStringLiteral("无停顿") : QStringLiteral("停顿不成周期"));
            seen << QStringLiteral("无重复");
        }
        if (!bText) seen << QStringLiteral("无文本");
    }

    // Each line as the framer reads it: a line only counts as far as it frames the bytes.
    std::vector<CDetectCandidate> candidates;
    for (const CDraft& draft : drafts) {
        const QString strLine = WireLine(draft.m_format);
        QString strError;
        const std::optional<CWireFormat> parsed = ParseWireLine(strLine, &strError);
        if (!parsed) continue;
        // The first draft with a given line stands, even if a later one had a higher quality.
        if (std::any_of(candidates.begin(), candidates.end(),
                        [&](const CDetectCandidate& c) { return c.m_strLine == strLine; })) {
            continue;
        }
        // The raw stream goes in with its own pauses, since a hex line has the framer undo the
        // text itself; only the total is the decoded size.
        const CCheck check = CheckWithFramer(*parsed, raw, pauses, bytes.size());
        if (check.m_nFrames == 0 || check.m_dExplained < 0.3) continue;
        CDetectCandidate candidate;
        candidate.m_format = *parsed;
        candidate.m_strLine = strLine;
        // Lost bytes cost a length framing more frames than others: the framer's share
        // confirms a line more than it ranks one.
        candidate.m_dScore = draft.m_dQuality * (0.8 + 0.2 * check.m_dExplained);
        candidate.m_strEvidence = draft.m_strEvidence;
        // A frame that does not decode leaves the line listed without a picture, at half its
        // score.
        if (!DecodeWireFrame(*parsed, check.m_frame, candidate.m_frame, nullptr)) {
            candidate.m_frame.release();
            candidate.m_dScore *= 0.5;
        }
        candidates.push_back(candidate);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CDetectCandidate& a, const CDetectCandidate& b) {
                         return a.m_dScore > b.m_dScore;
                     });
    // A marker cut shorter with the rest skipped frames the same bytes: only the best stays.
    std::vector<CDetectCandidate> distinct;
    for (CDetectCandidate& candidate : candidates) {
        const CWireFormat& f = candidate.m_format;
        // Marker AA 55 01 02 with no skip and marker AA 55 with a skip of 2 both put the payload
        // at byte 4. The list is already sorted, so the one kept is the higher scored.
        const bool bSame = std::any_of(distinct.begin(), distinct.end(), [&](const auto& kept) {
            const CWireFormat& g = kept.m_format;
            return f.m_framing == EFraming::Marker && g.m_framing == EFraming::Marker &&
                   f.m_pixel == g.m_pixel && f.m_nWidth == g.m_nWidth &&
                   f.m_nHeight == g.m_nHeight && f.m_trailer == g.m_trailer &&
                   f.m_marker.Size() + f.m_nSkip == g.m_marker.Size() + g.m_nSkip;
        });
        if (!bSame) distinct.push_back(std::move(candidate));
    }
    candidates = std::move(distinct);
    if (candidates.size() > static_cast<size_t>(nMost)) candidates.resize(nMost);
    result.m_candidates = std::move(candidates);
    const CMisreadSigns signs = MisreadSigns(raw);
    // A black picture is all zeros too, but at a sensor's size.
    const bool bSensorSized =
        std::any_of(result.m_candidates.begin(), result.m_candidates.end(), [](const auto& c) {
            return c.m_format.m_pixel == EPixelFormat::Jpeg ||
                   IsSensorSize(c.m_format.m_nWidth, c.m_format.m_nHeight);
        });
    // Printable text rules a wrong rate out. Zeros alone count as a sign only when no candidate is
    // a JPEG or of a sensor's size; the other signs count regardless.
    result.m_bWrongBaud = !bText && (signs.m_bSigns || (signs.m_bAllZero && !bSensorSized));
    if (result.m_bWrongBaud) {
        // Pictures seen in mis-read characters are chance: only a sensor's size or a JPEG's
        // own structure stays believable.
        std::erase_if(result.m_candidates, [](const CDetectCandidate& candidate) {
            const CWireFormat& f = candidate.m_format;
            return f.m_pixel != EPixelFormat::Jpeg && !IsSensorSize(f.m_nWidth, f.m_nHeight);
        });
    }
    if (result.m_bWrongBaud) seen << QStringLiteral("看起来波特率不对");
    result.m_strSeen = seen.join(QStringLiteral(", "));
    return result;
}

// Not symmetric: a byte that want marks as any matches whatever got holds there, while got's own
// any marks are not looked at. The sizes must be equal in either case.
bool SamePattern(const CWirePattern& got, const CWirePattern& want) {
    if (got.Size() != want.Size()) return false;
    for (int i = 0; i < want.Size(); ++i) {
        if (want.m_any[i] == '\0' && got.m_bytes[i] != want.m_bytes[i]) return false;
    }
    return true;
}

}  // namespace

QString wire_detect::SizeText(int64_t nBytes) {
    if (nBytes >= 1 << 20) return QStringLiteral("%1 MB").arg(nBytes / 1048576.0, 0, 'f', 1);
    if (nBytes >= 1 << 10) return QStringLiteral("%1 KB").arg(nBytes / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 字节").arg(nBytes);
}

// Times must come from one clock that does not go below 0, as -1 stands for no bytes yet. A
// silence is noted only when the next bytes arrive, so one still running at the end is not in the
// list.
void CWireDetector::Feed(const char* pBytes, int64_t nBytes, int64_t nNowMs) {
    if (nBytes <= 0) return;
    if (m_nLastMs >= 0 && nNowMs - m_nLastMs >= kMinPauseMs && !m_bytes.isEmpty()) {
        // Taken before the append, the size is the offset of the first byte after the pause, which
        // is where CheckWithFramer cuts.
        m_pauses.push_back({m_bytes.size(), nNowMs - m_nLastMs});
    }
    if (m_nFirstMs < 0) m_nFirstMs = nNowMs;
    m_nLastMs = nNowMs;
    m_bytes.append(pBytes, static_cast<int>(nBytes));
    if (m_bytes.size() > kMaxDetectBytes) {
        // Cutting down to half the limit, not just below it, spares moving the buffer on every
        // later call. With a limit of 1000, 1010 bytes lose the oldest 510 and keep 500.
        const int64_t nDrop = m_bytes.size() - kMaxDetectBytes / 2;
        m_bytes.remove(0, static_cast<int>(nDrop));
        std::vector<CPause> kept;
        for (const CPause& pause : m_pauses) {
            // Offsets move with the bytes. A pause exactly at the cut would land on 0 with nothing
            // before it to end, so it goes too.
            if (pause.m_nOffset > nDrop) kept.push_back({pause.m_nOffset - nDrop, pause.m_nMs});
        }
        m_pauses = std::move(kept);
    }
}

void CWireDetector::Clear() {
    m_bytes.clear();
    m_pauses.clear();
    // Back to -1, so the time between the old bytes and the next ones is not taken for a pause.
    m_nLastMs = -1;
    m_nFirstMs = -1;
}

CDetectResult CWireDetector::Detect(int nMost) const {
    // The leading :: is needed: inside the class the plain name finds this member and hides the
    // free function that does the work.
    return ::Detect(m_bytes, m_pauses, nMost);
}

CDetectResult DetectWireBytes(const QByteArray& bytes, int nMost) {
    // Bytes without times have no pauses, so cycles can come only from hex text lines or from
    // repeats.
    return Detect(bytes, {}, nMost);
}

// The order of arguments matters, as the any bytes of want are the ones honoured. The gap time is
// not compared, and byte order only when there is a length field for it to apply to.
bool SameWireBytes(const CWireFormat& got, const CWireFormat& want) {
    return got.m_pixel == want.m_pixel && got.m_nWidth == want.m_nWidth &&
           got.m_nHeight == want.m_nHeight && got.m_framing == want.m_framing &&
           SamePattern(got.m_marker, want.m_marker) && SamePattern(got.m_sync, want.m_sync) &&
           got.m_nLengthBytes == want.m_nLengthBytes &&
           (want.m_nLengthBytes == 0 || got.m_bLengthBigEndian == want.m_bLengthBigEndian) &&
           got.m_nSkip == want.m_nSkip && SamePattern(got.m_trailer, want.m_trailer) &&
           got.m_bHex == want.m_bHex;
}
