// Reads and writes wire lines, and names the pixel formats and the boards' presets.
#include "frames/WireFormat.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "frames/FrameCodec.h"
#include "serial/LineTime.h"

namespace {

// One row of the name table: the format, the word a wire line uses for it, and its bytes a pixel.
// The byte count is 0 for jpeg, whose frames have no fixed size.
struct CFormatName {
    EPixelFormat m_format;
    const char* m_pszName;
    int m_nBytes;
};

// Row order matters: AllPixelFormats hands the formats out in this order, the error for an unknown
// format lists them in it, and NameOf falls back to the first row. WireGrammarText repeats the
// names by hand, so a new row needs an entry there too.
constexpr CFormatName kFormatNames[] = {
    {EPixelFormat::Rgb565Be, "rgb565be", 2},
    {EPixelFormat::Rgb565Le, "rgb565le", 2},
    {EPixelFormat::Bgr565Be, "bgr565be", 2},
    {EPixelFormat::Bgr565Le, "bgr565le", 2},
    {EPixelFormat::Grey8, "grey8", 1},
    {EPixelFormat::Yuyv, "yuyv", 2},
    {EPixelFormat::Uyvy, "uyvy", 2},
    {EPixelFormat::BayerRggb, "bayer-rggb", 1},
    {EPixelFormat::BayerBggr, "bayer-bggr", 1},
    {EPixelFormat::BayerGrbg, "bayer-grbg", 1},
    {EPixelFormat::BayerGbrg, "bayer-gbrg", 1},
    {EPixelFormat::Rgb888, "rgb888", 3},
    {EPixelFormat::Bgr888, "bgr888", 3},
    {EPixelFormat::Jpeg, "jpeg", 0},
};

// Patterns are matched with one machine word of state per byte.
constexpr qsizetype kMaxPatternBytes = 32;
// 1048576 bytes, the largest skip= that ParseWireLine accepts.
constexpr int32_t kMaxSkip = 1 << 20;
// A default gap: as long as this many characters take, and never shorter than this.
constexpr int64_t kGapCharacters = 256;
// The floor DefaultGapMs applies; it must not exceed kMaxWireGapMs, as std::clamp needs its lower
// bound at or below its upper one.
constexpr int64_t kMinGapMs = 100;
// One hour, the longest timer poll-at= accepts.
constexpr int32_t kMaxPollMs = 3600000;

// A format without a row does not fail here: it gets the first row, and so the name rgb565be and 2
// bytes a pixel. A new enum value therefore needs its row before its name or frame size can be
// right.
const CFormatName& NameOf(EPixelFormat format) {
    for (const CFormatName& name : kFormatNames) {
        if (name.m_format == format) return name;
    }
    return kFormatNames[0];
}

// Splits at blanks outside double quotes; a quote may be escaped with a backslash inside.
std::optional<QStringList> SplitWords(const QString& strLine, QString* pError) {
    QStringList words;
    QString strWord;
    bool bQuoted = false;
    for (int i = 0; i < strLine.size(); ++i) {
        const QChar c = strLine[i];
        // Inside quotes a backslash and the character after it are copied together, still
        // undecoded, so an escaped quote does not end the quoted part. UnquoteText decodes them
        // later.
        if (bQuoted && c == QLatin1Char('\\') && i + 1 < strLine.size()) {
            strWord += c;
            strWord += strLine[++i];
            continue;
        }
        // The quote itself stays in the word, because ParseWirePattern tells text from hex by it.
        // A quote may open in mid-word, so marker="A B" is one word.
        if (c == QLatin1Char('"')) bQuoted = !bQuoted;
        if (!bQuoted && c.isSpace()) {
            if (!strWord.isEmpty()) words << strWord;
            strWord.clear();
            continue;
        }
        strWord += c;
    }
    // Still inside quotes at the end of the line. pError is written without a null test, so the
    // caller must pass a string; ParseWireLine passes a local one.
    if (bQuoted) {
        *pError = QStringLiteral("引号没有闭合: \"%1\"。").arg(strWord);
        return std::nullopt;
    }
    // The last word has no blank after it to push it in the loop.
    if (!strWord.isEmpty()) words << strWord;
    return words;
}

// Takes either case and gives -1 for anything else, so callers must test for a negative value
// before combining two digits.
int HexDigit(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Turns the text between the quotes into bytes, or gives nothing if any part is malformed. An
// empty text gives an empty array, which ParseWirePattern then refuses.
std::optional<QByteArray> UnquoteText(const QString& strText) {
    QByteArray out;
    for (int i = 0; i < strText.size(); ++i) {
        const QChar c = strText[i];
        // Plain characters must be printable ASCII, 0x20 to 0x7E, so one character is exactly one
        // byte. Other byte values have to be written as escapes, such as \x80.
        if (c.unicode() > 0x7E || (c.unicode() < 0x20)) return std::nullopt;
        if (c != QLatin1Char('\\')) {
            out += static_cast<char>(c.unicode());
            continue;
        }
        // Steps onto the character after the backslash; a backslash at the very end has none and
        // is an error.
        if (++i >= strText.size()) return std::nullopt;
        switch (strText[i].unicode()) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'x': {
                // Here i is at the x, so the digits are at i + 1 and i + 2. For A\x4 the size is 4
                // and i is 2, so i + 2 is past the end and the text is refused.
                if (i + 2 >= strText.size()) return std::nullopt;
                const int nHigh = HexDigit(strText[i + 1]);
                const int nLow = HexDigit(strText[i + 2]);
                if (nHigh < 0 || nLow < 0) return std::nullopt;
                out += static_cast<char>(nHigh * 16 + nLow);
                // Passes the two digits; the loop's own increment then moves on to the next
                // character.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Both bounds are inclusive. Signs, blanks, an empty string and hex all fail the pattern, so a
// value is either a plain decimal count or nothing.
std::optional<int64_t> ParseCount(const QString& strText, int64_t nMin, int64_t nMax) {
    static const QRegularExpression s_digits(QStringLiteral("^\\d{1,10}$"));
    if (!s_digits.match(strText).hasMatch()) return std::nullopt;
    // Ten digits give at most 9999999999, which fits 64 bits, so the conversion cannot overflow
    // before the range test.
    const int64_t nValue = strText.toLongLong();
    if (nValue < nMin || nValue > nMax) return std::nullopt;
    return nValue;
}

// Nothing is returned for an unknown word, which keeps a typo apart from a plain off. The match is
// case-sensitive.
std::optional<bool> ParseOnOff(const QString& strText) {
    if (strText == QLatin1String("on") || strText == QLatin1String("1")) return true;
    if (strText == QLatin1String("off") || strText == QLatin1String("0")) return false;
    return std::nullopt;
}

// Each row is a name, a wire line and a description. The lines also steer detection: InPresets
// parses them, and ScorePictures lowers the cost of a pixel format found there by 2 percent, so a
// new preset can change the ranking. InPresets drops a line that does not parse without a message.
// Names should be unique, as FindWirePreset stops at the first match.
const CWirePreset kPresets[] = {
    {"raw-rgb565", "rgb565be 176x144 dtr=on",
     "Arduino Nano 33 BLE + OV7670/OV7675 的原始字节示例: 裸帧 (传感器的字节序, 红在高位), "
     "帧间停顿"},
    {"raw-grey", "grey8 320x240 poll=01 dtr=on",
     "Portenta/Nicla/GIGA 摄像头示例: PC 每发一个 01 字节回一帧"},
    {"raw-yuyv", "yuyv 320x240 dtr=on", "发送 YUV 4:2:2 的摄像头示例, 帧间停顿"},
    {"hm01b0-grey", "grey8 324x244 dtr=on", "旧版 Portenta HM01B0 示例: 324 × 244 灰度"},
    {"rdy-grey", "grey8 320x240 marker=\"*RDY*\"",
     "Uno 上的 OV7670 程序: *RDY*, 停顿, 然后是帧 (1 Mbaud)"},
    {"rdy-bayer", "bayer-bggr 640x480 marker=\"RDY\"",
     "OV7670 \"无 RAM\" Uno 项目: RDY, 然后是 Bayer 原始帧"},
    {"rdy-yuyv", "yuyv 640x480 marker=\"RDY\"", "OV7670 \"无 RAM\" Uno 项目的 YUV 模式"},
    {"pico-hm01b0", "grey8 96x96 marker=55AA", "Raspberry Pi Pico + HM01B0: 55 AA, 然后是帧"},
    {"arducam-jpeg", "jpeg poll=10",
     "ArduCAM Mini OV2640/OV5642: PC 每发一个 10 回一张 JPEG, 帧之间有文本行"},
    {"arducam-stream", "jpeg poll=20 poll-at=start", "ArduCAM Mini 连续模式: 20 开始 (21 停止)"},
    {"esp32-jpeg", "jpeg dtr=off rts=off",
     "ESP32-CAM 自制程序: JPEG, 帧之间有文本; DTR 与 RTS 保持为低 (ESP32-CAM-MB)"},
    {"arducam-bmp", "rgb565le 320x240 marker=FFAA skip=66 trailer=BBCC",
     "ArduCAM Mini BMP 模式: FF AA, 66 字节 BMP 头 (按头中的尺寸、行序与位掩码读取), "
     "像素 (低字节先), BB CC"},
    {"openmv-snap", "jpeg length=le32 poll=\"snap\"",
     "OpenMV snap 脚本: PC 发 snap, 摄像头回 4 字节长度和 JPEG"},
    {"arducam-mega", "jpeg sync=FFAA01 length=le32 skip=1 trailer=FFBB",
     "Arducam Mega: FF AA 01, 长度, 格式字节, JPEG, FF BB"},
    {"arducam-mega-old", "jpeg sync=55AA?? length=le32 trailer=55BB",
     "Arducam Mega 旧固件: 55 AA, 格式字节, 长度, JPEG, 55 BB"},
    {"unitv", "jpeg sync=FFD8EA01 length=be24 skip=3",
     "M5StickV/UnitV (K210): FF D8 EA 01, 3 字节长度, 00 00 00, JPEG (开头像 JPEG 但不是)"},
    {"esp32-length", "jpeg sync=AA55 length=le32", "ESP32-CAM 自制程序: AA 55, 4 字节长度, JPEG"},
    {"spresense", "yuyv 64x48 sync=\"SPRS\" length=be32 trailer=\"ENDS\"",
     "Spresense 示例: SPRS, 4 字节长度, YUYV 64 × 48, ENDS"},
    {"hex-rgb565", "rgb565le 176x144 hex dtr=on",
     "Nano 33 BLE / TinyML 套件的 capture 示例: 文本形式的 0xHHLL 字 (先打印低字节)"},
    {"hex-grey", "grey8 324x244 hex",
     "SparkFun Edge HM01B0: +++ frame +++ 与 --- frame --- 之间带地址的十六进制行"},
};

}  // namespace

// The spelling has a second use: ScorePictures tells the byte order of the 5-6-5 formats by
// whether this name ends in "be".
QString PixelFormatName(EPixelFormat format) {
    return QLatin1String(NameOf(format).m_pszName);
}

// An exact, case-sensitive match: RGB565BE is not found.
std::optional<EPixelFormat> PixelFormatFromName(const QString& strName) {
    for (const CFormatName& name : kFormatNames) {
        if (strName == QLatin1String(name.m_pszName)) return name.m_format;
    }
    return std::nullopt;
}

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// list includes Jpeg, which has 0 bytes a pixel; a caller that divides by the pixel size has to
// pass over it, as ScorePictures does.
const std::vector<EPixelFormat>& AllPixelFormats() {
    static const std::vector<EPixelFormat> s_formats = [] {
        std::vector<EPixelFormat> formats;
        for (const CFormatName& name : kFormatNames) formats.push_back(name.m_format);
        return formats;
    }();
    return s_formats;
}

int PixelFormatBytes(EPixelFormat format) {
    return NameOf(format).m_nBytes;
}

bool PixelFormatIsGrey(EPixelFormat format) {
    return format == EPixelFormat::Grey8;
}

// Pixel bytes alone, without marker, length, skipped bytes or trailer: rgb565be at 176x144 gives
// 176 * 144 * 2 = 50688. Widening the first factor makes the whole product 64-bit. A jpeg format
// gives 0.
int64_t CWireFormat::FrameBytes() const {
    return int64_t{m_nWidth} * m_nHeight * PixelFormatBytes(m_pixel);
}

// A pattern without wildcards: m_any runs parallel to m_bytes, and a zero there means the byte has
// to match.
CWirePattern WirePatternOf(const QByteArray& bytes) {
    return CWirePattern{bytes, QByteArray(bytes.size(), '\0')};
}

std::optional<CWirePattern> ParseWirePattern(const QString& strValue) {
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (strValue.size() >= 2 && strValue.startsWith(QLatin1Char('"')) &&
        strValue.endsWith(QLatin1Char('"'))) {
        const std::optional<QByteArray> text = UnquoteText(strValue.mid(1, strValue.size() - 2));
        // The limit applies to the decoded bytes, so "\x41" counts as one, not four.
        if (!text || text->isEmpty() || text->size() > kMaxPatternBytes) return std::nullopt;
        return WirePatternOf(*text);
    }
    // An even length is what makes reading i + 1 in the loop valid.
    if (strValue.isEmpty() || strValue.size() % 2 != 0 || strValue.size() / 2 > kMaxPatternBytes) {
        return std::nullopt;
    }
    CWirePattern pattern;
    for (int i = 0; i < strValue.size(); i += 2) {
        if (strValue[i] == QLatin1Char('?') && strValue[i + 1] == QLatin1Char('?')) {
            if (i == 0) return std::nullopt;  // the search starts from a known byte
            // The zero only holds the place; the flag beside it marks the byte as matching
            // anything.
            pattern.m_bytes += '\0';
            pattern.m_any += '\1';
            continue;
        }
        const int nHigh = HexDigit(strValue[i]);
        const int nLow = HexDigit(strValue[i + 1]);
        if (nHigh < 0 || nLow < 0) return std::nullopt;
        pattern.m_bytes += static_cast<char>(nHigh * 16 + nLow);
        pattern.m_any += '\0';
    }
    return pattern;
}

QString WirePatternText(const CWirePattern& pattern) {
    const bool bAnyWild = pattern.m_any.contains('\1');
    // Blanks, quotes and backslashes are left out, so the quoted form never needs an escape; a
    // pattern holding one of them is written as hex.
    const bool bPrintable = std::all_of(pattern.m_bytes.begin(), pattern.m_bytes.end(), [](char c) {
        return c >= 0x21 && c <= 0x7E && c != '"' && c != '\\';
    });
    // A marker of letters reads better as text; one of digits only is ambiguous with hex.
    const bool bLetter = std::any_of(pattern.m_bytes.begin(), pattern.m_bytes.end(), [](char c) {
        // These characters cannot be hex digits. The two bytes of the text AB have none of them,
        // so they are written as 4142.
        return (c >= 'G' && c <= 'Z') || (c >= 'g' && c <= 'z') || c == '*';
    });
    if (!bAnyWild && bPrintable && bLetter) {
        return QLatin1Char('"') + QString::fromLatin1(pattern.m_bytes) + QLatin1Char('"');
    }
    QString strText;
    for (int i = 0; i < pattern.m_bytes.size(); ++i) {
        // Padding to two digits keeps the pairs aligned for reading back: byte 1 is 01, not 1.
        strText += pattern.m_any[i] != '\0'
                       ? QStringLiteral("??")
                       : QStringLiteral("%1")
                             .arg(static_cast<uchar>(pattern.m_bytes[i]), 2, 16, QLatin1Char('0'))
                             .toUpper();
    }
    return strText;
}

// At 9600 baud with ten bits a character, 256 characters take about 267 ms and that is the gap; at
// 115200 they take about 22 ms, so the 100 ms floor applies.
int32_t DefaultGapMs(const CSerialSettings& settings) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(LineTimeMs(settings, kGapCharacters), kMinGapMs, kMaxWireGapMs));
}

// The first word must be the pixel format; the others may come in any order. The loop checks each
// word by itself, and rules that join several words wait until after it, when all are known. The
// framing is not written in the line but derived from what was given. Parsing stops at the first
// error.
std::optional<CWireFormat> ParseWireLine(const QString& strLine, QString* pError) {
    QString strError;
    const auto Fail = [&](const QString& strWhy) {
        // pError may be null, as in InPresets, where just success or failure matters.
        if (pError != nullptr) *pError = QStringLiteral("格式行 \"%1\": %2").arg(strLine, strWhy);
        return std::nullopt;
    };
    const std::optional<QStringList> words = SplitWords(strLine.trimmed(), &strError);
    if (!words) return Fail(strError);
    // Past this test words->first() is valid.
    if (words->isEmpty()) return Fail(QStringLiteral("是空的; 须以像素格式开头, 如 bgr565be。"));

    CWireFormat format;
    const std::optional<EPixelFormat> pixel = PixelFormatFromName(words->first());
    if (!pixel) {
        QStringList names;
        for (const CFormatName& name : kFormatNames) names << QLatin1String(name.m_pszName);
        return Fail(QStringLiteral("\"%1\" 不是像素格式; 可用 %2。")
                        .arg(words->first(), names.join(QStringLiteral("、"))));
    }
    format.m_pixel = *pixel;

    // Nine digits at most keep each number below the int limit, so toInt cannot overflow.
    static const QRegularExpression s_size(QStringLiteral("^(\\d{1,9})[xX](\\d{1,9})$"));
    static const QRegularExpression s_length(QStringLiteral("^(le|be)(16|24|32)$"));
    bool bSize = false;
    QStringList seen;
    for (int i = 1; i < words->size(); ++i) {
        const QString& strWord = (*words)[i];
        if (const QRegularExpressionMatch match = s_size.match(strWord); match.hasMatch()) {
            if (bSize) return Fail(QStringLiteral("尺寸给了不止一次 (\"%1\")。").arg(strWord));
            bSize = true;
            format.m_nWidth = match.captured(1).toInt();
            format.m_nHeight = match.captured(2).toInt();
            // An empty text from CheckFrameSize means the size is accepted; otherwise the text is
            // the reason shown.
            const QString strSizeError = CheckFrameSize(format.m_nWidth, format.m_nHeight);
            if (!strSizeError.isEmpty()) return Fail(strSizeError);
            continue;
        }
        if (strWord == QLatin1String("hex")) {
            if (format.m_bHex) return Fail(QStringLiteral("hex 给了不止一次。"));
            format.m_bHex = true;
            continue;
        }
        // The first equals sign splits the word, so a quoted value may hold others, as in
        // marker="a=b".
        const qsizetype nEquals = strWord.indexOf(QLatin1Char('='));
        // Catches both a word without an equals sign (-1) and one with nothing before it (0), such
        // as =5.
        if (nEquals <= 0) {
            return Fail(QStringLiteral("不认识 \"%1\": 须为 宽x高、hex 或 名称=值。").arg(strWord));
        }
        const QString strKey = strWord.left(nEquals);
        const QString strValue = strWord.mid(nEquals + 1);
        // Without this a repeated key would silently replace the earlier value.
        if (seen.contains(strKey)) return Fail(QStringLiteral("%1= 给了不止一次。").arg(strKey));
        seen << strKey;
        const auto Bad = [&](const QString& strWhat) {
            return Fail(QStringLiteral("%1=%2 无效: %3。").arg(strKey, strValue, strWhat));
        };
        const QString strPatternWhy =
            QStringLiteral(
                "须为 1 到 %1 个十六进制字节 (如 FFAA, ?? 为任意字节, 不能开头) "
                "或引号中的文本 (如 \"*RDY*\")")
                .arg(kMaxPatternBytes);
        if (strKey == QLatin1String("marker") || strKey == QLatin1String("sync") ||
            strKey == QLatin1String("trailer")) {
            const std::optional<CWirePattern> pattern = ParseWirePattern(strValue);
            if (!pattern) return Bad(strPatternWhy);
            (strKey == QLatin1String("marker") ? format.m_marker
             : strKey == QLatin1String("sync") ? format.m_sync
                                               : format.m_trailer) = *pattern;
        } else if (strKey == QLatin1String("length")) {
            const QRegularExpressionMatch match = s_length.match(strValue);
            if (!match.hasMatch())
                return Bad(QStringLiteral("须为 le16、be16、le24、be24、le32 或 be32"));
            format.m_bLengthBigEndian = match.captured(1) == QLatin1String("be");
            // The regular expression allows 16, 24 and 32 bits only, so this is 2, 3 or 4 bytes;
            // le24 gives 3. Zero is left to mean that no length was given.
            format.m_nLengthBytes = match.captured(2).toInt() / 8;
        } else if (strKey == QLatin1String("skip")) {
            const std::optional<int64_t> n = ParseCount(strValue, 0, kMaxSkip);
            if (!n) return Bad(QStringLiteral("须为 0 到 %1 的字节数").arg(kMaxSkip));
            format.m_nSkip = static_cast<int32_t>(*n);
        } else if (strKey == QLatin1String("gap")) {
            // Zero is refused because WireLine takes a gap of 0 as not given and would leave it
            // out.
            const std::optional<int64_t> n = ParseCount(strValue, 1, kMaxWireGapMs);
            if (!n) return Bad(QStringLiteral("须为 1 到 %1 的毫秒数").arg(kMaxWireGapMs));
            format.m_nGapMs = static_cast<int32_t>(*n);
        } else if (strKey == QLatin1String("poll")) {
            const std::optional<CWirePattern> pattern = ParseWirePattern(strValue);
            // A poll is bytes to send, so each needs a definite value and wildcards are refused.
            if (!pattern || pattern->m_any.contains('\1')) {
                return Bad(QStringLiteral("须为十六进制字节 (如 01) 或引号中的文本 (如 \"snap\")"));
            }
            format.m_poll = pattern->m_bytes;
        } else if (strKey == QLatin1String("poll-at")) {
            if (strValue == QLatin1String("start")) {
                format.m_pollAt = EPollAt::Start;
            } else if (strValue == QLatin1String("frame")) {
                format.m_pollAt = EPollAt::Frame;
            } else {
                // The unit is optional: 500ms and 500 mean the same.
                QString strMs = strValue;
                if (strMs.endsWith(QLatin1String("ms"))) strMs.chop(2);
                const std::optional<int64_t> n = ParseCount(strMs, 1, kMaxPollMs);
                if (!n) {
                    return Bad(QStringLiteral("须为 start、frame 或 1 到 %1 的毫秒数 (如 500ms)")
                                   .arg(kMaxPollMs));
                }
                format.m_pollAt = EPollAt::Timer;
                format.m_nPollMs = static_cast<int32_t>(*n);
            }
        } else if (strKey == QLatin1String("dtr") || strKey == QLatin1String("rts")) {
            // The line state is an optional value, so leaving dtr= or rts= out stays distinct from
            // setting it off.
            const std::optional<bool> bOn = ParseOnOff(strValue);
            if (!bOn) return Bad(QStringLiteral("须为 on 或 off"));
            (strKey == QLatin1String("dtr") ? format.m_bDtr : format.m_bRts) = *bOn;
        } else {
            return Fail(QStringLiteral("不认识 \"%1=\"; 可用 marker、sync、length、skip、trailer、"
                                       "gap、poll、poll-at、dtr、rts。")
                            .arg(strKey));
        }
    }

    const bool bJpeg = format.m_pixel == EPixelFormat::Jpeg;
    if (bJpeg && bSize) {
        return Fail(QStringLiteral("jpeg 不带尺寸: 每帧的尺寸由图像自己给出。"));
    }
    if (!bJpeg && !bSize) {
        return Fail(QStringLiteral("%1 须给出帧尺寸 宽x高 (如 160x120)。").arg(words->first()));
    }
    const bool bYuv = format.m_pixel == EPixelFormat::Yuyv || format.m_pixel == EPixelFormat::Uyvy;
    if (bYuv && format.m_nWidth % 2 != 0) {
        return Fail(
            QStringLiteral("%1 的宽须为偶数: 每两个像素共用一对色度字节。").arg(words->first()));
    }
    // A range test on the enum: the four Bayer formats must stay next to each other, from
    // BayerRggb to BayerGbrg, with nothing else between. ScorePictures relies on the same order.
    const bool bBayer =
        format.m_pixel >= EPixelFormat::BayerRggb && format.m_pixel <= EPixelFormat::BayerGbrg;
    if (bBayer && (format.m_nWidth < 2 || format.m_nHeight < 2)) {
        return Fail(QStringLiteral("Bayer 帧至少 2 × 2。"));
    }
    const bool bLength = format.m_nLengthBytes > 0;
    // Marker and length exclude each other from here on, so the framing choice below never has to
    // pick between them.
    if (!format.m_marker.IsEmpty() && (bLength || !format.m_sync.IsEmpty())) {
        return Fail(
            QStringLiteral("marker= 与 sync=/length= 不能同时使用: marker 用于固定大小的帧, "
                           "sync 与 length 用于带长度的帧。"));
    }
    if (!format.m_sync.IsEmpty() && !bLength) {
        return Fail(QStringLiteral("sync= 须与 length= 一起使用 (如 sync=AA55 length=le32)。"));
    }
    if (bJpeg && !format.m_marker.IsEmpty()) {
        return Fail(
            QStringLiteral("jpeg 不用 marker=: JPEG 按自身结构分帧; 有长度时用 "
                           "sync= 与 length=。"));
    }
    // Length is tested before jpeg, so a jpeg with a length is cut by that length rather than by
    // its own structure. "jpeg length=le32" gives Length, "grey8 96x96 marker=55AA" gives Marker,
    // "jpeg" gives Jpeg, and "rgb565be 176x144" gives Gap.
    if (bLength) {
        format.m_framing = EFraming::Length;
    } else if (!format.m_marker.IsEmpty()) {
        format.m_framing = EFraming::Marker;
    } else if (bJpeg) {
        format.m_framing = EFraming::Jpeg;
    } else {
        format.m_framing = EFraming::Gap;
    }
    const bool bWrapped = format.m_framing == EFraming::Marker || bLength;
    // An explicit skip=0 passes with any framing, since it changes nothing.
    if (!bWrapped && format.m_nSkip > 0) {
        return Fail(QStringLiteral("skip= 只用于 marker= 或 length= 之后的字节。"));
    }
    if (!bWrapped && !format.m_trailer.IsEmpty()) {
        return Fail(QStringLiteral("trailer= 只用于 marker= 或 length= 的帧。"));
    }
    // poll-at=frame without poll= passes this test, and WireLine does not write it back; start and
    // a timer need bytes to send.
    if (format.m_pollAt != EPollAt::Frame && format.m_poll.isEmpty()) {
        return Fail(QStringLiteral("poll-at= 须与 poll= 一起使用。"));
    }
    return format;
}

// Writes the words in one fixed order whatever order they were read in: "grey8 320x240 dtr=on
// poll=01" comes back as "grey8 320x240 poll=01 dtr=on". Marker, sync and length are chosen by
// m_framing, so code that fills a format by hand must set it to agree with those fields or they
// are left out.
QString WireLine(const CWireFormat& format) {
    QStringList words{PixelFormatName(format.m_pixel)};
    if (format.m_pixel != EPixelFormat::Jpeg) {
        words << QStringLiteral("%1x%2").arg(format.m_nWidth).arg(format.m_nHeight);
    }
    if (format.m_bHex) words << QStringLiteral("hex");
    if (format.m_framing == EFraming::Marker) {
        words << QStringLiteral("marker=") + WirePatternText(format.m_marker);
    }
    if (format.m_framing == EFraming::Length) {
        if (!format.m_sync.IsEmpty()) {
            words << QStringLiteral("sync=") + WirePatternText(format.m_sync);
        }
        words << QStringLiteral("length=%1%2")
                     .arg(format.m_bLengthBigEndian ? QStringLiteral("be") : QStringLiteral("le"))
                     .arg(format.m_nLengthBytes * 8);
    }
    if (format.m_nSkip > 0) words << QStringLiteral("skip=%1").arg(format.m_nSkip);
    if (!format.m_trailer.IsEmpty()) {
        words << QStringLiteral("trailer=") + WirePatternText(format.m_trailer);
    }
    if (format.m_nGapMs > 0) words << QStringLiteral("gap=%1").arg(format.m_nGapMs);
    // The poll is kept as plain bytes and wrapped as a pattern here to share the text form: 01
    // stays poll=01 and snap becomes poll="snap". Polling after a frame is not spelled out, as it
    // is what a bare poll= means.
    if (!format.m_poll.isEmpty()) {
        words << QStringLiteral("poll=") + WirePatternText(WirePatternOf(format.m_poll));
        if (format.m_pollAt == EPollAt::Start) words << QStringLiteral("poll-at=start");
        if (format.m_pollAt == EPollAt::Timer) {
            words << QStringLiteral("poll-at=%1ms").arg(format.m_nPollMs);
        }
    }
    // Written only when set, so a line that says nothing about DTR or RTS still says nothing after
    // a round trip.
    if (format.m_bDtr)
        words << (*format.m_bDtr ? QStringLiteral("dtr=on") : QStringLiteral("dtr=off"));
    if (format.m_bRts)
        words << (*format.m_bRts ? QStringLiteral("rts=on") : QStringLiteral("rts=off"));
    return words.join(QLatin1Char(' '));
}

// Kept by hand beside the parser: a new key, format or length order in ParseWireLine has to be
// added here as well.
QString WireGrammarText() {
    return QStringLiteral(
        "FORMAT [WxH] [hex] [marker=P | [sync=P] length=ORDER] [skip=N] [trailer=P]\n"
        "       [gap=MS] [poll=P [poll-at=start|frame|MSms]] [dtr=on|off] [rts=on|off]\n"
        "FORMAT   rgb565be rgb565le bgr565be bgr565le grey8 yuyv uyvy bayer-rggb\n"
        "         bayer-bggr bayer-grbg bayer-gbrg rgb888 bgr888 jpeg (jpeg 不写 WxH)\n"
        "         rgb565: 红色在第 15-11 位; bgr565be: 主窗口 保存 的格式\n"
        "P        十六进制字节 (FFAA, ?? 为任意字节) 或 \"文本\" (\\n \\r \\t \\xHH)\n"
        "ORDER    le16 be16 le24 be24 le32 be32\n"
        "hex      设备把字节作为十六进制文本发送\n");
}

// Copied from the table once, on the first call. The vector is not changed afterwards, so pointers
// into it, such as those FindWirePreset returns, stay valid.
const std::vector<CWirePreset>& WirePresets() {
    static const std::vector<CWirePreset> s_presets(std::begin(kPresets), std::end(kPresets));
    return s_presets;
}

// Gives null for an unknown name. The pointer belongs to the shared list and must not be deleted
// by the caller.
const CWirePreset* FindWirePreset(const QString& strName) {
    for (const CWirePreset& preset : WirePresets()) {
        if (strName == QLatin1String(preset.m_pszName)) return &preset;
    }
    return nullptr;
}
