// pixlane-cli's help texts: the commands' usage and their options from the one table, wrapped to
// the terminal's columns as Chinese text may wrap.
#include "cli/CliOptionTable.h"
#include "cli/ConsoleLine.h"

namespace {

// strText in lines of at most nWidth columns, each after the first indented by nIndent
// blanks. Lines break at blanks, or between two wide characters as Chinese text may.
QString Wrapped(const QString& strText, int nIndent, int nWidth) {
    // The scan is greedy: strLine collects the current line and nBreak remembers the latest place
    // it may end. The line is cut there only once a character has pushed it past nWidth, so each
    // line takes as much as fits.
    QString strOut;
    QString strLine;
    int nColumns = 0;
    int nBreak = -1;  // in strLine: where the line may end
    for (int i = 0; i < strText.size(); ++i) {
        const QChar c = strText[i];
        // The break is noted before the blank is appended, so on a cut the blank goes to the rest
        // and trimmed() drops it.
        if (c == QLatin1Char(' ')) nBreak = strLine.size();
        if (i > 0 && CharColumns(c) == 2 && CharColumns(strText[i - 1]) == 2)
            nBreak = strLine.size();
        strLine += c;
        nColumns += CharColumns(c);
        // With nWidth 54, 27 wide characters fill a line; the 28th makes 56 columns with nBreak at
        // 27, so 27 go out and the 28th starts the next line at 2 columns. A run with no break in
        // it stays whole and overruns nWidth. The test for > 0 also keeps a blank at the start of
        // a line from producing an empty one.
        if (nColumns > nWidth && nBreak > 0) {
            strOut += strLine.left(nBreak) + QLatin1Char('\n') + QString(nIndent, QLatin1Char(' '));
            strLine = strLine.mid(nBreak).trimmed();
            // The rest may already hold several characters, so its columns are counted again, not
            // set to 0.
            nColumns = TextColumns(strLine);
            nBreak = -1;
        }
    }
    return strOut + strLine;
}

}  // namespace

// None gives the general help; any other command gets its usage followed by its options from
// kOptionDefs.
QString CliHelpText(ECliCommand command) {
    if (command == ECliCommand::None) {
        // This text does not pass through Wrapped, so its line breaks are kept by hand. The
        // statuses 130 and 143 are 128 plus SIGINT (2) and SIGTERM (15), as OnInterrupt exits.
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
    // Indexed by the value of ECliCommand: entries must stay in the order of the enumerators, and
    // a new command needs its own entry, or the lookup below reads the wrong text or past the end.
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
        // Both forms take 6 columns, so the long names line up with or without a short one.
        strLeft += def.m_cShort ? QStringLiteral("-%1, ").arg(QLatin1Char(def.m_cShort))
                                : QStringLiteral("    ");
        strLeft += QStringLiteral("--") + QLatin1String(def.m_pszName);
        if (def.m_pszValue) strLeft += QLatin1Char(' ') + QLatin1String(def.m_pszValue);
        // A left part of 25 characters still gets one blank before the help; from 26 on, the help
        // starts on the next line at the same column.
        strText += strLeft.size() < kColumn
                       ? strLeft.leftJustified(kColumn)
                       : strLeft + QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
        // The help gets 80 - 26 = 54 columns, and its further lines are indented to line up under
        // the first.
        strText += Wrapped(QString::fromUtf8(def.m_pszHelp), kColumn, kHelpWidth - kColumn) +
                   QLatin1Char('\n');
    }
    strText += QStringLiteral("\n退出状态见 pixlane-cli --help 或 man pixlane-cli。\n");
    return strText;
}
