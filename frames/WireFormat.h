// How a device puts its frames on the line, described by one line of text: the pixel format,
// the frame size, how frames are marked, and the PC's side of the conversation.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct CSerialSettings;

enum class EPixelFormat : uint8_t {
    Rgb565Be,  // 5-6-5, high byte first, red in bits 15-11 (sensors, V4L2, BMP masks
               // F800/07E0/001F)
    Rgb565Le,  // the same 16-bit value, low byte first
    Bgr565Be,  // 5-6-5, high byte first, blue in bits 15-11 (the window's 保存)
    Bgr565Le,  // the same 16-bit value, low byte first
    Grey8,
    Yuyv,  // Y0 U Y1 V, as OpenCV's COLOR_YUV2BGR_YUYV
    Uyvy,  // U Y0 V Y1, as COLOR_YUV2BGR_UYVY
    BayerRggb,
    BayerBggr,
    BayerGrbg,
    BayerGbrg,
    Rgb888,  // R, G, B bytes
    Bgr888,  // B, G, R bytes
    Jpeg,
};

// "rgb565be", "bayer-rggb", ... as the line writes them.
QString PixelFormatName(EPixelFormat format);
std::optional<EPixelFormat> PixelFormatFromName(const QString& strName);
// All formats in the order above.
const std::vector<EPixelFormat>& AllPixelFormats();
// Bytes per pixel on the line: 1, 2 or 3; 0 for JPEG, whose frames have no fixed size.
int PixelFormatBytes(EPixelFormat format);
// Whether a decoded frame is one grey channel (CV_8UC1) rather than B, G, R (CV_8UC3).
bool PixelFormatIsGrey(EPixelFormat format);

enum class EFraming : uint8_t {
    Gap,     // fixed size; a quiet gap (or the start of the stream) starts a frame
    Marker,  // marker, optional skip, fixed-size frame, optional trailer
    Jpeg,    // FF D8 FF ... FF D9, found by walking the JPEG's own segments
    Length,  // optional sync, a 2/3/4-byte length, optional skip, payload, optional trailer
};

enum class EPollAt : uint8_t {
    Start,  // once, when the capture starts
    Frame,  // when the capture starts and after each frame (or bad frame)
    Timer,  // every m_nPollMs milliseconds, the first at the start
};

// A byte pattern on the line: bytes, where a wildcard position matches any byte ("??" in the
// line). The first byte is never a wildcard.
struct CWirePattern {
    QByteArray m_bytes;
    QByteArray m_any;  // same size as m_bytes: 1 where any byte matches
    bool IsEmpty() const { return m_bytes.isEmpty(); }
    qsizetype Size() const { return m_bytes.size(); }
    bool operator==(const CWirePattern& other) const = default;
};

// Everything one wire line says. Defaults are those of a bare "bgr565be WxH" (the window's).
struct CWireFormat {
    EPixelFormat m_pixel = EPixelFormat::Bgr565Be;
    int32_t m_nWidth = 0;  // 0 x 0 for JPEG (the image says its size); required otherwise
    int32_t m_nHeight = 0;
    EFraming m_framing = EFraming::Gap;
    CWirePattern m_marker;   // Marker: before each frame
    CWirePattern m_sync;     // Length: before the length (may be empty)
    int m_nLengthBytes = 0;  // Length: 2, 3 or 4
    bool m_bLengthBigEndian = false;
    int32_t m_nSkip = 0;     // after the marker or the length, before the payload
    CWirePattern m_trailer;  // after the payload (may be empty)
    // Gap: a pause at least this long (ms) starts a frame; the other framings drop a frame the
    // line goes quiet in for this long. 0 in a line: the port's default; 0 in a framer: no
    // times are looked at (a file: Gap frames lie back to back from its first byte).
    int32_t m_nGapMs = 0;
    bool m_bHex = false;  // the device sends the bytes as hexadecimal text
    // The PC's side: bytes sent to ask for frames (empty: none), and when.
    QByteArray m_poll;
    EPollAt m_pollAt = EPollAt::Frame;
    int32_t m_nPollMs = 0;  // Timer
    // Modem lines set when the port opens; nothing: left as the port has them.
    std::optional<bool> m_bDtr;
    std::optional<bool> m_bRts;

    // Payload bytes of a fixed-size frame (width x height x bytes per pixel); 0 for JPEG.
    int64_t FrameBytes() const;
    bool operator==(const CWireFormat& other) const = default;
};

// Largest JPEG or length-framed payload a framer holds: a longer one is a bad frame, not more
// memory. (A fixed-size frame holds its own size.)
inline constexpr int64_t kMaxWireFrameBytes = int64_t{16} << 20;

// Longest quiet gap a line (or pixlane-cli's --gap) may give.
inline constexpr int32_t kMaxWireGapMs = 600000;

// A Gap framing's pause when the line gives none: the time of 256 characters at the port's
// settings, at least 100 ms (scheduling and USB adapters deliver bytes in bursts a few
// milliseconds apart), at most kMaxWireGapMs.
int32_t DefaultGapMs(const CSerialSettings& settings);

// Reads a wire line, e.g. "grey8 320x240 marker=2A5244592A" or
// "jpeg sync=FFAA01 length=le32 skip=1 trailer=FFBB". Words are separated by blanks; values
// are hex bytes ("??" any byte) or text in double quotes with \n \r \t \\ \" \xHH escapes.
// Nothing on failure, with a message naming the word at fault in *pError.
std::optional<CWireFormat> ParseWireLine(const QString& strLine, QString* pError);

// The line that ParseWireLine reads back into format: short, in a fixed word order, leaving out
// what has its default value.
QString WireLine(const CWireFormat& format);

// The line's grammar, one line per word, for help texts.
QString WireGrammarText();

// A named line for a kind of board.
struct CWirePreset {
    const char* m_pszName;    // "rdy-grey"
    const char* m_pszLine;    // "grey8 320x240 marker=\"*RDY*\""
    const char* m_pszBoards;  // who sends it (Chinese, for pixlane-cli presets)
};
const std::vector<CWirePreset>& WirePresets();
// The preset of that name, or nullptr.
const CWirePreset* FindWirePreset(const QString& strName);

// A pattern's text as the line writes it: hex ("2A52??") or quoted text when all printable.
QString WirePatternText(const CWirePattern& pattern);
// Parses a value as the line takes it (hex bytes with "??", or "text"); nothing when invalid.
std::optional<CWirePattern> ParseWirePattern(const QString& strValue);
// A pattern without wildcards.
CWirePattern WirePatternOf(const QByteArray& bytes);
