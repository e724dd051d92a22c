// Image file headers: the size of the image, read before the decoder allocates it.
#include "frames/ImageHeader.h"

#include <QList>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>

namespace {

// A size read from a file header; 0 x 0 when the header does not tell.
struct CHeaderSize {
    int64_t nWidth = 0;
    int64_t nHeight = 0;
};

// An unsigned value of nCount bytes at nOffset, or nothing when the file is too short.
std::optional<uint64_t> ReadUnsigned(const QByteArray& bytes, uint64_t nOffset, int nCount,
                                     bool bBigEndian) {
    const auto nSize = static_cast<uint64_t>(bytes.size());
    if (nOffset > nSize || nSize - nOffset < static_cast<uint64_t>(nCount)) return std::nullopt;
    uint64_t nValue = 0;
    for (int i = 0; i < nCount; ++i) {
        const int nIndex = static_cast<int>(nOffset) + (bBigEndian ? i : nCount - 1 - i);
        nValue = (nValue << 8) | static_cast<uint8_t>(bytes[nIndex]);
    }
    return nValue;
}

CHeaderSize SizeOf(std::optional<uint64_t> nWidth, std::optional<uint64_t> nHeight) {
    if (!nWidth || !nHeight) return {};
    // Far above any limit, yet small enough that width x height cannot overflow.
    constexpr uint64_t kCap = uint64_t{1} << 31;
    return {static_cast<int64_t>(std::min(*nWidth, kCap)),
            static_cast<int64_t>(std::min(*nHeight, kCap))};
}

CHeaderSize PngSize(const QByteArray& bytes) {
    if (bytes.mid(12, 4) != "IHDR") return {};
    return SizeOf(ReadUnsigned(bytes, 16, 4, true), ReadUnsigned(bytes, 20, 4, true));
}

// Position of the length field of the first segment whose marker fnWanted accepts, walking
// the markers in front of the image data; nothing when the data or the end comes first.
template <typename FWanted>
std::optional<uint64_t> FindJpegSegment(const QByteArray& bytes, FWanted fnWanted) {
    uint64_t nPos = 2;
    while (nPos + 1 < static_cast<uint64_t>(bytes.size())) {
        if (static_cast<uint8_t>(bytes[static_cast<int>(nPos)]) != 0xFF) return std::nullopt;
        const auto nMarker = static_cast<uint8_t>(bytes[static_cast<int>(nPos) + 1]);
        nPos += 2;
        if (nMarker == 0xFF) {
            --nPos;  // fill byte
            continue;
        }
        if (fnWanted(nMarker)) return nPos;
        if (nMarker == 0xD9 || nMarker == 0xDA) return std::nullopt;
        if (nMarker == 0x01 || (nMarker >= 0xD0 && nMarker <= 0xD8)) continue;
        const std::optional<uint64_t> nLength = ReadUnsigned(bytes, nPos, 2, true);
        if (!nLength || *nLength < 2) return std::nullopt;
        nPos += *nLength;
    }
    return std::nullopt;
}

// The first frame header (SOF0-SOF15 without DHT, JPG and DAC) gives the size.
CHeaderSize JpegSize(const QByteArray& bytes) {
    const std::optional<uint64_t> nPos = FindJpegSegment(bytes, [](uint8_t nMarker) {
        return nMarker >= 0xC0 && nMarker <= 0xCF && nMarker != 0xC4 && nMarker != 0xC8 &&
               nMarker != 0xCC;
    });
    if (!nPos) return {};
    return SizeOf(ReadUnsigned(bytes, *nPos + 5, 2, true), ReadUnsigned(bytes, *nPos + 3, 2, true));
}

CHeaderSize BmpSize(const QByteArray& bytes) {
    const std::optional<uint64_t> nInfoSize = ReadUnsigned(bytes, 14, 4, false);
    if (nInfoSize == 12u)
        return SizeOf(ReadUnsigned(bytes, 18, 2, false), ReadUnsigned(bytes, 20, 2, false));
    if (!nInfoSize || *nInfoSize < 40) return {};
    const std::optional<uint64_t> nWidth = ReadUnsigned(bytes, 18, 4, false);
    const std::optional<uint64_t> nHeight = ReadUnsigned(bytes, 22, 4, false);
    if (!nWidth || !nHeight) return {};
    // A negative height marks a top-down bitmap.
    return SizeOf(std::abs(int64_t{static_cast<int32_t>(*nWidth)}),
                  std::abs(int64_t{static_cast<int32_t>(*nHeight)}));
}

// ImageWidth and ImageLength from the first directory, classic or BigTIFF. A tile is
// decoded whole into a buffer of its own, so a tile larger than the image counts instead.
CHeaderSize TiffSize(const QByteArray& bytes) {
    const bool bBigEndian = bytes.startsWith("MM");
    const bool bBigTiff = ReadUnsigned(bytes, 2, 2, bBigEndian) == 43u;
    const int nOffsetBytes = bBigTiff ? 8 : 4;
    const int nEntryBytes = bBigTiff ? 20 : 12;
    const std::optional<uint64_t> nDirectory =
        ReadUnsigned(bytes, bBigTiff ? 8 : 4, nOffsetBytes, bBigEndian);
    if (!nDirectory) return {};
    const std::optional<uint64_t> nEntries =
        ReadUnsigned(bytes, *nDirectory, bBigTiff ? 8 : 2, bBigEndian);
    if (!nEntries) return {};
    // ImageWidth, ImageLength, TileWidth, TileLength; the first of each counts.
    const uint64_t kTags[] = {256, 257, 322, 323};
    std::optional<uint64_t> values[4];
    for (uint64_t i = 0; i < *nEntries; ++i) {
        const uint64_t nEntry = *nDirectory + (bBigTiff ? 8 : 2) + i * nEntryBytes;
        const std::optional<uint64_t> nTag = ReadUnsigned(bytes, nEntry, 2, bBigEndian);
        const std::optional<uint64_t> nType = ReadUnsigned(bytes, nEntry + 2, 2, bBigEndian);
        const std::optional<uint64_t> nCount =
            ReadUnsigned(bytes, nEntry + 4, nOffsetBytes, bBigEndian);
        if (!nTag || !nType || !nCount) break;
        const uint64_t* pTag = std::find(std::begin(kTags), std::end(kTags), *nTag);
        if (pTag == std::end(kTags) || values[pTag - kTags]) continue;
        // BYTE, SHORT, LONG or LONG8, held in the entry itself.
        const int nValueBytes = *nType == 1    ? 1
                                : *nType == 3  ? 2
                                : *nType == 4  ? 4
                                : *nType == 16 ? 8
                                               : 0;
        if (nValueBytes == 0 || *nCount != 1) return {};
        values[pTag - kTags] =
            ReadUnsigned(bytes, nEntry + 4 + nOffsetBytes, nValueBytes, bBigEndian);
    }
    if (!values[0] || !values[1]) return {};
    return SizeOf(std::max(*values[0], values[2].value_or(0)),
                  std::max(*values[1], values[3].value_or(0)));
}

CHeaderSize WebpSize(const QByteArray& bytes) {
    const QByteArray chunk = bytes.mid(12, 4);
    if (chunk == "VP8 ") {
        if (bytes.mid(23, 3) != "\x9d\x01\x2a") return {};
        const std::optional<uint64_t> nWidth = ReadUnsigned(bytes, 26, 2, false);
        const std::optional<uint64_t> nHeight = ReadUnsigned(bytes, 28, 2, false);
        if (!nWidth || !nHeight) return {};
        return SizeOf(*nWidth & 0x3FFF, *nHeight & 0x3FFF);
    }
    if (chunk == "VP8L") {
        const std::optional<uint64_t> nBits = ReadUnsigned(bytes, 21, 4, false);
        if (bytes.size() < 25 || bytes[20] != '\x2f' || !nBits) return {};
        return SizeOf((*nBits & 0x3FFF) + 1, ((*nBits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X") {
        const std::optional<uint64_t> nWidth = ReadUnsigned(bytes, 24, 3, false);
        const std::optional<uint64_t> nHeight = ReadUnsigned(bytes, 27, 3, false);
        if (!nWidth || !nHeight) return {};
        return SizeOf(*nWidth + 1, *nHeight + 1);
    }
    return {};
}

// Whitespace-separated words of a text header, '#' comments skipped, from nPos on.
class CHeaderWords {
public:
    CHeaderWords(const QByteArray& bytes, int nPos) : m_bytes(bytes), m_nPos(nPos) {}
    QByteArray Next() {
        const int nEnd = std::min(m_bytes.size(), kMaxHeaderBytes);
        for (;;) {
            while (m_nPos < nEnd && std::isspace(static_cast<uint8_t>(m_bytes[m_nPos]))) ++m_nPos;
            if (m_nPos >= nEnd || m_bytes[m_nPos] != '#') break;
            while (m_nPos < nEnd && m_bytes[m_nPos] != '\n') ++m_nPos;
        }
        const int nStart = m_nPos;
        while (m_nPos < nEnd && !std::isspace(static_cast<uint8_t>(m_bytes[m_nPos]))) ++m_nPos;
        return m_bytes.mid(nStart, m_nPos - nStart);
    }

private:
    static constexpr int kMaxHeaderBytes = 1 << 16;
    const QByteArray& m_bytes;
    int m_nPos;
};

// A decimal size word with an optional '+', capped; nothing for anything else.
std::optional<uint64_t> SizeWord(const QByteArray& word) {
    const QByteArray digits = word.startsWith('+') ? word.mid(1) : word;
    if (digits.isEmpty()) return std::nullopt;
    uint64_t nValue = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        nValue =
            std::min<uint64_t>(nValue * 10 + static_cast<uint64_t>(ch - '0'), uint64_t{1} << 40);
    }
    return nValue;
}

// P1-P6 and PF/Pf give width and height first; P7 names them.
CHeaderSize PortableSize(const QByteArray& bytes) {
    CHeaderWords words(bytes, 2);
    if (bytes[1] != '7') {
        const std::optional<uint64_t> nWidth = SizeWord(words.Next());
        return SizeOf(nWidth, SizeWord(words.Next()));
    }
    std::optional<uint64_t> nWidth;
    std::optional<uint64_t> nHeight;
    for (QByteArray word = words.Next(); !word.isEmpty() && word != "ENDHDR"; word = words.Next()) {
        if (word == "WIDTH") nWidth = SizeWord(words.Next());
        if (word == "HEIGHT") nHeight = SizeWord(words.Next());
    }
    return SizeOf(nWidth, nHeight);
}

// The resolution line follows the first blank line: "-Y <rows> +X <columns>" or another axis
// order.
CHeaderSize RadianceSize(const QByteArray& bytes) {
    const int nBlank = bytes.left(1 << 16).indexOf("\n\n");
    if (nBlank < 0) return {};
    const int nLineEnd = bytes.indexOf('\n', nBlank + 2);
    const QList<QByteArray> words =
        bytes.mid(nBlank + 2, nLineEnd < 0 ? -1 : nLineEnd - nBlank - 2).simplified().split(' ');
    if (words.size() != 4 || words[0].size() != 2 || words[2].size() != 2) return {};
    const std::optional<uint64_t> nFirst = SizeWord(words[1]);
    const std::optional<uint64_t> nSecond = SizeWord(words[3]);
    if (words[0].endsWith('Y') && words[2].endsWith('X')) return SizeOf(nSecond, nFirst);
    if (words[0].endsWith('X') && words[2].endsWith('Y')) return SizeOf(nFirst, nSecond);
    return {};
}

CHeaderSize SunRasterSize(const QByteArray& bytes) {
    return SizeOf(ReadUnsigned(bytes, 4, 4, true), ReadUnsigned(bytes, 8, 4, true));
}

// The image area of a JPEG 2000 codestream's SIZ segment; the decoder allocates every
// component, so more than the 4 it can use count as unreadable.
CHeaderSize CodestreamSize(const QByteArray& bytes, uint64_t nStart) {
    if (bytes.mid(static_cast<int>(nStart), 4) != "\xff\x4f\xff\x51") return {};
    const std::optional<uint64_t> nRight = ReadUnsigned(bytes, nStart + 8, 4, true);
    const std::optional<uint64_t> nBottom = ReadUnsigned(bytes, nStart + 12, 4, true);
    const std::optional<uint64_t> nLeft = ReadUnsigned(bytes, nStart + 16, 4, true);
    const std::optional<uint64_t> nTop = ReadUnsigned(bytes, nStart + 20, 4, true);
    const std::optional<uint64_t> nComponents = ReadUnsigned(bytes, nStart + 40, 2, true);
    if (!nRight || !nBottom || !nLeft || !nTop || !nComponents || *nRight <= *nLeft ||
        *nBottom <= *nTop || *nComponents < 1 || *nComponents > 4)
        return {};
    return SizeOf(*nRight - *nLeft, *nBottom - *nTop);
}

// A JP2 file wraps the codestream in its jp2c box.
CHeaderSize Jp2Size(const QByteArray& bytes) {
    const auto nEnd = static_cast<uint64_t>(bytes.size());
    uint64_t nPos = 0;
    while (nPos < nEnd) {
        std::optional<uint64_t> nLength = ReadUnsigned(bytes, nPos, 4, true);
        if (!nLength) return {};
        uint64_t nHeader = 8;
        if (*nLength == 1) {
            nLength = ReadUnsigned(bytes, nPos + 8, 8, true);
            nHeader = 16;
        } else if (*nLength == 0) {
            nLength = nEnd - nPos;  // the last box runs to the end of the file
        }
        if (!nLength || *nLength < nHeader) return {};
        if (bytes.mid(static_cast<int>(nPos) + 4, 4) == "jp2c")
            return CodestreamSize(bytes, nPos + nHeader);
        if (*nLength > nEnd - nPos) return {};
        nPos += *nLength;
    }
    return {};
}

// The dataWindow attribute (box2i: xMin, yMin, xMax, yMax) of the header.
CHeaderSize ExrSize(const QByteArray& bytes) {
    int nPos = 8;
    for (;;) {
        const int nNameEnd = bytes.indexOf('\0', nPos);
        if (nNameEnd <= nPos) return {};  // no more attributes, or no terminator
        const int nTypeEnd = bytes.indexOf('\0', nNameEnd + 1);
        if (nTypeEnd < 0) return {};
        const std::optional<uint64_t> nValueSize = ReadUnsigned(bytes, nTypeEnd + 1, 4, false);
        if (!nValueSize || *nValueSize > static_cast<uint64_t>(bytes.size())) return {};
        const int nValue = nTypeEnd + 5;
        if (nValue > bytes.size()) return {};
        if (bytes.mid(nPos, nNameEnd - nPos) == "dataWindow") {
            int64_t box[4] = {};
            for (int i = 0; i < 4; ++i) {
                const std::optional<uint64_t> nItem = ReadUnsigned(bytes, nValue + 4 * i, 4, false);
                if (!nItem || *nValueSize != 16) return {};
                box[i] = static_cast<int32_t>(*nItem);
            }
            if (box[2] < box[0] || box[3] < box[1]) return {};
            return SizeOf(box[2] - box[0] + 1, box[3] - box[1] + 1);
        }
        if (*nValueSize > static_cast<uint64_t>(bytes.size() - nValue)) return {};
        nPos = nValue + static_cast<int>(*nValueSize);
    }
}

// Width and height from the file header for every format the decoder knows (found by the
// same leading bytes it goes by), or 0 x 0 when the format is unknown or the header unreadable.
CHeaderSize HeaderSize(const QByteArray& bytes) {
    const struct {
        const char* pszMagic;
        int nMagicBytes;
        CHeaderSize (*pfnRead)(const QByteArray&);
    } kFormats[] = {
        {"\x89PNG\r\n\x1a\n", 8, PngSize},
        {"\xff\xd8", 2, JpegSize},
        {"BM", 2, BmpSize},
        {"II*\0", 4, TiffSize},
        {"MM\0*", 4, TiffSize},
        {"II+\0", 4, TiffSize},
        {"MM\0+", 4, TiffSize},
        {"#?RGBE", 6, RadianceSize},
        {"#?RADIANCE", 10, RadianceSize},
        {"\x59\xa6\x6a\x95", 4, SunRasterSize},
        {"\xff\x4f\xff\x51", 4, [](const QByteArray& bytes) { return CodestreamSize(bytes, 0); }},
        {"\0\0\0\x0cjP  \r\n\x87\n", 12, Jp2Size},
        {"\x76\x2f\x31\x01", 4, ExrSize},
    };
    for (const auto& format : kFormats) {
        if (bytes.startsWith(QByteArray::fromRawData(format.pszMagic, format.nMagicBytes)))
            return format.pfnRead(bytes);
    }
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return WebpSize(bytes);
    if (bytes.size() >= 3 && bytes[0] == 'P' && QByteArray("1234567Ff").contains(bytes[1]) &&
        std::isspace(static_cast<uint8_t>(bytes[2])))
        return PortableSize(bytes);
    return {};
}

}  // namespace

std::optional<CImageSize> ReadImageHeader(const QByteArray& bytes) {
    const CHeaderSize size = HeaderSize(bytes);
    if (size.nWidth == 0 || size.nHeight == 0) return std::nullopt;
    return CImageSize{size.nWidth, size.nHeight};
}

// Inside the image data 0xFF is always followed by 0x00 or a restart marker, so
// the first FF D9 after the first scan header is the real end.
bool JpegComplete(const QByteArray& bytes) {
    const std::optional<uint64_t> nScan =
        FindJpegSegment(bytes, [](uint8_t nMarker) { return nMarker == 0xDA; });
    if (!nScan) return false;
    const std::optional<uint64_t> nLength = ReadUnsigned(bytes, *nScan, 2, true);
    if (!nLength || *nScan + *nLength > static_cast<uint64_t>(bytes.size())) return false;
    return bytes.indexOf("\xff\xd9", static_cast<int>(*nScan + *nLength)) >= 0;
}
