// The device simulator's command line: its options, their checks and its help text.
#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "frames/WirePixels.h"
#include "tools/devsim/DevSimCore.h"

namespace {

// The help text in kOptionDefs spells out the limits for sides, port and interval, so change both
// together.
constexpr int kMaxSide = 8192;
constexpr int kMaxPort = 255;
constexpr int kMinBaud = 50;
constexpr int kMaxBaud = 4000000;
constexpr double kMinEverySeconds = 0.1;
constexpr double kMaxEverySeconds = 86400;

// One row feeds both the parser and the help text. A new row is accepted and listed at once, but
// has no effect until one of the parsing functions below reads it.
struct COptionDef {
    const char* m_pszName;
    const char* m_pszValue;  // nullptr: a switch
    const char* m_pszHelp;
    // Rows with nullptr here belong to the group started above them, so a row's place in the table
    // decides its heading.
    const char* m_pszGroup;  // starts a new group in --help when set
};

constexpr COptionDef kOptionDefs[] = {
    {"image", "FILE", "发送这张图片 (PNG、JPEG、BMP 等 OpenCV 能读的格式)。",
     "发送什么 (默认: 计数图案)"},
    {"fit", "crop|resize",
     "--image 怎样变成 W x H: resize 拉伸 (默认), crop 保持比例并裁掉多出的部分。", nullptr},
    {"pattern", "bars|gradient|counter",
     "发送测试图案: 彩条、颜色渐变, 或在一条彩条上方用大字写出帧号。", nullptr},
    {"once", nullptr, "开始时发送一帧, 然后一直接收, 直到 Ctrl-C。",
     "何时发送 (默认: 从终端启动时 --on-enter, 否则 --once)"},
    {"exit-after-send", nullptr, "与 --once 一起: 电脑读完这一帧就退出。", nullptr},
    {"every", "SECONDS", "每 SECONDS 秒开始一帧 (0.1 到 86400)。", nullptr},
    {"on-enter", nullptr, "每按一次 Enter 发送一帧。", nullptr},
    {"baud", "RATE", "像真实的 8N1 线路一样按 RATE 波特控制节奏, 每秒 RATE/10 字节 (默认 115200)。",
     "线路"},
    {"fast", nullptr, "电脑读多快就发多快, 不控制节奏。", nullptr},
    {"uart", nullptr,
     "做一个 --baud 速率的 UART: 电脑给端口设了别的速率时, 发送那个速率的 UART 从设备的位中"
     "读到的字节 (帧错误读作零字节)。",
     nullptr},
    {"drop-byte", "OFFSET",
     "像丢字节的线路那样漏掉偏移 OFFSET 处的字节 (从 0 起, 按发送的全部字节计), 用来试电脑端"
     "怎样恢复。",
     nullptr},
    {"port", "N", "作为几号端口出现 (1-255, 默认 8)。", nullptr},
    {"wire", "LINE",
     "按这个线路格式发送帧, 而不是裸的 5-6-5 帧, 例如 \"jpeg length=le32\" (pixlane-cli "
     "presets 列出格式行的写法)。其中有 poll= 时, 设备等电脑请求每一帧。",
     "线路格式"},
    {"preset", "NAME", "按名字取一块板子的线路格式, 例如 rdy-grey (见 pixlane-cli presets)。",
     nullptr},
    {"text-between", nullptr, "在每帧前后发送几行文本, 像话多的固件那样。", nullptr},
    {"thumbnail", nullptr, "JPEG 帧带一个 EXIF 缩略图, 即帧里的一个小 JPEG。", nullptr},
    {"corrupt-every", "N", "每第 N 个 JPEG 帧在数据中间截断。", nullptr},
    {"garble-every", "N", "每第 N 个 JPEG 帧完整发送, 但帧头没有解码器接受 (0 x 0 的图)。",
     nullptr},
    {"pause-every", "BYTES:MS",
     "帧的每 BYTES 字节之后停 MS 毫秒 (例如 960:25), 像分段读摄像头的板子那样。", nullptr},
    {"width", "W", "帧宽, 像素 (1-8192, 默认 160; 有 --wire 时取线路中的)。", "帧"},
    {"height", "H", "帧高, 像素 (1-8192, 默认 120)。", nullptr},
    {"out-dir", "DIR",
     "电脑发来的帧存在这里, 名为 recv-0001.png、recv-0002.png …… (默认: 当前文件夹; 同名文件"
     "被替换)。",
     nullptr},
    {"raw", nullptr, "另外把电脑发来的每一帧原样存为 recv-NNNN.raw。", nullptr},
    {"replay", "NAME",
     "电脑打开端口后, 按记录的时间回放会话记录 NAME.bin / NAME.times (pixlane-cli log 或 "
     "capture --log); 每个记录下的请求先等电脑发来, 再发其后的回应。全部被读完后退出。",
     "回放"},
    {"speed", "F", "与 --replay 一起: 以 F 倍的速度回放 (0.01 到 100; --fast: 不停顿)。", nullptr},
    {"help", nullptr, "显示本帮助并退出。", "其他"},
    {"version", nullptr, "显示版本并退出。", nullptr},
};

// An absent option succeeds and leaves *pValue alone, so the default from CDevSimOptions stands.
// On failure *pValue is also unchanged and *pError names the option, its range and the text given.
bool ParseWhole(const QCommandLineParser& parser, const QString& strName, int nMin, int nMax,
                int* pValue, QString* pError) {
    if (!parser.isSet(strName)) return true;
    const QString strText = parser.value(strName);
    bool bOk = false;
    // toInt clears bOk for text that is not a whole number and for one too large for an int, so
    // "12x" and "99999999999" are refused alike.
    const int nValue = strText.trimmed().toInt(&bOk);
    if (!bOk || nValue < nMin || nValue > nMax) {
        *pError = QStringLiteral("--%1 须为 %2 到 %3 的整数, 不能是 \"%4\"。")
                      .arg(strName)
                      .arg(nMin)
                      .arg(nMax)
                      .arg(strText);
        return false;
    }
    *pValue = nValue;
    return true;
}

// Settles the wire format and the frame size together, so it must run after --width and --height
// have been read into pOptions. It may write some fields before it fails; ParseDevSimArgs passes
// its local options and drops them on an error.
bool ParseWireOptions(const QCommandLineParser& parser, CDevSimOptions* pOptions, QString* pError) {
    const bool bWire = parser.isSet(QStringLiteral("wire"));
    const bool bPreset = parser.isSet(QStringLiteral("preset"));
    if (bWire && bPreset) {
        *pError = QStringLiteral("--wire 和 --preset 都给出线路格式: 只给一个。");
        return false;
    }
    if (bWire || bPreset) {
        QString strLine = parser.value(QStringLiteral("wire"));
        if (bPreset) {
            const CWirePreset* pPreset = FindWirePreset(parser.value(QStringLiteral("preset")));
            if (pPreset == nullptr) {
                *pError = QStringLiteral("没有预设 \"%1\" (pixlane-cli presets 列出全部预设)。")
                              .arg(parser.value(QStringLiteral("preset")));
                return false;
            }
            // A preset is just a stored format line, so it goes through the same parser and checks
            // as a typed --wire.
            strLine = QString::fromUtf8(pPreset->m_pszLine);
        }
        QString strWhy;
        std::optional<CWireFormat> wire = ParseWireLine(strLine, &strWhy);
        if (!wire) {
            *pError = QStringLiteral("线路格式 \"%1\" 无效 (%2)。").arg(strLine, strWhy);
            return false;
        }
        const bool bSizeGiven =
            parser.isSet(QStringLiteral("width")) || parser.isSet(QStringLiteral("height"));
        // A --wire line for raw pixels brings its own size, and a second one from the options
        // would contradict it. A preset may be resized, and for JPEG the options' size is used as
        // it is.
        if (wire->m_pixel != EPixelFormat::Jpeg && bWire && bSizeGiven) {
            *pError = QStringLiteral("--width/--height 和 --wire 中的尺寸: 只给一个。");
            return false;
        }
        // With no size option the frame takes the size in the line, so the picture drawn later
        // matches what the format announces.
        if (wire->m_pixel != EPixelFormat::Jpeg && !bSizeGiven) {
            pOptions->m_nWidth = wire->m_nWidth;
            pOptions->m_nHeight = wire->m_nHeight;
        }
        // Copies the settled size back into the format. When a preset is resized, both sides come
        // from the options, so --width 320 alone gives 320 x 120, the height being the default.
        if (wire->m_pixel != EPixelFormat::Jpeg) {
            wire->m_nWidth = pOptions->m_nWidth;
            wire->m_nHeight = pOptions->m_nHeight;
            // Writing the format out as a line and parsing it again puts the new size through the
            // same checks as a typed one. Only the success of the parse matters here; the result
            // is dropped.
            if (!ParseWireLine(WireLine(*wire), &strWhy)) {
                *pError = QStringLiteral("%1 x %2 不适合 %3 (%4)。")
                              .arg(pOptions->m_nWidth)
                              .arg(pOptions->m_nHeight)
                              .arg(PixelFormatName(wire->m_pixel), strWhy);
                return false;
            }
        }
        pOptions->m_wire = wire;
    }
    const bool bJpeg = pOptions->m_wire && pOptions->m_wire->m_pixel == EPixelFormat::Jpeg;
    pOptions->m_bTextBetween = parser.isSet(QStringLiteral("text-between"));
    pOptions->m_bThumbnail = parser.isSet(QStringLiteral("thumbnail"));
    // Each name is paired with the field it fills, so both options share one check. An absent
    // option leaves its field at 0, which MakeWireFrame takes as off.
    for (const auto& [pszName, pnEvery] : {std::pair{"corrupt-every", &pOptions->m_nCorruptEvery},
                                           std::pair{"garble-every", &pOptions->m_nGarbleEvery}}) {
        if (!parser.isSet(QLatin1String(pszName))) continue;
        bool bOk = false;
        *pnEvery = parser.value(QLatin1String(pszName)).toInt(&bOk);
        // 1 is allowed and hits every frame, since frame % 1 is always 0; 0 is refused because it
        // means off.
        if (!bOk || *pnEvery < 1) {
            *pError = QStringLiteral("--%1 须为从 1 起的整数。").arg(QLatin1String(pszName));
            return false;
        }
    }
    // MakeWireFrame looks at these three only in its JPEG branch. With raw pixels they would be
    // ignored without a word, so they are refused here.
    if ((pOptions->m_bThumbnail || pOptions->m_nCorruptEvery > 0 || pOptions->m_nGarbleEvery > 0) &&
        !bJpeg) {
        *pError = QStringLiteral(
            "--thumbnail、--corrupt-every 和 --garble-every 须有 JPEG 的 --wire 或 --preset。");
        return false;
    }
    if (pOptions->m_bTextBetween && !pOptions->m_wire) {
        *pError = QStringLiteral("--text-between 须有 --wire 或 --preset。");
        return false;
    }
    if (parser.isSet(QStringLiteral("pause-every"))) {
        const QStringList parts =
            parser.value(QStringLiteral("pause-every")).split(QLatin1Char(':'));
        bool bBytes = false;
        bool bMs = false;
        // With any other number of parts both flags stay false, so the check below refuses "960"
        // and "960:25:1" in the same way as "960:x".
        if (parts.size() == 2) {
            pOptions->m_nPauseEvery = parts[0].toInt(&bBytes);
            pOptions->m_nPauseMs = parts[1].toInt(&bMs);
        }
        // Both numbers must be at least 1, and a pause may last at most 60000 ms, one minute.
        if (!bBytes || !bMs || pOptions->m_nPauseEvery < 1 || pOptions->m_nPauseMs < 1 ||
            pOptions->m_nPauseMs > 60000) {
            *pError = QStringLiteral("--pause-every 须为 BYTES:MS, 例如 960:25。");
            return false;
        }
    }
    return true;
}

// Reads m_bFast, so ParseDevSimArgs must set that first.
bool ParseReplayOptions(const QCommandLineParser& parser, CDevSimOptions* pOptions,
                        QString* pError) {
    // An option not given has an empty value, and an empty m_strReplay means no playback. That is
    // why an empty name given with --replay has to be refused.
    pOptions->m_strReplay = parser.value(QStringLiteral("replay"));
    if (parser.isSet(QStringLiteral("replay")) && pOptions->m_strReplay.isEmpty()) {
        *pError = QStringLiteral("--replay 须给出会话记录的名字。");
        return false;
    }
    if (!parser.isSet(QStringLiteral("speed"))) return true;
    bool bOk = false;
    pOptions->m_dSpeed = parser.value(QStringLiteral("speed")).toDouble(&bOk);
    if (!bOk || !(pOptions->m_dSpeed >= 0.01 && pOptions->m_dSpeed <= 100)) {
        *pError = QStringLiteral("--speed 须为 0.01 到 100 的倍数。");
        return false;
    }
    // --fast plays back without pauses, which leaves nothing for a speed factor to scale.
    if (pOptions->m_strReplay.isEmpty() || pOptions->m_bFast) {
        *pError = QStringLiteral("--speed 只与 --replay 一起用, 不能与 --fast 一起用。");
        return false;
    }
    return true;
}

// QCommandLineParser's refusal in the program's language; its English otherwise.
QString ParserError(const QCommandLineParser& parser) {
    // Unknown options are known by name and need no text matching. The parser gives the names
    // without dashes, so one dash is put back for a single letter and two for a longer name.
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString strName = parser.unknownOptionNames().first();
        return QStringLiteral("未知的选项 \"%1%2\"。")
            .arg(strName.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), strName);
    }
    const QString strText = parser.errorText();
    // Picks the option out of Qt's English sentence, dashes included, as in "Missing value after
    // '--port'". Wording that does not match is passed on unchanged, so a change in Qt costs only
    // the translation.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^(Missing|Unexpected) value after '([^']*)'"))
            .match(strText);
    if (match.hasMatch())
        return match.captured(1) == QLatin1String("Missing")
                   ? QStringLiteral("%1 缺少值。").arg(match.captured(2))
                   : QStringLiteral("%1 不带值。").arg(match.captured(2));
    return strText;
}

// The columns a text takes in a terminal: the wide characters of Chinese take two.
int TextColumns(const QString& strText) {
    // Everything from U+1100 up counts as two columns: "帧 N" is 2 + 1 + 1 = 4. WrapColumns uses
    // the same threshold while adding characters; if the two differed, its count would go wrong
    // after the first break.
    int nColumns = 0;
    for (const QChar c : strText) nColumns += c.unicode() >= 0x1100 ? 2 : 1;
    return nColumns;
}

// strText broken into lines of at most nWidth columns: at spaces, and between wide characters,
// which need none. Never before closing punctuation.
QStringList WrapColumns(const QString& strText, int nWidth) {
    // Characters are added one at a time while nBreak remembers the latest place where the line
    // may end. With a width of 6, "abcd efg" overflows at f: "abcd" becomes a line, " e" is
    // carried over without its space, and the second line grows to "efg".
    QStringList lines;
    QString strLine;
    int nColumns = 0;
    int nBreak = -1;  // in strLine: where it may end (a space is dropped there)
    for (const QChar c : strText) {
        const bool bWide = c.unicode() >= 0x1100;
        if (c == QLatin1Char(' ')) {
            nBreak = static_cast<int>(strLine.size());
        } else if (bWide && !QStringLiteral("，。、；：）》」”…").contains(c) &&
                   !strLine.isEmpty()) {
            // c is not in strLine yet, so the break lies just before it. Closing punctuation sets
            // no break and so stays with the character in front of it.
            nBreak = static_cast<int>(strLine.size());
        }
        const int nWide = bWide ? 2 : 1;
        // Without a usable break the line is left to grow past nWidth, so a long option name or
        // path stays whole. A break at 0 does not count, as it would give an empty line.
        if (nColumns + nWide > nWidth && nBreak > 0) {
            lines << strLine.left(nBreak);
            strLine = strLine.mid(nBreak);
            if (strLine.startsWith(QLatin1Char(' '))) strLine.remove(0, 1);
            // The carried-over part starts the new line, so its columns are counted afresh. The
            // old nBreak was an index into the line just cut and is reset with it.
            nColumns = TextColumns(strLine);
            nBreak = -1;
        }
        strLine += c;
        nColumns += nWide;
    }
    if (!strLine.isEmpty()) lines << strLine;
    return lines;
}

}  // namespace

// Works on a local CDevSimOptions and copies it to *pOptions only at the end, so the caller's
// options are untouched unless the result is Run. The first problem found ends the parse, and
// *pError holds that one message.
EParseResult ParseDevSimArgs(const QStringList& args, bool bStdinIsTty, CDevSimOptions* pOptions,
                             QString* pError) {
    QCommandLineParser parser;
    for (const COptionDef& def : kOptionDefs) {
        QStringList names{QLatin1String(def.m_pszName)};
        if (qstrcmp(def.m_pszName, "help") == 0) names.prepend(QStringLiteral("h"));
        if (qstrcmp(def.m_pszName, "version") == 0) names.prepend(QStringLiteral("v"));
        // A nullptr value name turns into an empty string, which tells QCommandLineOption that the
        // option is a switch and takes no value.
        parser.addOption(
            QCommandLineOption(names, QLatin1String(def.m_pszHelp), QLatin1String(def.m_pszValue)));
    }
    // QCommandLineParser::parse skips the first entry as the program name.
    if (!parser.parse(QStringList{QStringLiteral("pixlane-devsim")} + args)) {
        *pError = ParserError(parser);
        return EParseResult::Error;
    }
    // Asked before any value is checked, so "--help --port 999" still shows the help. An unknown
    // option has already been refused above.
    if (parser.isSet(QStringLiteral("help"))) return EParseResult::Help;
    if (parser.isSet(QStringLiteral("version"))) return EParseResult::Version;
    if (!parser.positionalArguments().isEmpty()) {
        *pError = QStringLiteral("多余的参数 \"%1\"。").arg(parser.positionalArguments().first());
        return EParseResult::Error;
    }

    CDevSimOptions options;
    // The || stops at the first failure, so a later option cannot overwrite its message in
    // *pError.
    if (!ParseWhole(parser, QStringLiteral("port"), 1, kMaxPort, &options.m_nPort, pError) ||
        !ParseWhole(parser, QStringLiteral("width"), 1, kMaxSide, &options.m_nWidth, pError) ||
        !ParseWhole(parser, QStringLiteral("height"), 1, kMaxSide, &options.m_nHeight, pError) ||
        !ParseWhole(parser, QStringLiteral("baud"), kMinBaud, kMaxBaud, &options.m_nBaud, pError)) {
        return EParseResult::Error;
    }

    const bool bImage = parser.isSet(QStringLiteral("image"));
    if (bImage && parser.isSet(QStringLiteral("pattern"))) {
        *pError = QStringLiteral("--image 和 --pattern 都选择发送什么: 只给一个。");
        return EParseResult::Error;
    }
    if (bImage) {
        options.m_strImage = parser.value(QStringLiteral("image"));
        if (options.m_strImage.isEmpty()) {
            *pError = QStringLiteral("--image 须给出文件名。");
            return EParseResult::Error;
        }
    }
    if (parser.isSet(QStringLiteral("fit"))) {
        const QString strFit = parser.value(QStringLiteral("fit"));
        // Without --image there is nothing to fit, since patterns are drawn at the frame's size.
        if (!bImage) {
            *pError = QStringLiteral("--fit 只用于 --image。");
            return EParseResult::Error;
        }
        if (strFit == QLatin1String("crop")) {
            options.m_fit = EFit::Crop;
        } else if (strFit == QLatin1String("resize")) {
            options.m_fit = EFit::Resize;
        } else {
            *pError = QStringLiteral("--fit 取 crop 或 resize, 不能是 \"%1\"。").arg(strFit);
            return EParseResult::Error;
        }
    }
    if (parser.isSet(QStringLiteral("pattern"))) {
        const QString strPattern = parser.value(QStringLiteral("pattern"));
        bool bKnown = false;
        // Compares with PatternName, so names are matched exactly and in lowercase. A new EPattern
        // value must be added to this list to be accepted.
        for (EPattern pattern : {EPattern::Bars, EPattern::Gradient, EPattern::Counter}) {
            if (strPattern == PatternName(pattern)) {
                options.m_pattern = pattern;
                bKnown = true;
            }
        }
        if (!bKnown) {
            *pError = QStringLiteral("--pattern 取 bars、gradient 或 counter, 不能是 \"%1\"。")
                          .arg(strPattern);
            return EParseResult::Error;
        }
    }

    const bool bOnce = parser.isSet(QStringLiteral("once"));
    const bool bEvery = parser.isSet(QStringLiteral("every"));
    const bool bOnEnter = parser.isSet(QStringLiteral("on-enter"));
    // Counts the modes given; none at all is fine and is settled below from bStdinIsTty.
    if (int{bOnce} + int{bEvery} + int{bOnEnter} > 1) {
        *pError = QStringLiteral("--once、--every 和 --on-enter 互相排斥: 只给一个。");
        return EParseResult::Error;
    }
    if (bEvery) {
        const QString strText = parser.value(QStringLiteral("every"));
        bool bOk = false;
        const double dSeconds = strText.trimmed().toDouble(&bOk);
        if (!bOk || !std::isfinite(dSeconds) || dSeconds < kMinEverySeconds ||
            dSeconds > kMaxEverySeconds) {
            *pError = QStringLiteral("--every 须为 %1 到 %2 秒, 不能是 \"%3\"。")
                          .arg(kMinEverySeconds)
                          .arg(kMaxEverySeconds)
                          .arg(strText);
            return EParseResult::Error;
        }
        options.m_mode = ESendMode::Every;
        options.m_dEverySeconds = dSeconds;
    } else if (bOnEnter || (!bOnce && bStdinIsTty)) {
        // Being started from a terminal counts only when no mode was given: --once in a terminal
        // still sends once.
        options.m_mode = ESendMode::OnEnter;
    } else {
        options.m_mode = ESendMode::Once;
    }
    options.m_bExitAfterSend = parser.isSet(QStringLiteral("exit-after-send"));
    // Checked against the settled mode, not the --once option. So --exit-after-send alone works
    // when stdin is not a terminal, but is refused in one, where the default is OnEnter.
    if (options.m_bExitAfterSend && options.m_mode != ESendMode::Once) {
        *pError = QStringLiteral("--exit-after-send 只能与 --once 一起用。");
        return EParseResult::Error;
    }

    options.m_bFast = parser.isSet(QStringLiteral("fast"));
    options.m_bUart = parser.isSet(QStringLiteral("uart"));
    // Asks whether --baud was given, not what m_nBaud holds, since that is 115200 even when nobody
    // set it.
    if (options.m_bFast && parser.isSet(QStringLiteral("baud"))) {
        *pError = QStringLiteral("--fast 和 --baud 都设定节奏: 只给一个。");
        return EParseResult::Error;
    }
    if (parser.isSet(QStringLiteral("drop-byte"))) {
        const QString strText = parser.value(QStringLiteral("drop-byte"));
        bool bOk = false;
        // Read as 64 bits because the offset counts over everything sent, which may pass 2 GB.
        // Without the option the field keeps its -1 and drops nothing.
        options.m_nDropByte = strText.trimmed().toLongLong(&bOk);
        if (!bOk || options.m_nDropByte < 0) {
            *pError =
                QStringLiteral("--drop-byte 须为从 0 起的字节偏移, 不能是 \"%1\"。").arg(strText);
            return EParseResult::Error;
        }
    }
    // These two come late because they use what was read above: the frame size for the wire format
    // and m_bFast for the replay speed.
    if (!ParseWireOptions(parser, &options, pError)) return EParseResult::Error;
    if (!ParseReplayOptions(parser, &options, pError)) return EParseResult::Error;
    options.m_bSaveRaw = parser.isSet(QStringLiteral("raw"));
    if (parser.isSet(QStringLiteral("out-dir"))) {
        options.m_strOutDir = parser.value(QStringLiteral("out-dir"));
        if (options.m_strOutDir.isEmpty()) {
            *pError = QStringLiteral("--out-dir 须给出文件夹名。");
            return EParseResult::Error;
        }
    }
    *pOptions = options;
    return EParseResult::Run;
}

// The option list is built from kOptionDefs, so it cannot miss an option the parser knows. The
// opening and closing texts are written by hand and name the default port and frame size, which
// must follow CDevSimOptions.
QString DevSimHelpText() {
    QString strText = QStringLiteral(
        "pixlane-devsim 在这台电脑上扮演 Pixlane 串口线另一端的设备。它打开一个伪终端, 把它链接为\n"
        "Pixlane 查找端口处的 N 号端口 (默认 8)。它向电脑发送 W x H 的彩色像素帧, 每像素 2 字节\n"
        "(5-6-5), 并把电脑发来的每一帧 (每像素 1 字节) 存为灰度 PNG, 数值乘 2 还原。\n"
        "\n"
        "快速上手:\n"
        "  1. pixlane-devsim        在一个终端里运行, 不要关\n"
        "  2. pixlane               打开端口 8, 帧尺寸 160 x 120\n"
        "  3. 在模拟器的终端里按 Enter 发送一帧; Ctrl-C 停止模拟器\n"
        "\n"
        "用法: pixlane-devsim [选项]\n");
    // Descriptions start at column 32 and wrap at 96, which leaves them 64 columns.
    constexpr int kColumn = 32;
    constexpr int kWidth = 96;
    for (const COptionDef& def : kOptionDefs) {
        if (def.m_pszGroup)
            strText += QStringLiteral("\n%1:\n").arg(QString::fromUtf8(def.m_pszGroup));
        QString strLeft = QStringLiteral("  --") + QLatin1String(def.m_pszName);
        if (def.m_pszValue) strLeft += QLatin1Char(' ') + QLatin1String(def.m_pszValue);
        // A short left part is padded to the column; one of 32 characters or more puts its
        // description on the next line. "  --pattern bars|gradient|counter" has 33 and takes the
        // second way. Counting characters is enough here because the names and value hints are
        // ASCII.
        strText += strLeft.size() < kColumn
                       ? strLeft.leftJustified(kColumn)
                       : strLeft + QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
        // The description wrapped under its column.
        strText += WrapColumns(QString::fromUtf8(def.m_pszHelp), kWidth - kColumn)
                       .join(QLatin1Char('\n') + QString(kColumn, QLatin1Char(' ')));
        strText += QLatin1Char('\n');
    }
    strText += QStringLiteral(
        "\n链接在 $XDG_RUNTIME_DIR/pixlane/ports 中, 模拟器停止时删除。\n"
        "退出码: 0 完成, 1 无法建立线路, 2 参数或图片有误。\n");
    return strText;
}
