// The evidence the detector weighs: text and hex dumps, JPEGs walked by their segments, byte
// strings every cycle shares, the cycles between pauses or repeats, and the signs of a UART read
// at the wrong rate.
#include <QStringList>
#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "frames/WireDetectShared.h"

namespace wire_detect {

// ----- text -------------------------------------------------------------------------------

double PrintableShare(const QByteArray& bytes) {
    const int64_t n = std::min<int64_t>(bytes.size(), 1 << 16);
    if (n == 0) return 0;
    int64_t nPrintable = 0;
    for (int64_t i = 0; i < n; ++i) nPrintable += IsPrintable(At(bytes, i)) ? 1 : 0;
    return static_cast<double>(nPrintable) / n;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One token of a hex line into out: "HH", "HHHH..." pairs, or a "0x" word of up to 4 digits.
bool TakeHexToken(const QByteArray& token, QByteArray& out, bool& bWords) {
    if (token.size() >= 3 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        const int nDigits = token.size() - 2;
        if (nDigits > 4) return false;
        uint32_t nValue = 0;
        for (int i = 2; i < token.size(); ++i) {
            const int n = HexValue(token[i]);
            if (n < 0) return false;
            nValue = nValue * 16 + static_cast<uint32_t>(n);
        }
        bWords = true;
        out += static_cast<char>(nValue >> 8);
        out += static_cast<char>(nValue & 0xFF);
        return true;
    }
    if (token.isEmpty() || token.size() % 2 != 0) return false;
    QByteArray bytes;
    for (int i = 0; i < token.size(); i += 2) {
        const int nHigh = HexValue(token[i]);
        const int nLow = HexValue(token[i + 1]);
        if (nHigh < 0 || nLow < 0) return false;
        bytes += static_cast<char>(nHigh * 16 + nLow);
    }
    out += bytes;
    return true;
}

bool IsAddress(const QByteArray& token) {
    if (token.size() < 2 || !token.endsWith(':')) return false;
    int nFrom = token.startsWith("0x") ? 2 : 0;
    if (token.size() - 1 - nFrom > 8) return false;
    for (int i = nFrom; i + 1 < token.size(); ++i) {
        if (HexValue(token[i]) < 0) return false;
    }
    return true;
}

CHexText ReadHexText(const QByteArray& text) {
    CHexText hex;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty()) continue;
        QByteArray out;
        bool bHex = false;
        bool bFirst = true;
        for (const QByteArray& rawToken : line.split(' ')) {
            QByteArray token = rawToken.trimmed();
            if (token.endsWith(',')) token.chop(1);
            if (token.isEmpty()) continue;
            if (bFirst && IsAddress(token)) {
                bFirst = false;
                continue;
            }
            bFirst = false;
            if (!TakeHexToken(token, out, hex.m_bWords)) break;
            bHex = true;
        }
        if (bHex) {
            ++hex.m_nHexLines;
            hex.m_bytes += out;
        } else {
            ++hex.m_nTextLines;
            const bool bNew =
                hex.m_boundaries.empty() || hex.m_boundaries.back() != hex.m_bytes.size();
            if (bNew) hex.m_boundaries.push_back(hex.m_bytes.size());
        }
    }
    return hex;
}

// ----- JPEG -------------------------------------------------------------------------------

// The end (after FF D9) of a JPEG starting at nStart, found by walking its segments to a scan
// and its entropy data to the end marker; -1 when the bytes are no JPEG.
int64_t JpegEnd(const QByteArray& bytes, int64_t nStart) {
    const int64_t n = bytes.size();
    int64_t i = nStart + 2;
    bool bScan = false;
    int nSegments = 0;
    while (i + 1 < n) {
        if (!bScan) {
            if (At(bytes, i) != 0xFF) return -1;
            uint8_t m = At(bytes, i + 1);
            while (m == 0xFF && i + 2 < n) m = At(bytes, ++i + 1);
            if (m == 0xD9) return nSegments > 0 ? i + 2 : -1;
            if (m < 0xC0 || m == 0xD8) return -1;
            if (i + 3 >= n) return -1;
            const int64_t nLength = (At(bytes, i + 2) << 8) | At(bytes, i + 3);
            if (nLength < 2) return -1;
            ++nSegments;
            i += 2 + nLength;
            bScan = m == 0xDA;
            continue;
        }
        const char* p = static_cast<const char*>(
            std::memchr(bytes.constData() + i, 0xFF, static_cast<size_t>(n - i)));
        if (p == nullptr) return -1;
        i = p - bytes.constData();
        if (i + 1 >= n) return -1;
        const uint8_t m = At(bytes, i + 1);
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF) {
            i += m == 0xFF ? 1 : 2;
            continue;
        }
        if (m == 0xD9) return i + 2;
        bScan = false;  // another segment (progressive JPEGs have several scans)
    }
    return -1;
}

std::vector<CSpan> FindJpegs(const QByteArray& bytes) {
    std::vector<CSpan> jpegs;
    const int64_t n = bytes.size();
    int64_t i = 0;
    while (i + 3 < n) {
        const char* p = static_cast<const char*>(
            std::memchr(bytes.constData() + i, 0xFF, static_cast<size_t>(n - i)));
        if (p == nullptr) break;
        i = p - bytes.constData();
        if (i + 3 < n && At(bytes, i + 1) == 0xD8 && At(bytes, i + 2) == 0xFF) {
            const int64_t nEnd = JpegEnd(bytes, i);
            if (nEnd > 0) {
                jpegs.push_back({i, nEnd});
                i = nEnd;
                continue;
            }
        }
        ++i;
    }
    return jpegs;
}

// ----- patterns ---------------------------------------------------------------------------

QByteArray CommonPrefix(const std::vector<QByteArray>& parts, int nMost) {
    if (parts.empty()) return {};
    QByteArray prefix = parts.front().left(nMost);
    for (const QByteArray& part : parts) {
        int k = 0;
        while (k < prefix.size() && k < part.size() && prefix[k] == part[k]) ++k;
        prefix.truncate(k);
    }
    return prefix;
}

QByteArray CommonSuffix(const std::vector<QByteArray>& parts, int nMost) {
    if (parts.empty()) return {};
    QByteArray suffix = parts.front().right(nMost);
    for (const QByteArray& part : parts) {
        int k = 0;
        while (k < suffix.size() && k < part.size() &&
               suffix[suffix.size() - 1 - k] == part[part.size() - 1 - k]) {
            ++k;
        }
        suffix = suffix.right(k);
    }
    return suffix;
}

// A recurring byte string cut where a text line begins: text between frames is not framing.
QByteArray CutAtText(QByteArray bytes, bool bFromFront) {
    if (bFromFront) {
        // The bytes before a line end that begins with a printable run belong to the text.
        const int nEnd = bytes.indexOf('\n') >= 0 ? bytes.indexOf('\n') : bytes.indexOf('\r');
        if (nEnd < 0) return bytes;
        int nRun = nEnd;
        while (nRun > 0 && IsPrintable(static_cast<uint8_t>(bytes[nRun - 1]))) --nRun;
        return bytes.left(nRun);
    }
    const int nLast = bytes.lastIndexOf('\n');
    return nLast >= 0 ? bytes.mid(nLast + 1) : bytes;
}

// The part of a recurring run that is a marker, not pixels: up to the first zero byte.
QByteArray NonZeroLead(const QByteArray& bytes) {
    const int nZero = bytes.indexOf('\0');
    return (nZero < 0 ? bytes : bytes.left(nZero)).left(kMaxPatternFound);
}
QByteArray NonZeroTail(const QByteArray& bytes) {
    const int nZero = bytes.lastIndexOf('\0');
    return (nZero < 0 ? bytes : bytes.mid(nZero + 1)).right(8);
}

int64_t ReadLength(const QByteArray& bytes, int64_t nAt, int nBytes, bool bBigEndian) {
    int64_t nValue = 0;
    for (int k = 0; k < nBytes; ++k) {
        const int64_t b = At(bytes, nAt + (bBigEndian ? k : nBytes - 1 - k));
        nValue = (nValue << 8) | b;
    }
    return nValue;
}

// ----- periods ----------------------------------------------------------------------------

// The most common distance between boundaries, counting each and the next three after it.
CCycles CyclesFromBoundaries(const std::vector<CWireDetector::CPause>& bounds, int64_t nTotal) {
    CCycles cycles;
    if (bounds.size() < 2) return cycles;
    int64_t nMaxMs = 0;
    for (const auto& pause : bounds) nMaxMs = std::max(nMaxMs, pause.m_nMs);
    // Frames are set apart by the longest pauses; shorter ones lie inside frames.
    // The stream's start begins a frame as a pause does (a join mid-frame just adds no match).
    std::vector<int64_t> starts{0};
    for (const auto& pause : bounds) {
        if (pause.m_nOffset == 0) continue;
        if (pause.m_nMs * 2 >= nMaxMs) {
            starts.push_back(pause.m_nOffset);
        } else {
            cycles.m_nInnerPauseMs = std::max(cycles.m_nInnerPauseMs, pause.m_nMs);
        }
    }
    std::map<int64_t, int> counts;
    for (size_t i = 0; i < starts.size(); ++i) {
        for (size_t j = i + 1; j < starts.size() && j <= i + 3; ++j) {
            const int64_t d = starts[j] - starts[i];
            if (d >= kMinFrameBytes) ++counts[d];
        }
    }
    int nBest = 0;
    for (const auto& [nDistance, nCount] : counts) {
        if (nCount > nBest) {
            nBest = nCount;
            cycles.m_nPeriod = nDistance;
        }
    }
    if (nBest < 1) return {};
    cycles.m_nPauseMs = nMaxMs;
    for (size_t i = 0; i < starts.size(); ++i) {
        const bool bWhole =
            std::binary_search(starts.begin(), starts.end(), starts[i] + cycles.m_nPeriod) ||
            starts[i] + cycles.m_nPeriod == nTotal;
        if (bWhole) cycles.m_starts.push_back(starts[i]);
    }
    for (const auto& pause : bounds) {
        if (pause.m_nMs * 2 >= nMaxMs) cycles.m_nPauseMs = std::min(cycles.m_nPauseMs, pause.m_nMs);
    }
    return cycles;
}

// Without pauses: a 3-byte string that recurs at one distance through the whole stream.
CCycles CyclesFromRepeats(const QByteArray& bytes) {
    CCycles cycles;
    const int64_t n = std::min<int64_t>(bytes.size(), int64_t{4} << 20);
    if (n < 4 * kMinFrameBytes) return cycles;
    constexpr int kBits = 20;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const auto Key = [p](int64_t i) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        return (v * 2654435761u) >> (32 - kBits);
    };
    // Strings with a period of one or two bytes are flat or 4:2:2 pixels, not markers.
    const auto Flat = [p](int64_t i) { return p[i] == p[i + 2]; };
    std::vector<uint32_t> counts(size_t{1} << kBits, 0);
    for (int64_t i = 0; i + 3 <= n; ++i) {
        if (!Flat(i)) ++counts[Key(i)];
    }
    // Strings seen at least 3 times but rarely: a marker recurs once a frame.
    const uint32_t nMost = static_cast<uint32_t>(std::max<int64_t>(3, n / kMinFrameBytes));
    std::vector<uint32_t> first(counts.size() + 1, 0);
    for (size_t k = 0; k < counts.size(); ++k) {
        const bool bKeep = counts[k] >= 3 && counts[k] <= nMost;
        first[k + 1] = first[k] + (bKeep ? counts[k] : 0);
    }
    std::vector<int64_t> positions(first.back());
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (int64_t i = 0; i + 3 <= n; ++i) {
        if (Flat(i)) continue;
        const uint32_t k = Key(i);
        if (counts[k] >= 3 && counts[k] <= nMost) positions[fill[k]++] = i;
    }
    int64_t nBestPeriod = 0;
    int64_t nBestAnchor = -1;
    int nBestSupport = 0;
    std::map<int64_t, int> distances;
    for (size_t k = 0; k < counts.size(); ++k) {
        const uint32_t nFrom = first[k];
        const uint32_t nTo = first[k + 1];
        if (nTo - nFrom < 3) continue;
        distances.clear();
        for (uint32_t i = nFrom; i < nTo; ++i) {
            for (uint32_t j = i + 1; j < nTo && j <= i + 1; ++j) {
                const int64_t d = positions[j] - positions[i];
                if (d >= kMinFrameBytes) ++distances[d];
            }
        }
        for (const auto& [nDistance, nSupport] : distances) {
            const double dNeeded = 0.6 * (static_cast<double>(n) / nDistance - 1);
            if (nSupport < 2 || nSupport < dNeeded) continue;
            // The distance that spans most of the stream (a marker recurs in every frame);
            // among equals the shorter.
            const int64_t nSpan = int64_t{nSupport} * nDistance;
            const int64_t nBestSpan = int64_t{nBestSupport} * nBestPeriod;
            if (nBestPeriod == 0 || nSpan > nBestSpan ||
                (nSpan == nBestSpan && nDistance < nBestPeriod)) {
                nBestPeriod = nDistance;
                nBestSupport = nSupport;
                nBestAnchor = positions[nFrom];
            }
        }
    }
    if (nBestPeriod == 0) return cycles;
    // Back up from the string over bytes every cycle repeats: the marker's start.
    const int64_t nAnchor = nBestAnchor % nBestPeriod;
    int64_t nStart = nAnchor + nBestPeriod;
    for (int nBack = 0; nBack < kMaxPatternFound && nStart > nBestPeriod; ++nBack) {
        const uint8_t c = p[nStart - 1];
        bool bSame = c != 0;
        for (int64_t s = nStart - 1; bSame && s < n; s += nBestPeriod) bSame = p[s] == c;
        if (!bSame) break;
        --nStart;
    }
    nStart %= nBestPeriod;
    cycles.m_nPeriod = nBestPeriod;
    cycles.m_bFromRepeats = true;
    for (int64_t s = nStart; s + nBestPeriod <= bytes.size(); s += nBestPeriod) {
        cycles.m_starts.push_back(s);
    }
    return cycles;
}

// Characters a UART at the wrong rate reads. Read faster than sent, two of a character's samples
// fall in the same sent bit: the read bits they give are always equal (the lowest bit always 0
// when both fall in the start bit); far faster, a character is the start bit's zeros and then
// ones, or a framing error. Read slower, samples skip sent bits and some land on a stop bit, so
// a middle bit is always 1, and many characters miss their stop bit. A tty reads each framing
// error as a zero byte: zeros alone or in short runs, and many of them. Pictures show none of
// this: their zeros come in long runs (black areas), and only their high bits stay fixed (a
// dark or bright picture).

CMisreadSigns MisreadSigns(const QByteArray& bytes) {
    CMisreadSigns signs;
    const int64_t n = std::min<int64_t>(bytes.size(), 1 << 18);
    // A slow rate reading a fast line gets few characters: a few dozen still tell.
    if (n < 48) return signs;
    int64_t nNonZero = 0;
    int64_t nEven = 0;
    int64_t nZero = 0;
    int64_t nZeroRuns = 0;
    int64_t nNonZeroRuns = 0;
    int64_t nShortRunZeros = 0;  // zeros in runs of up to 8
    int64_t nRun = 0;
    int64_t nOneRun = 0;  // non-zero bytes whose ones are one run (0x80, 0xF8, 0x1C)
    std::array<int64_t, 256> nCount{};
    std::array<bool, 256> seen{};
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t c = At(bytes, i);
        seen[c] = true;
        if (c == 0) {
            ++nZero;
            ++nRun;
            if (i == 0 || At(bytes, i - 1) != 0) ++nZeroRuns;
            if (i + 1 < n && At(bytes, i + 1) == 0) continue;
            nShortRunZeros += nRun <= 8 ? nRun : 0;
            nRun = 0;
            continue;
        }
        ++nNonZero;
        if (i == 0 || At(bytes, i - 1) == 0) ++nNonZeroRuns;
        nEven += (c & 1) == 0 ? 1 : 0;
        const unsigned nShifted = c >> std::countr_zero(c);
        nOneRun += (nShifted & (nShifted + 1)) == 0 ? 1 : 0;
        ++nCount[c];
    }
    // Counted over distinct values too: a black 4:2:2 picture is all 10 and 80 bytes.
    int nDistinct = 0;
    int nDistinctEven = 0;
    for (int c = 1; c < 256; ++c) {
        nDistinct += seen[c] ? 1 : 0;
        nDistinctEven += seen[c] && (c & 1) == 0 ? 1 : 0;
    }
    signs.m_bAllZero = n >= 1024 && nZero * 100 >= n * 95;
    const bool bLowBitStuck = nNonZero >= 256 && nEven * 100 >= nNonZero * 90 && nDistinct >= 8 &&
                              nDistinctEven * 100 >= nDistinct * 90;
    // Few values could agree by chance; many cannot. A tie from samples in one sent bit holds
    // for every character; a stop bit read as a data bit only for those read from their real
    // start (a data edge taken for a start shifts the rest), so 90 %. Counted without the
    // commonest value as well: a picture's background may have any bits.
    bool bMiddleBitsTied = false;
    if (nNonZero >= 64 && nDistinct >= 12) {
        // The two commonest values: 4:2:2's flat chroma and luma, a Bayer picture's two sites.
        std::array<int, 2> top{1, 1};
        for (int c = 1; c < 256; ++c) top[0] = nCount[c] > nCount[top[0]] ? c : top[0];
        top[1] = top[0] == 1 ? 2 : 1;
        for (int c = 1; c < 256; ++c) {
            if (c != top[0] && nCount[c] > nCount[top[1]]) top[1] = c;
        }
        const int64_t nRest = nNonZero - nCount[top[0]] - nCount[top[1]];
        const auto Holds = [&](const auto& bHolds, int nPercent) {
            int64_t nAll = 0;
            int nValues = 0;
            for (int c = 1; c < 256; ++c) {
                nAll += bHolds(c) ? nCount[c] : 0;
                nValues += seen[c] && bHolds(c) ? 1 : 0;
            }
            int64_t nOthers = nAll;
            for (const int c : top) nOthers -= bHolds(c) ? nCount[c] : 0;
            return nAll * 100 >= nNonZero * nPercent && nRest >= 16 &&
                   nOthers * 100 >= nRest * (nPercent - 10) &&
                   nValues * 100 >= nDistinct * (nPercent - 25);
        };
        for (int b = 0; b < 5 && !bMiddleBitsTied; ++b) {
            bMiddleBitsTied =
                Holds([b](int c) { return ((c >> b) & 1) == ((c >> (b + 1)) & 1); }, 99);
            if (b < 4) {
                bMiddleBitsTied = bMiddleBitsTied ||
                                  Holds([b](int c) { return ((c >> (b + 1)) & 1) != 0; }, 90) ||
                                  Holds([b](int c) { return ((c >> (b + 1)) & 1) == 0; }, 90);
            }
        }
    }
    // Framing errors cut the characters into short pieces; a picture's dark parts lie between
    // longer bright ones.
    const bool bManyZeros =
        (nZero * 100 >= n * 15 && nZero <= nZeroRuns * 4) || nShortRunZeros * 100 >= n * 30 ||
        (nZero * 100 >= n * 30 && nNonZero <= nNonZeroRuns * 5 && nZero <= nZeroRuns * 16) ||
        (nZero * 100 >= n * 30 && nNonZero * 2 <= nNonZeroRuns * 3);
    const bool bStartBitRuns = nNonZero >= 64 && nOneRun * 100 >= nNonZero * 90 &&
                               nZero * 100 >= n * 15 && nZero <= nZeroRuns * 12;
    signs.m_bSigns = bLowBitStuck || bMiddleBitsTied || bManyZeros || bStartBitRuns;
    return signs;
}

}  // namespace wire_detect
