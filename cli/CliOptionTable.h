// pixlane-cli's options: one table the command line is read by (CliOptions.cpp) and the help is
// written from (CliHelp.cpp).
#pragma once

#include "cli/CliOptions.h"

// Gives each pixlane-cli command one bit and lists the options in a constexpr table whose rows
// carry the mask of commands that accept them. The parser turns the command into its bit with
// CommandBit, looks a row up by name and refuses the option when bit and mask do not meet. The row
// also decides whether a value must follow, and its long name is the key the value is stored
// under. Ranges and forbidden combinations are not in the table: the parser checks them, so a new
// row is accepted at once but does nothing until code there reads its key.
enum : unsigned {
    kCapture = 1,
    kDecode = 2,
    kSend = 4,
    kPresets = 8,
    kLog = 16,
    kDetect = 32,
    // 1 + 2 + 4 + 16 = 23: presets and detect are left out, so a row meant for them too must add
    // their bits, as quiet and help do.
    kAll = kCapture | kDecode | kSend | kLog
};
// ParseCliArgs names the same two commands again in bFramed, so the mask and that test must change
// together.
inline constexpr unsigned kFramed = kCapture | kDecode;

struct COptionDef {
    const char* m_pszName;
    char m_cShort;           // 0: none
    const char* m_pszValue;  // nullptr: a switch
    unsigned m_nCommands;    // which commands take it
    const char* m_pszHelp;
};

// A name may stand in several rows only if their masks share no bit: the first row that fits both
// name and command wins, and a second one would never be reached.
inline constexpr COptionDef kOptionDefs[] = {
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
     "依次以常用波特率 (9600 到 3000000) 各听 --seconds 秒 (慢速率下听得更久, 线路忙时继续听), "
     "选出字节最像一种格式的那个"},
    {"quiet", 'q', nullptr, kAll | kDetect, "标准错误上只输出错误 (写出的文件名仍输出到标准输出)"},
    {"help", 'h', nullptr, kAll | kPresets | kDetect, "显示此命令的说明"},
};

// Which commands' bit (kCapture …) a command has.
unsigned CommandBit(ECliCommand command);
