// Reads pixlane-cli's command line into CCliOptions; the options are the table in
// CliOptionTable.h, their help texts are written in CliHelp.cpp.
#include "cli/CliOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "cli/CliOptionTable.h"
#include "cli/ConsoleLine.h"
#include "frames/FrameCodec.h"

namespace {

// Turns the argument list into one CCliOptions in two passes. ParseCliArgs first sorts the
// arguments into a map of options by long name and a list of bare arguments, then the chosen
// command's values are checked and converted from these. Detect branches off into ParseDetect,
// while capture and decode end in ResolveWire, which relies on the size and gap read before it.
// Work goes on in a local copy that reaches *pOptions only on success, so a failed parse leaves
// the caller's object as it was and a message in *pError. Two small functions at the end name the
// output files.
constexpr int kMaxPort = 255;
// Bounds --timeout and log's --seconds. 1e7 seconds are 1e10 milliseconds, more than 32 bits hold,
// which is why both are stored as int64_t.
constexpr double kMaxTimeoutSeconds = 1e7;

// A name may have one entry per command (--seconds of log and of detect): the command's own
// entry first, else any, so that a foreign option is refused by the caller.
const COptionDef* FindOption(const QString& strName, bool bShort, unsigned nCommandBit) {
    // Remembers the first row of that name whatever its command. For "seconds" with detect's bit,
    // log's row is kept here and passed over, then detect's row is returned; with capture's bit,
    // log's row comes back and the caller's mask test refuses it.
    const COptionDef* pAny = nullptr;
    for (const COptionDef& def : kOptionDefs) {
        // Rows without a short letter hold 0 there and must not take part in a short lookup.
        if (bShort ? (def.m_cShort != 0 && strName == QLatin1Char(def.m_cShort))
                   : strName == QLatin1String(def.m_pszName)) {
            if ((def.m_nCommands & nCommandBit) != 0) return &def;
            if (pAny == nullptr) pAny = &def;
        }
    }
    // Null means that no row has the name; the caller reports that just like an option of another
    // command.
    return pAny;
}

// These spellings are also what CommandFromName compares with, so changing one changes what the
// user has to type, not just the messages.
QString CommandName(ECliCommand command) {
    switch (command) {
        case ECliCommand::Capture:
            return QStringLiteral("capture");
        case ECliCommand::Decode:
            return QStringLiteral("decode");
        case ECliCommand::Send:
            return QStringLiteral("send");
        case ECliCommand::Presets:
            return QStringLiteral("presets");
        case ECliCommand::Log:
            return QStringLiteral("log");
        case ECliCommand::Detect:
            return QStringLiteral("detect");
        case ECliCommand::None:
            break;
    }
    return {};
}

// The comparison is exact, including case. A new command must be added to this list as well as to
// CommandName, or it is reported as unknown.
ECliCommand CommandFromName(const QString& strName) {
    for (ECliCommand command : {ECliCommand::Capture, ECliCommand::Decode, ECliCommand::Send,
                                ECliCommand::Presets, ECliCommand::Log, ECliCommand::Detect}) {
        if (strName == CommandName(command)) return command;
    }
    return ECliCommand::None;
}

// Accepts decimal digits with an optional sign and surrounding blanks. A number too large for 64
// bits fails through bOk, and *pValue is written only on success, so a default in it survives a
// refusal.
bool ParseWhole(const QString& strText, int64_t nMin, int64_t nMax, int64_t* pValue) {
    bool bOk = false;
    const qlonglong nValue = strText.trimmed().toLongLong(&bOk);
    if (!bOk || nValue < nMin || nValue > nMax) return false;
    *pValue = nValue;
    return true;
}

// "4096", "100K", "100M", "2G": bytes, at least 1.
bool ParseByteSize(const QString& strText, int64_t* pValue) {
    // Upper case first, so "100k" and "100K" mean the same.
    QString strNumber = strText.trimmed().toUpper();
    int nShift = 0;
    if (strNumber.endsWith(QLatin1Char('K'))) nShift = 10;
    if (strNumber.endsWith(QLatin1Char('M'))) nShift = 20;
    if (strNumber.endsWith(QLatin1Char('G'))) nShift = 30;
    // Just one letter is taken off. "100MK" therefore leaves "100M", which ParseWhole refuses.
    if (nShift > 0) strNumber.chop(1);
    int64_t nValue = 0;
    // The upper bound is 8589934591 (2^33 - 1), the largest number that can still be shifted left
    // by 30 without overflow. It holds for every suffix and for none. "2G" gives 2 << 30 =
    // 2147483648.
    if (!ParseWhole(strNumber, 1, INT64_MAX >> 30, &nValue)) return false;
    *pValue = nValue << nShift;
    return true;
}

bool ParseSize(const QString& strText, int* pWidth, int* pHeight, QString* pError) {
    // Nine digits at most, so each captured number fits an int and toInt below cannot overflow.
    // The expression is static and so built once.
    static const QRegularExpression s_size(
        QStringLiteral("^\\s*(\\d{1,9})\\s*[xX×]\\s*(\\d{1,9})\\s*$"));
    const QRegularExpressionMatch match = s_size.match(strText);
    if (!match.hasMatch()) {
        *pError = QStringLiteral("--size 须为 宽x高 (如 160x120), 而不是 \"%1\"。").arg(strText);
        return false;
    }
    const int nWidth = match.captured(1).toInt();
    const int nHeight = match.captured(2).toInt();
    // CheckFrameSize answers with a message, and an empty one means the size is accepted. The
    // outputs are set only after that.
    const QString strSizeError = CheckFrameSize(nWidth, nHeight);
    if (!strSizeError.isEmpty()) {
        *pError = strSizeError;
        return false;
    }
    *pWidth = nWidth;
    *pHeight = nHeight;
    return true;
}

// name beside the file info names; a bare name stays bare.
QString Beside(const QFileInfo& info, const QString& strName) {
    // QFileInfo gives "." as the path of a bare name, and also of "./a.bin", so both yield just
    // strName. For "dumps/a.bin" and "a.png" the result is "dumps/a.png".
    return info.path() == QLatin1String(".") ? strName : QDir(info.path()).filePath(strName);
}

// Looks only at the text after the last dot, in any case: "x.PNG" passes, a path without an
// extension does not.
bool IsDecodeImageSuffix(const QString& strPath) {
    const QString strSuffix = QFileInfo(strPath).suffix().toLower();
    return strSuffix == QLatin1String("png") || strSuffix == QLatin1String("jpg") ||
           strSuffix == QLatin1String("jpeg") || strSuffix == QLatin1String("bmp");
}

// Applies one capture option that the wire line also has (poll=, poll-at=, dtr=, rts=) over
// pFormat, read as the line reads it.
bool ApplyWireWord(const QString& strOption, const QString& strWord, CWireFormat* pFormat,
                   QString* pError) {
    // The parser's own message would speak of the made-up line below, which the user never typed,
    // so it is dropped for one that names the option.
    QString strIgnored;
    // poll-at= needs a poll= beside it to be read.
    const QString strLine = strOption == QLatin1String("poll-at")
                                ? QStringLiteral("jpeg poll=00 %1").arg(strWord)
                                : QStringLiteral("jpeg %1").arg(strWord);
    // A scratch line is parsed so that an option follows the same grammar as the word in a wire
    // line: --dtr on is read as "jpeg dtr=on".
    const std::optional<CWireFormat> word = ParseWireLine(strLine, &strIgnored);
    if (!word) {
        *pError = QStringLiteral("--%1 的值 \"%2\" 无效: 见 pixlane-cli capture --help。")
                      .arg(strOption, strWord.section(QLatin1Char('='), 1));
        return false;
    }
    // Only the fields of the named option are copied. The scratch line's pixel format and its
    // placeholder poll=00 thus never reach pFormat.
    if (strOption == QLatin1String("poll")) pFormat->m_poll = word->m_poll;
    // The mode and its millisecond count belong together; copying one alone would pair it with the
    // old line's other half.
    if (strOption == QLatin1String("poll-at")) {
        pFormat->m_pollAt = word->m_pollAt;
        pFormat->m_nPollMs = word->m_nPollMs;
    }
    if (strOption == QLatin1String("dtr")) pFormat->m_bDtr = word->m_bDtr;
    if (strOption == QLatin1String("rts")) pFormat->m_bRts = word->m_bRts;
    return true;
}

// The wire format of capture and decode: --wire, --preset (its size replaced by --size when
// given) or bare bgr565be frames (the window's) of --size.
bool ResolveWire(const QMap<QString, QString>& values, CCliOptions* pOptions, QString* pError) {
    // The caller has already refused --wire together with --preset, made sure that one of the
    // three is present, and parsed --size into m_nWidth and m_nHeight.
    const bool bWire = values.contains(QStringLiteral("wire"));
    const bool bPreset = values.contains(QStringLiteral("preset"));
    const bool bSize = values.contains(QStringLiteral("size"));
    QString strLine;
    if (bWire) {
        if (bSize) {
            *pError = QStringLiteral(
                "--size 与 --wire 不能同时给: 尺寸写在格式行中 (如 "
                "\"rgb565be 160x120\")。");
            return false;
        }
        strLine = values.value(QStringLiteral("wire"));
    } else if (bPreset) {
        const QString strName = values.value(QStringLiteral("preset"));
        const CWirePreset* pPreset = FindWirePreset(strName);
        if (pPreset == nullptr) {
            *pError = QStringLiteral("没有名为 \"%1\" 的预设; pixlane-cli presets 列出全部。")
                          .arg(strName);
            return false;
        }
        // A preset is just a stored line, so it passes through the same parser as a typed --wire.
        strLine = QString::fromUtf8(pPreset->m_pszLine);
    } else {
        // With --size 160x120 this makes "bgr565be 160x120".
        strLine = QStringLiteral("bgr565be %1x%2").arg(pOptions->m_nWidth).arg(pOptions->m_nHeight);
    }
    std::optional<CWireFormat> format = ParseWireLine(strLine, pError);
    if (!format) return false;
    if (bPreset && bSize) {
        if (format->m_pixel == EPixelFormat::Jpeg) {
            *pError = QStringLiteral("预设 %1 是 JPEG, 尺寸由图像给出, 不用 --size。")
                          .arg(values.value(QStringLiteral("preset")));
            return false;
        }
        format->m_nWidth = pOptions->m_nWidth;
        format->m_nHeight = pOptions->m_nHeight;
        format = ParseWireLine(WireLine(*format), pError);  // the size must suit the format
        if (!format) return false;
    }
    // Decode reads a file and has none of the options below in the table, so its format is
    // finished here.
    if (pOptions->m_command == ECliCommand::Capture) {
        // Applied after the line has been parsed, so an option on the command line overrides the
        // same word in --wire or in the preset.
        for (const char* pszOption : {"poll", "poll-at", "dtr", "rts"}) {
            const QString strOption = QLatin1String(pszOption);
            if (!values.contains(strOption)) continue;
            if (!ApplyWireWord(strOption, strOption + QLatin1Char('=') + values.value(strOption),
                               &*format, pError)) {
                return false;
            }
        }
        // Tested on the merged format, so the poll bytes may come from --poll or from the line's
        // own poll=. Testing the map instead would refuse --poll-at with a line that already
        // polls.
        if (format->m_pollAt != EPollAt::Frame && format->m_poll.isEmpty()) {
            *pError = QStringLiteral("--poll-at 须与 --poll (或格式行中的 poll=) 一起使用。");
            return false;
        }
        // 0 means --gap was not given, and then whatever gap the line carries stays.
        if (pOptions->m_nGapMs > 0) format->m_nGapMs = pOptions->m_nGapMs;
    }
    pOptions->m_wire = *format;
    // With --wire the two were still 0 until now. From here on they agree with m_wire, whichever
    // option the size came from.
    pOptions->m_nWidth = format->m_nWidth;
    pOptions->m_nHeight = format->m_nHeight;
    return true;
}

// --port N or --device PATH, exactly one of them (strNone says what is missing without either),
// and the line's --settings.
bool ParsePortLine(const QMap<QString, QString>& values, const QString& strNone,
                   CCliOptions* pOptions, QString* pError) {
    const bool bPort = values.contains(QStringLiteral("port"));
    const bool bDevice = values.contains(QStringLiteral("device"));
    // Equal flags mean both or neither, the two wrong cases; bPort then tells which message fits.
    if (bPort == bDevice) {
        *pError = bPort ? QStringLiteral("--port 和 --device 只能给一个。") : strNone;
        return false;
    }
    if (bPort) {
        int64_t nValue = 0;
        const QString strText = values.value(QStringLiteral("port"));
        if (!ParseWhole(strText, 1, kMaxPort, &nValue)) {
            *pError = QStringLiteral("--port 须为 1 到 %1 的整数, 而不是 \"%2\"。")
                          .arg(kMaxPort)
                          .arg(strText);
            return false;
        }
        pOptions->m_nPort = static_cast<int>(nValue);
    }
    if (bDevice) {
        pOptions->m_strDevice = values.value(QStringLiteral("device"));
        // An empty value can get this far, as in "--device=", because the argument loop only
        // checks that a value is there.
        if (pOptions->m_strDevice.isEmpty()) {
            *pError = QStringLiteral("--device 需要一个设备路径。");
            return false;
        }
    }
    if (values.contains(QStringLiteral("settings"))) {
        pOptions->m_strSettings = values.value(QStringLiteral("settings"));
        // Called for its verdict: the text itself is what is stored. Without --settings the
        // default from CCliOptions stays.
        if (!ParseSerialSettings(pOptions->m_strSettings, pError)) return false;
    }
    return true;
}

// detect: a dump FILE, or a port to listen to for --seconds.
bool ParseDetect(const QMap<QString, QString>& values, const QStringList& positional,
                 CCliOptions options, CCliOptions* pOptions, QString* pError) {
    // options is a by-value copy, so it can be filled step by step and thrown away on an error.
    options.m_bJson = values.contains(QStringLiteral("json"));
    options.m_bSweep = values.contains(QStringLiteral("sweep"));
    const bool bPort = values.contains(QStringLiteral("port"));
    const bool bDevice = values.contains(QStringLiteral("device"));
    if (positional.size() > 1) {
        *pError = QStringLiteral("多余的参数 \"%1\"。").arg(positional[1]);
        return false;
    }
    // With a FILE there is no line to listen to, so a port, a listening time or a sweep beside it
    // is refused, and the port checks below are not reached.
    if (!positional.isEmpty()) {
        options.m_strInput = positional.first();
        if (bPort || bDevice || values.contains(QStringLiteral("seconds")) || options.m_bSweep) {
            *pError =
                QStringLiteral("detect 读文件 FILE 或听串口 (--port/--device), 不能两者都给。");
            return false;
        }
        *pOptions = options;
        return true;
    }
    if (!ParsePortLine(
            values,
            QStringLiteral("detect 须给出文件 FILE, 或用 --port N / --device PATH 指定串口。"),
            &options, pError)) {
        return false;
    }
    if (values.contains(QStringLiteral("seconds"))) {
        const QString strText = values.value(QStringLiteral("seconds"));
        bool bOk = false;
        const double dSeconds = strText.trimmed().toDouble(&bOk);
        if (!bOk || !std::isfinite(dSeconds) || dSeconds <= 0 || dSeconds > 3600) {
            *pError = QStringLiteral("--seconds 须为大于 0、至多 3600 的秒数, 而不是 \"%1\"。")
                          .arg(strText);
            return false;
        }
        // Kept in seconds as a double, unlike log's --seconds, which goes to m_nLogMs in
        // milliseconds.
        options.m_dSeconds = dSeconds;
    }
    // Detect has no wire line, but the two control line states are still carried in m_wire.
    for (const char* pszOption : {"dtr", "rts"}) {
        const QString strOption = QLatin1String(pszOption);
        if (values.contains(strOption) &&
            !ApplyWireWord(strOption, strOption + QLatin1Char('=') + values.value(strOption),
                           &options.m_wire, pError)) {
            return false;
        }
    }
    *pOptions = options;
    return true;
}

}  // namespace

// Connects the enum with the table's masks. A command without a case here gets 0, which meets no
// mask, so each of its options would be refused, even --help.
unsigned CommandBit(ECliCommand command) {
    switch (command) {
        case ECliCommand::Capture:
            return kCapture;
        case ECliCommand::Decode:
            return kDecode;
        case ECliCommand::Send:
            return kSend;
        case ECliCommand::Presets:
            return kPresets;
        case ECliCommand::Log:
            return kLog;
        case ECliCommand::Detect:
            return kDetect;
        case ECliCommand::None:
            break;
    }
    return 0;
}

// The order of the stages matters: collect all options, answer --help, take the bare arguments,
// let presets and detect leave, then size, port and the command's own values, and the wire format
// once size and gap are known.
bool ParseCliArgs(const QStringList& args, CCliOptions* pOptions, QString* pError) {
    CCliOptions options;
    if (args.isEmpty()) {
        *pError = QStringLiteral("缺少命令: capture、decode、send 或 presets。");
        return false;
    }
    const QString& strFirst = args.first();
    // Only as the first argument. After a command, --help is found through the table like any
    // other option.
    if (strFirst == QLatin1String("--help") || strFirst == QLatin1String("-h")) {
        options.m_bHelp = true;
        *pOptions = options;
        return true;
    }
    if (strFirst == QLatin1String("--version")) {
        options.m_bVersion = true;
        *pOptions = options;
        return true;
    }
    // "help" alone leaves m_command at None, which asks for the overview; "help capture" asks for
    // that command's text.
    if (strFirst == QLatin1String("help")) {
        options.m_bHelp = true;
        if (args.size() > 1) {
            options.m_command = CommandFromName(args[1]);
            if (options.m_command == ECliCommand::None) {
                *pError = QStringLiteral("未知命令 \"%1\": 可用 capture、decode、send、presets。")
                              .arg(args[1]);
                return false;
            }
        }
        *pOptions = options;
        return true;
    }
    options.m_command = CommandFromName(strFirst);
    if (options.m_command == ECliCommand::None) {
        *pError =
            QStringLiteral("未知命令 \"%1\": 可用 capture、decode、send、presets。").arg(strFirst);
        return false;
    }
    const QString strCommand = CommandName(options.m_command);
    const unsigned nCommandBit = CommandBit(options.m_command);

    QMap<QString, QString> values;  // by long name; switches hold an empty text
    QStringList positional;
    bool bOptionsEnd = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& strArg = args[i];
        // A lone "-" counts as a bare argument, and after "--" everything does, so "decode --
        // -dump.bin" can name a file that starts with a dash.
        if (bOptionsEnd || !strArg.startsWith(QLatin1Char('-')) || strArg == QLatin1String("-")) {
            positional << strArg;
            continue;
        }
        if (strArg == QLatin1String("--")) {
            bOptionsEnd = true;
            continue;
        }
        const bool bLong = strArg.startsWith(QLatin1String("--"));
        QString strName = strArg.mid(bLong ? 2 : 1);
        QString strValue;
        bool bInlineValue = false;
        // Split at the first "=" only. "--wire=grey8 320x240 marker=2A" gives the name "wire" and
        // keeps "marker=2A" whole in the value. Short options have no such form.
        if (bLong && strName.contains(QLatin1Char('='))) {
            strValue = strName.section(QLatin1Char('='), 1);
            strName = strName.section(QLatin1Char('='), 0, 0);
            bInlineValue = true;
        }
        // A short option is one letter by itself: "-qh" or "-oout.png" finds no row and is
        // refused.
        const COptionDef* pDef =
            (bLong || strName.size() == 1) ? FindOption(strName, !bLong, nCommandBit) : nullptr;
        // The mask is tested again because FindOption may return a row that belongs to another
        // command.
        if (pDef == nullptr || (pDef->m_nCommands & nCommandBit) == 0) {
            *pError = QStringLiteral("%1 没有选项 \"%2\"。").arg(strCommand, strArg);
            return false;
        }
        // Keying by the long name lets "-q" and "--quiet" meet in the duplicate test below.
        const QString strLong = QLatin1String(pDef->m_pszName);
        if (pDef->m_pszValue != nullptr && !bInlineValue) {
            if (i + 1 >= args.size()) {
                *pError = QStringLiteral("选项 --%1 需要一个值 (%2)。")
                              .arg(strLong, QLatin1String(pDef->m_pszValue));
                return false;
            }
            // The next argument is taken as it is, even with a leading dash. "--count -5" thus
            // reaches the range check of --count instead of being read as an option.
            strValue = args[++i];
        } else if (pDef->m_pszValue == nullptr && bInlineValue) {
            *pError = QStringLiteral("选项 --%1 不带值。").arg(strLong);
            return false;
        }
        if (values.contains(strLong)) {
            *pError = QStringLiteral("选项 --%1 给了不止一次。").arg(strLong);
            return false;
        }
        values.insert(strLong, strValue);
    }

    // Answered before anything required is checked, so "capture --help" works without port or
    // size. A bad option still fails first, in the loop above.
    if (values.contains(QStringLiteral("help"))) {
        options.m_bHelp = true;
        *pOptions = options;
        return true;
    }
    options.m_bQuiet = values.contains(QStringLiteral("quiet"));

    // The input file of decode and send.
    const bool bTakesInput =
        options.m_command == ECliCommand::Decode || options.m_command == ECliCommand::Send;
    if (bTakesInput) {
        if (positional.isEmpty()) {
            *pError = options.m_command == ECliCommand::Decode
                          ? QStringLiteral("decode 需要一个原始数据文件 FILE。")
                          : QStringLiteral("send 需要一个图像文件 IMAGE。");
            return false;
        }
        // Taken out of the list, so that whatever remains afterwards is a surplus argument.
        options.m_strInput = positional.takeFirst();
        if (options.m_strInput.isEmpty()) {
            *pError = QStringLiteral("输入文件名为空。");
            return false;
        }
    }
    if (options.m_command == ECliCommand::Log) {
        if (positional.isEmpty() || positional.first().isEmpty()) {
            *pError = QStringLiteral("log 需要记录的名称 NAME (写出 NAME.bin 和 NAME.times)。");
            return false;
        }
        // The same field that capture fills from --log, so a session log has one name field for
        // both commands.
        options.m_strLogName = positional.takeFirst();
    }
    // Detect is exempt because its FILE is optional; ParseDetect counts the arguments itself.
    if (!positional.isEmpty() && options.m_command != ECliCommand::Detect) {
        *pError = QStringLiteral("多余的参数 \"%1\"。").arg(positional.first());
        return false;
    }

    if (options.m_command == ECliCommand::Presets) {
        *pOptions = options;
        return true;
    }
    // Must leave before the shared --seconds code further down, which has another limit and writes
    // m_nLogMs.
    if (options.m_command == ECliCommand::Detect)
        return ParseDetect(values, positional, options, pOptions, pError);

    const bool bFramed =
        options.m_command == ECliCommand::Capture || options.m_command == ECliCommand::Decode;
    const bool bWireGiven =
        values.contains(QStringLiteral("wire")) || values.contains(QStringLiteral("preset"));
    if (bWireGiven && values.contains(QStringLiteral("wire")) &&
        values.contains(QStringLiteral("preset"))) {
        *pError = QStringLiteral("--wire 和 --preset 只能给一个。");
        return false;
    }
    // Send always needs --size, capture and decode only without --wire and --preset, and log
    // never, since it does not deal in frames.
    if (options.m_command != ECliCommand::Log && !values.contains(QStringLiteral("size")) &&
        !(bFramed && bWireGiven)) {
        *pError = bFramed ? QStringLiteral(
                                "须用 --size WxH 给出帧尺寸 (如 160x120), "
                                "或用 --wire / --preset 给出格式。")
                          : QStringLiteral("须用 --size WxH 给出帧尺寸 (如 160x120)。");
        return false;
    }
    // Has to run before ResolveWire, which builds the default line from these two numbers.
    if (values.contains(QStringLiteral("size")) &&
        !ParseSize(values.value(QStringLiteral("size")), &options.m_nWidth, &options.m_nHeight,
                   pError)) {
        return false;
    }

    // Capture, send and log talk to a port; decode only reads a file.
    if (options.m_command != ECliCommand::Decode) {
        if (!ParsePortLine(values, QStringLiteral("须用 --port N 或 --device PATH 指定串口。"),
                           &options, pError)) {
            return false;
        }
        if (values.contains(QStringLiteral("timeout"))) {
            const QString strText = values.value(QStringLiteral("timeout"));
            bool bOk = false;
            const double dSeconds = strText.trimmed().toDouble(&bOk);
            if (!bOk || !std::isfinite(dSeconds) || dSeconds <= 0 ||
                dSeconds > kMaxTimeoutSeconds) {
                *pError = QStringLiteral(
                              "--timeout 须为大于 0、至多 10000000 (约 116 天) 的秒数, "
                              "而不是 \"%1\"。")
                              .arg(strText);
                return false;
            }
            // 2.5 becomes 2500. The floor of 1 matters for tiny values: 0.0004 would round to 0,
            // and 0 means waiting without end.
            options.m_nTimeoutMs = std::max<int64_t>(1, std::llround(dSeconds * 1000));
        }
    }

    if (options.m_command == ECliCommand::Capture) {
        options.m_bReconnect = values.contains(QStringLiteral("reconnect"));
        int64_t nValue = 0;
        if (values.contains(QStringLiteral("count"))) {
            const QString strText = values.value(QStringLiteral("count"));
            // The limit fits an int, so the cast below loses nothing. 0 is refused because it
            // stands for no limit in m_nCount.
            if (!ParseWhole(strText, 1, 1'000'000'000, &nValue)) {
                *pError = QStringLiteral("--count 须为正整数, 而不是 \"%1\"。").arg(strText);
                return false;
            }
            options.m_nCount = static_cast<int>(nValue);
        }
        if (values.contains(QStringLiteral("gap"))) {
            const QString strText = values.value(QStringLiteral("gap"));
            // Starts at 1 because 0 in m_nGapMs means that the option was not given.
            if (!ParseWhole(strText, 1, kMaxWireGapMs, &nValue)) {
                *pError = QStringLiteral("--gap 须为 1 到 %1 的毫秒数, 而不是 \"%2\"。")
                              .arg(kMaxWireGapMs)
                              .arg(strText);
                return false;
            }
            options.m_nGapMs = static_cast<int>(nValue);
        }
        if (values.contains(QStringLiteral("format"))) {
            const QString strText = values.value(QStringLiteral("format"));
            if (strText == QLatin1String("jpg")) {
                options.m_format = EFrameFormat::Jpeg;
            } else if (strText == QLatin1String("png")) {
                options.m_format = EFrameFormat::Png;
            } else if (strText == QLatin1String("raw")) {
                options.m_format = EFrameFormat::Raw;
            } else {
                *pError =
                    QStringLiteral("--format 只能是 jpg、png 或 raw, 而不是 \"%1\"。").arg(strText);
                return false;
            }
        }
        if (values.contains(QStringLiteral("out"))) {
            options.m_strOutDir = values.value(QStringLiteral("out"));
            if (options.m_strOutDir.isEmpty()) {
                *pError = QStringLiteral("--out 需要一个文件夹名。");
                return false;
            }
        }
    }

    // Only capture has this option; for the log command the name set from its argument stays.
    if (values.contains(QStringLiteral("log"))) {
        options.m_strLogName = values.value(QStringLiteral("log"));
        if (options.m_strLogName.isEmpty()) {
            *pError = QStringLiteral("--log 需要记录的名称。");
            return false;
        }
    }
    if (values.contains(QStringLiteral("max-size"))) {
        const QString strText = values.value(QStringLiteral("max-size"));
        // "100M" is stored as 104857600. Without the option the field stays 0, which means no
        // limit.
        if (!ParseByteSize(strText, &options.m_nLogMaxBytes)) {
            *pError = QStringLiteral("--max-size 须为正的字节数 (可带 K、M、G), 而不是 \"%1\"。")
                          .arg(strText);
            return false;
        }
        // Relies on --log having been read just above. The log command needs no such test, as its
        // name is required.
        if (options.m_command == ECliCommand::Capture && options.m_strLogName.isEmpty()) {
            *pError = QStringLiteral("--max-size 须与 --log 一起使用。");
            return false;
        }
    }
    // Only log gets here with this option, as detect has already returned. The floor of 1 ms again
    // keeps a tiny value from turning into 0, which would record until interrupted.
    if (values.contains(QStringLiteral("seconds"))) {
        const QString strText = values.value(QStringLiteral("seconds"));
        bool bOk = false;
        const double dSeconds = strText.trimmed().toDouble(&bOk);
        if (!bOk || !std::isfinite(dSeconds) || dSeconds <= 0 || dSeconds > kMaxTimeoutSeconds) {
            *pError = QStringLiteral("--seconds 须为大于 0、至多 10000000 的秒数, 而不是 \"%1\"。")
                          .arg(strText);
            return false;
        }
        options.m_nLogMs = std::max<int64_t>(1, std::llround(dSeconds * 1000));
    }

    if (bFramed && !ResolveWire(values, &options, pError)) return false;
    // These two commands skip ResolveWire, so DTR and RTS are put straight into the default
    // m_wire.
    if (options.m_command == ECliCommand::Send || options.m_command == ECliCommand::Log) {
        for (const char* pszOption : {"dtr", "rts"}) {
            const QString strOption = QLatin1String(pszOption);
            if (values.contains(strOption) &&
                !ApplyWireWord(strOption, strOption + QLatin1Char('=') + values.value(strOption),
                               &options.m_wire, pError)) {
                return false;
            }
        }
    }

    if (options.m_command == ECliCommand::Decode) {
        if (values.contains(QStringLiteral("skip"))) {
            const QString strText = values.value(QStringLiteral("skip"));
            if (!ParseWhole(strText, 0, INT64_MAX, &options.m_nSkip)) {
                *pError =
                    QStringLiteral("--skip 须为不小于 0 的字节数, 而不是 \"%1\"。").arg(strText);
                return false;
            }
        }
        options.m_bAll = values.contains(QStringLiteral("all"));
        options.m_strOutput = values.value(QStringLiteral("output"));
        // Checked only if the option is present. A missing one reads as empty and lets
        // DecodeOutputPath derive the name, while an explicitly empty one has no extension and is
        // refused.
        if (values.contains(QStringLiteral("output")) &&
            !IsDecodeImageSuffix(options.m_strOutput)) {
            *pError = QStringLiteral("输出文件 \"%1\" 的扩展名须为 .png、.jpg、.jpeg 或 .bmp。")
                          .arg(options.m_strOutput);
            return false;
        }
    }
    *pOptions = options;
    return true;
}

// For "dumps/cam.bin", no output name, bAll and frame 2, the path is first "dumps/cam.png" and
// then "dumps/cam-0002.png". completeBaseName drops only the last extension, so "a.b.bin" becomes
// "a.b.png".
QString DecodeOutputPath(const QString& strInput, const QString& strOutput, bool bAll, int nFrame) {
    QString strPath = strOutput;
    if (strPath.isEmpty()) {
        const QFileInfo input(strInput);
        strPath = Beside(input, input.completeBaseName() + QStringLiteral(".png"));
    }
    if (!bAll) return strPath;
    const QFileInfo info(strPath);
    const QString strSuffix = info.suffix();
    // The number is padded to at least four digits; frame 12345 is written in full, so names stay
    // distinct but no longer sort by text.
    return Beside(info, QStringLiteral("%1-%2.%3")
                            .arg(info.completeBaseName())
                            .arg(nFrame, 4, 10, QLatin1Char('0'))
                            .arg(strSuffix));
}

// Returns string literals, which the caller must not free. Jpeg leaves the switch and shares the
// final return with any value outside the enum.
const char* FrameFormatExtension(EFrameFormat format) {
    switch (format) {
        case EFrameFormat::Png:
            return ".png";
        case EFrameFormat::Raw:
            return ".raw";
        case EFrameFormat::Jpeg:
            break;
    }
    return ".jpg";
}
