// Reads pixlane-cli's command line into CCliOptions and writes its help texts.
#include "cli/CliOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "cli/ConsoleLine.h"
#include "frames/FrameCodec.h"

namespace {

constexpr int kMaxPort = 255;
constexpr double kMaxTimeoutSeconds = 1e7;

enum : unsigned {
    kCapture = 1,
    kDecode = 2,
    kSend = 4,
    kPresets = 8,
    kLog = 16,
    kDetect = 32,
    kAll = kCapture | kDecode | kSend | kLog
};
constexpr unsigned kFramed = kCapture | kDecode;

struct COptionDef {
    const char* m_pszName;
    char m_cShort;           // 0: none
    const char* m_pszValue;  // nullptr: a switch
    unsigned m_nCommands;    // which commands take it
    const char* m_pszHelp;
};

constexpr COptionDef kOptionDefs[] = {
    {"port", 0, "N", kCapture | kSend | kLog | kDetect,
     "端口号 1-255, 与窗口中的端口号含义相同 (Linux: $XDG_RUNTIME_DIR/pixlane/ports 中的 COM<N> "
     "链接, 否则 1-32 为 /dev/ttyS0-31, 33-64 为 /dev/ttyUSB0-31, 65-96 为 /dev/ttyACM0-31; "
     "Windows: COMN)"},
    {"device", 0, "PATH", kCapture | kSend | kLog | kDetect,
     "直接打开这个设备 (如 /dev/ttyUSB0 或 COM3), 代替 --port"},
    {"size", 0, "WxH", kFramed | kSend,
     "帧的宽和高, 如 160x120 (send 必需; capture 与 decode 没有 --wire 时必需, 与 --preset "
     "一起时代替预设的尺寸)"},
    {"wire", 0, "LINE", kFramed,
     "帧在线路上的格式, 一行文本, 如 \"grey8 320x240 marker=2A5244592A\" 或 \"jpeg "
     "length=le32\" (默认: bgr565be WxH, 即窗口的格式); 语法见 pixlane-cli presets"},
    {"preset", 0, "NAME", kFramed,
     "按名称使用一种开发板的格式行, 如 rdy-grey; pixlane-cli presets 列出全部"},
    {"poll", 0, "BYTES", kCapture,
     "向设备发送这些字节以请求帧: 十六进制 (如 01) 或引号中的文本 (如 '\"snap\"')"},
    {"poll-at", 0, "WHEN", kCapture,
     "何时发送 --poll: start 开始时一次, frame 开始时及每帧之后 (默认), 或每隔 N 毫秒 (如 500ms)"},
    {"dtr", 0, "on|off", kCapture | kSend | kLog | kDetect,
     "打开串口时把 DTR 置高 (on) 或置低 (off)"},
    {"rts", 0, "on|off", kCapture | kSend | kLog | kDetect,
     "打开串口时把 RTS 置高 (on) 或置低 (off)"},
    {"settings", 0, "TEXT", kCapture | kSend | kLog | kDetect,
     "串口设置 \"波特率,校验位,数据位,停止位\" (默认 115200,n,8,1)"},
    {"count", 0, "K", kCapture, "保存 K 帧后结束 (默认: 直到 Ctrl-C 或 --timeout)"},
    {"reconnect", 0, nullptr, kCapture,
     "串口断开 (设备拔出) 时不结束: 等同一个设备回来后重新打开, 从新的一帧开始接着接收"},
    {"out", 0, "DIR", kCapture, "帧文件写入的文件夹, 不存在则创建 (默认: 当前文件夹)"},
    {"format", 0, "jpg|png|raw", kCapture,
     "jpg 与窗口的保存相同 (默认; JPEG 帧原样写出); png 无损; raw 为分帧后的原始字节 "
     "(JPEG 帧即 JPEG 文件本身)"},
    {"gap", 0, "MS", kCapture,
     "线路静默超过 MS 毫秒即结束当前帧: 不完整的帧被丢弃并计数, 下一个字节开始新帧 "
     "(默认: 256 个字符在线路上的时间, 至少 100 毫秒)"},
    {"timeout", 0, "SECONDS", kCapture | kSend, "最多等待这么多秒, 到时以退出状态 7 结束"},
    {"log", 0, "NAME", kCapture,
     "同时把收到的每个字节记录到 NAME.bin, 时间、发出的字节和串口设置记录到 NAME.times"},
    {"seconds", 0, "S", kLog, "记录 S 秒后结束 (默认: 直到 Ctrl-C)"},
    {"max-size", 0, "BYTES", kCapture | kLog,
     "NAME.bin 达到这么多字节即停止记录, 可带 K、M、G (如 100M)"},
    {"output", 'o', "OUT", kDecode,
     "输出图像文件, 格式由扩展名决定: .png、.jpg、.jpeg 或 .bmp (默认: FILE 改为 .png); "
     "与 --all 一起时帧号加在扩展名之前, 如 OUT-0001.png"},
    {"skip", 0, "BYTES", kDecode, "跳过文件开头这么多字节"},
    {"all", 0, nullptr, kDecode, "写出文件中每一个完整的帧, 而不只是第一帧"},
    {"seconds", 0, "S", kDetect, "在串口上听这么多秒再识别 (默认 3)"},
    {"json", 0, nullptr, kDetect, "以一行 JSON 输出结果, 供脚本使用"},
    {"sweep", 0, nullptr, kDetect,
     "依次以常用波特率 (9600 到 3000000) 各听 --seconds 秒, 选出字节最像一种格式的那个"},
    {"quiet", 'q', nullptr, kAll | kDetect, "标准错误上只输出错误 (写出的文件名仍输出到标准输出)"},
    {"help", 'h', nullptr, kAll | kPresets | kDetect, "显示此命令的说明"},
};

// A name may have one entry per command (--seconds of log and of detect): the command's own
// entry first, else any, so that a foreign option is refused by the caller.
const COptionDef* FindOption(const QString& strName, bool bShort, unsigned nCommandBit) {
    const COptionDef* pAny = nullptr;
    for (const COptionDef& def : kOptionDefs) {
        if (bShort ? (def.m_cShort != 0 && strName == QLatin1Char(def.m_cShort))
                   : strName == QLatin1String(def.m_pszName)) {
            if ((def.m_nCommands & nCommandBit) != 0) return &def;
            if (pAny == nullptr) pAny = &def;
        }
    }
    return pAny;
}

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

ECliCommand CommandFromName(const QString& strName) {
    for (ECliCommand command : {ECliCommand::Capture, ECliCommand::Decode, ECliCommand::Send,
                                ECliCommand::Presets, ECliCommand::Log, ECliCommand::Detect}) {
        if (strName == CommandName(command)) return command;
    }
    return ECliCommand::None;
}

bool ParseWhole(const QString& strText, int64_t nMin, int64_t nMax, int64_t* pValue) {
    bool bOk = false;
    const qlonglong nValue = strText.trimmed().toLongLong(&bOk);
    if (!bOk || nValue < nMin || nValue > nMax) return false;
    *pValue = nValue;
    return true;
}

// "4096", "100K", "100M", "2G": bytes, at least 1.
bool ParseByteSize(const QString& strText, int64_t* pValue) {
    QString strNumber = strText.trimmed().toUpper();
    int nShift = 0;
    if (strNumber.endsWith(QLatin1Char('K'))) nShift = 10;
    if (strNumber.endsWith(QLatin1Char('M'))) nShift = 20;
    if (strNumber.endsWith(QLatin1Char('G'))) nShift = 30;
    if (nShift > 0) strNumber.chop(1);
    int64_t nValue = 0;
    if (!ParseWhole(strNumber, 1, INT64_MAX >> 30, &nValue)) return false;
    *pValue = nValue << nShift;
    return true;
}

bool ParseSize(const QString& strText, int* pWidth, int* pHeight, QString* pError) {
    static const QRegularExpression s_size(
        QStringLiteral("^\\s*(\\d{1,9})\\s*[xX×]\\s*(\\d{1,9})\\s*$"));
    const QRegularExpressionMatch match = s_size.match(strText);
    if (!match.hasMatch()) {
        *pError = QStringLiteral("--size 须为 宽x高 (如 160x120), 而不是 \"%1\"。").arg(strText);
        return false;
    }
    const int nWidth = match.captured(1).toInt();
    const int nHeight = match.captured(2).toInt();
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
    return info.path() == QLatin1String(".") ? strName : QDir(info.path()).filePath(strName);
}

bool IsDecodeImageSuffix(const QString& strPath) {
    const QString strSuffix = QFileInfo(strPath).suffix().toLower();
    return strSuffix == QLatin1String("png") || strSuffix == QLatin1String("jpg") ||
           strSuffix == QLatin1String("jpeg") || strSuffix == QLatin1String("bmp");
}

// strText in lines of at most nWidth columns, each after the first indented by nIndent
// blanks. Lines break at blanks, or between two wide characters as Chinese text may.
QString Wrapped(const QString& strText, int nIndent, int nWidth) {
    QString strOut;
    QString strLine;
    int nColumns = 0;
    int nBreak = -1;  // in strLine: where the line may end
    for (int i = 0; i < strText.size(); ++i) {
        const QChar c = strText[i];
        if (c == QLatin1Char(' ')) nBreak = strLine.size();
        if (i > 0 && CharColumns(c) == 2 && CharColumns(strText[i - 1]) == 2)
            nBreak = strLine.size();
        strLine += c;
        nColumns += CharColumns(c);
        if (nColumns > nWidth && nBreak > 0) {
            strOut += strLine.left(nBreak) + QLatin1Char('\n') + QString(nIndent, QLatin1Char(' '));
            strLine = strLine.mid(nBreak).trimmed();
            nColumns = TextColumns(strLine);
            nBreak = -1;
        }
    }
    return strOut + strLine;
}

// Applies one capture option that the wire line also has (poll=, poll-at=, dtr=, rts=) over
// pFormat, read as the line reads it.
bool ApplyWireWord(const QString& strOption, const QString& strWord, CWireFormat* pFormat,
                   QString* pError) {
    QString strIgnored;
    // poll-at= needs a poll= beside it to be read.
    const QString strLine = strOption == QLatin1String("poll-at")
                                ? QStringLiteral("jpeg poll=00 %1").arg(strWord)
                                : QStringLiteral("jpeg %1").arg(strWord);
    const std::optional<CWireFormat> word = ParseWireLine(strLine, &strIgnored);
    if (!word) {
        *pError = QStringLiteral("--%1 的值 \"%2\" 无效: 见 pixlane-cli capture --help。")
                      .arg(strOption, strWord.section(QLatin1Char('='), 1));
        return false;
    }
    if (strOption == QLatin1String("poll")) pFormat->m_poll = word->m_poll;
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
        strLine = QString::fromUtf8(pPreset->m_pszLine);
    } else {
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
    if (pOptions->m_command == ECliCommand::Capture) {
        for (const char* pszOption : {"poll", "poll-at", "dtr", "rts"}) {
            const QString strOption = QLatin1String(pszOption);
            if (!values.contains(strOption)) continue;
            if (!ApplyWireWord(strOption, strOption + QLatin1Char('=') + values.value(strOption),
                               &*format, pError)) {
                return false;
            }
        }
        if (format->m_pollAt != EPollAt::Frame && format->m_poll.isEmpty()) {
            *pError = QStringLiteral("--poll-at 须与 --poll (或格式行中的 poll=) 一起使用。");
            return false;
        }
        if (pOptions->m_nGapMs > 0) format->m_nGapMs = pOptions->m_nGapMs;
    }
    pOptions->m_wire = *format;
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
        if (pOptions->m_strDevice.isEmpty()) {
            *pError = QStringLiteral("--device 需要一个设备路径。");
            return false;
        }
    }
    if (values.contains(QStringLiteral("settings"))) {
        pOptions->m_strSettings = values.value(QStringLiteral("settings"));
        if (!ParseSerialSettings(pOptions->m_strSettings, pError)) return false;
    }
    return true;
}

// detect: a dump FILE, or a port to listen to for --seconds.
bool ParseDetect(const QMap<QString, QString>& values, const QStringList& positional,
                 CCliOptions options, CCliOptions* pOptions, QString* pError) {
    options.m_bJson = values.contains(QStringLiteral("json"));
    options.m_bSweep = values.contains(QStringLiteral("sweep"));
    const bool bPort = values.contains(QStringLiteral("port"));
    const bool bDevice = values.contains(QStringLiteral("device"));
    if (positional.size() > 1) {
        *pError = QStringLiteral("多余的参数 \"%1\"。").arg(positional[1]);
        return false;
    }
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
        options.m_dSeconds = dSeconds;
    }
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

bool ParseCliArgs(const QStringList& args, CCliOptions* pOptions, QString* pError) {
    CCliOptions options;
    if (args.isEmpty()) {
        *pError = QStringLiteral("缺少命令: capture、decode、send 或 presets。");
        return false;
    }
    const QString& strFirst = args.first();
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
        if (bLong && strName.contains(QLatin1Char('='))) {
            strValue = strName.section(QLatin1Char('='), 1);
            strName = strName.section(QLatin1Char('='), 0, 0);
            bInlineValue = true;
        }
        const COptionDef* pDef =
            (bLong || strName.size() == 1) ? FindOption(strName, !bLong, nCommandBit) : nullptr;
        if (pDef == nullptr || (pDef->m_nCommands & nCommandBit) == 0) {
            *pError = QStringLiteral("%1 没有选项 \"%2\"。").arg(strCommand, strArg);
            return false;
        }
        const QString strLong = QLatin1String(pDef->m_pszName);
        if (pDef->m_pszValue != nullptr && !bInlineValue) {
            if (i + 1 >= args.size()) {
                *pError = QStringLiteral("选项 --%1 需要一个值 (%2)。")
                              .arg(strLong, QLatin1String(pDef->m_pszValue));
                return false;
            }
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
        options.m_strLogName = positional.takeFirst();
    }
    if (!positional.isEmpty() && options.m_command != ECliCommand::Detect) {
        *pError = QStringLiteral("多余的参数 \"%1\"。").arg(positional.first());
        return false;
    }

    if (options.m_command == ECliCommand::Presets) {
        *pOptions = options;
        return true;
    }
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
    if (options.m_command != ECliCommand::Log && !values.contains(QStringLiteral("size")) &&
        !(bFramed && bWireGiven)) {
        *pError = bFramed ? QStringLiteral(
                                "须用 --size WxH 给出帧尺寸 (如 160x120), "
                                "或用 --wire / --preset 给出格式。")
                          : QStringLiteral("须用 --size WxH 给出帧尺寸 (如 160x120)。");
        return false;
    }
    if (values.contains(QStringLiteral("size")) &&
        !ParseSize(values.value(QStringLiteral("size")), &options.m_nWidth, &options.m_nHeight,
                   pError)) {
        return false;
    }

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
            options.m_nTimeoutMs = std::max<int64_t>(1, std::llround(dSeconds * 1000));
        }
    }

    if (options.m_command == ECliCommand::Capture) {
        options.m_bReconnect = values.contains(QStringLiteral("reconnect"));
        int64_t nValue = 0;
        if (values.contains(QStringLiteral("count"))) {
            const QString strText = values.value(QStringLiteral("count"));
            if (!ParseWhole(strText, 1, 1'000'000'000, &nValue)) {
                *pError = QStringLiteral("--count 须为正整数, 而不是 \"%1\"。").arg(strText);
                return false;
            }
            options.m_nCount = static_cast<int>(nValue);
        }
        if (values.contains(QStringLiteral("gap"))) {
            const QString strText = values.value(QStringLiteral("gap"));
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

    if (values.contains(QStringLiteral("log"))) {
        options.m_strLogName = values.value(QStringLiteral("log"));
        if (options.m_strLogName.isEmpty()) {
            *pError = QStringLiteral("--log 需要记录的名称。");
            return false;
        }
    }
    if (values.contains(QStringLiteral("max-size"))) {
        const QString strText = values.value(QStringLiteral("max-size"));
        if (!ParseByteSize(strText, &options.m_nLogMaxBytes)) {
            *pError = QStringLiteral("--max-size 须为正的字节数 (可带 K、M、G), 而不是 \"%1\"。")
                          .arg(strText);
            return false;
        }
        if (options.m_command == ECliCommand::Capture && options.m_strLogName.isEmpty()) {
            *pError = QStringLiteral("--max-size 须与 --log 一起使用。");
            return false;
        }
    }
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

QString CliHelpText(ECliCommand command) {
    if (command == ECliCommand::None) {
        return QStringLiteral(
            "pixlane-cli: 在命令行上收发 Pixlane 的串口帧, 端口号、解码和文件命名与窗口程序相同。\n"
            "\n"
            "用法:\n"
            "  pixlane-cli capture (--port N | --device PATH) (--size WxH | --wire LINE |\n"
            "                      --preset NAME) [选项]\n"
            "      接收设备发来的帧 (默认每像素 2 字节, 5-6-5), 每帧保存为一个文件\n"
            "  pixlane-cli decode FILE (--size WxH | --wire LINE | --preset NAME) [-o OUT] [选项]\n"
            "      把原始数据文件解码为图像\n"
            "  pixlane-cli send IMAGE (--port N | --device PATH) --size WxH [选项]\n"
            "      把图像左上角 W x H 的一块作为一帧发给设备 (每像素 1 字节, 通道 0 减半)\n"
            "  pixlane-cli presets\n"
            "      列出各种开发板的格式行 (--preset NAME) 和格式行的语法\n"
            "  pixlane-cli log (--port N | --device PATH) [--seconds S] [--max-size BYTES] NAME\n"
            "      把收到的每个字节原样记录到 NAME.bin, 时间记录到 NAME.times\n"
            "  pixlane-cli detect (--port N | --device PATH | FILE) [--json]\n"
            "      从字节识别线路上的格式行\n"
            "  pixlane-cli COMMAND --help\n"
            "      某个命令的选项\n"
            "\n"
            "退出状态:\n"
            "  0 完成  2 参数错误  3 串口无法打开  4 设备断开或不再接收  5 文件无法写入\n"
            "  6 输入文件无法读取或使用  7 超时  130 被 Ctrl-C 中断 (SIGTERM 为 143)\n");
    }
    static const char* const kUsage[] = {
        "",
        "用法: pixlane-cli capture (--port N | --device PATH) (--size WxH | --wire LINE |\n"
        "                          --preset NAME) [选项]\n"
        "接收设备发来的帧并逐帧保存; 默认格式 (bgr565be) 的解码与窗口的 保存 相同。\n"
        "文件按本地时间命名\n"
        "(如 20261215160502.jpg), 同名已存在时加 _1、_2 ..., 从不覆盖。\n"
        "写出的文件名逐行输出到标准输出; 进度和消息输出到标准错误。\n",
        "用法: pixlane-cli decode FILE (--size WxH | --wire LINE | --preset NAME) [-o OUT] "
        "[选项]\n"
        "把原始数据文件 (设备发来的字节; 默认每像素 2 字节, 5-6-5) 解码为图像, 默认格式的解码与\n"
        "窗口的 保存 相同。十六进制文本 (从串口终端复制的转储) 按文本读取, 再按格式分帧。\n"
        "已存在的输出文件不会被覆盖。\n",
        "用法: pixlane-cli send IMAGE (--port N | --device PATH) --size WxH [选项]\n"
        "与窗口的 发送 发出同样的帧: 图像左上角 W x H 的一块, 每像素 1 字节 (通道 0 右移一位)。\n"
        "小于帧尺寸的图像不发送。等所有字节都发出后才结束。\n",
        "用法: pixlane-cli presets\n"
        "列出各种开发板的预设 (--preset NAME) 及其格式行 (--wire LINE), 以及格式行的语法。\n",
        "用法: pixlane-cli log (--port N | --device PATH) [--seconds S] [--max-size BYTES] NAME\n"
        "把串口收到的每个字节按到达顺序原样写入 NAME.bin (不分帧), 每次到达的时间、PC 发出的\n"
        "字节、串口设置和线路错误写入 NAME.times; 已存在的文件不会被覆盖。\n"
        "pixlane-devsim --replay NAME 按原来的时间重放, pixlane-cli decode NAME.bin 按它分帧。\n",
        "用法: pixlane-cli detect (--port N | --device PATH) [--seconds S] [--json]\n"
        "       pixlane-cli detect FILE [--json]\n"
        "从字节本身识别线路上的格式: 列出最可能的格式行 (可直接给 --wire), 各带得分和依据;\n"
        "没有一行相符时输出 unknown 和看到的情况。\n",
    };
    QString strText = QString::fromUtf8(kUsage[static_cast<int>(command)]);
    strText += QStringLiteral("\n选项:\n");
    constexpr int kColumn = 26;
    constexpr int kHelpWidth = 80;
    const unsigned nBit = CommandBit(command);
    for (const COptionDef& def : kOptionDefs) {
        if ((def.m_nCommands & nBit) == 0) continue;
        QString strLeft = QStringLiteral("  ");
        strLeft += def.m_cShort ? QStringLiteral("-%1, ").arg(QLatin1Char(def.m_cShort))
                                : QStringLiteral("    ");
        strLeft += QStringLiteral("--") + QLatin1String(def.m_pszName);
        if (def.m_pszValue) strLeft += QLatin1Char(' ') + QLatin1String(def.m_pszValue);
        strText += strLeft.size() < kColumn
                       ? strLeft.leftJustified(kColumn)
                       : strLeft + QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
        strText += Wrapped(QString::fromUtf8(def.m_pszHelp), kColumn, kHelpWidth - kColumn) +
                   QLatin1Char('\n');
    }
    strText += QStringLiteral("\n退出状态见 pixlane-cli --help 或 man pixlane-cli。\n");
    return strText;
}

QString DecodeOutputPath(const QString& strInput, const QString& strOutput, bool bAll, int nFrame) {
    QString strPath = strOutput;
    if (strPath.isEmpty()) {
        const QFileInfo input(strInput);
        strPath = Beside(input, input.completeBaseName() + QStringLiteral(".png"));
    }
    if (!bAll) return strPath;
    const QFileInfo info(strPath);
    const QString strSuffix = info.suffix();
    return Beside(info, QStringLiteral("%1-%2.%3")
                            .arg(info.completeBaseName())
                            .arg(nFrame, 4, 10, QLatin1Char('0'))
                            .arg(strSuffix));
}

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
