// Tests for pixlane-cli's command line, help texts, default gap and output names.
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "cli/CliOptions.h"
#include "cli/Commands.h"

namespace {

// The expectation is a change made to default options, so a row names just the fields its line
// alters. The other fields SameOptions compares must then still hold their defaults, which catches
// an option that writes to the wrong place.
struct CValidCase {
    QStringList m_args;
    std::function<void(CCliOptions&)> m_fnExpect;  // applied to the defaults
};

// A field is checked by the table of valid lines only if it is listed here, so an option added to
// that table needs its field added too. The wire format is compared elsewhere, by its text, in
// WireFormatFromTheLineThePresetOrTheSize.
bool SameOptions(const CCliOptions& a, const CCliOptions& b) {
    return a.m_command == b.m_command && a.m_bHelp == b.m_bHelp && a.m_bVersion == b.m_bVersion &&
           a.m_nPort == b.m_nPort && a.m_strDevice == b.m_strDevice &&
           a.m_strSettings == b.m_strSettings && a.m_nWidth == b.m_nWidth &&
           a.m_nHeight == b.m_nHeight && a.m_nCount == b.m_nCount &&
           a.m_strOutDir == b.m_strOutDir && a.m_format == b.m_format && a.m_nGapMs == b.m_nGapMs &&
           a.m_nTimeoutMs == b.m_nTimeoutMs && a.m_bQuiet == b.m_bQuiet &&
           a.m_strInput == b.m_strInput && a.m_strOutput == b.m_strOutput &&
           a.m_nSkip == b.m_nSkip && a.m_bAll == b.m_bAll && a.m_strLogName == b.m_strLogName &&
           a.m_nLogMaxBytes == b.m_nLogMaxBytes && a.m_nLogMs == b.m_nLogMs;
}

TEST(CliOptionsTest, AcceptsValidCommandLines) {
    const CValidCase kCases[] = {
        {{"capture", "--port", "8", "--size", "160x120"},
         [](CCliOptions& o) {
             o.m_command = ECliCommand::Capture;
             o.m_nPort = 8;
             o.m_nWidth = 160;
             o.m_nHeight = 120;
         }},
        {{"capture", "--device=/dev/ttyUSB0", "--size", "640X480", "--settings", "9600,e,7,2",
          "--count", "3", "--out", "frames", "--format", "png", "--gap", "250", "--timeout", "1.5",
          "-q"},
         [](CCliOptions& o) {
             o.m_command = ECliCommand::Capture;
             // Given as "--device=/dev/ttyUSB0": a value may follow an equals sign as well as
             // stand as the next argument.
             o.m_strDevice = "/dev/ttyUSB0";
             // The size was typed "640X480", so a capital X has to separate the sides as well as a
             // small one.
             o.m_nWidth = 640;
             o.m_nHeight = 480;
             o.m_strSettings = "9600,e,7,2";
             o.m_nCount = 3;
             o.m_strOutDir = "frames";
             o.m_format = EFrameFormat::Png;
             o.m_nGapMs = 250;
             // The line gives seconds and the field holds milliseconds: "1.5" becomes 1500. --gap,
             // by contrast, is typed in milliseconds already.
             o.m_nTimeoutMs = 1500;
             o.m_bQuiet = true;
         }},
        {{"capture", "--port", "255", "--size", " 1 × 1 ", "--format", "raw"},
         [](CCliOptions& o) {
             o.m_command = ECliCommand::Capture;
             // The highest port accepted; 256 is refused in the table of bad lines.
             o.m_nPort = 255;
             // Typed as " 1 × 1 ": blanks around the numbers and the multiplication sign are
             // accepted, and 1 is the smallest side, since "0x5" is refused.
             o.m_nWidth = 1;
             o.m_nHeight = 1;
             o.m_format = EFrameFormat::Raw;
         }},
        {{"decode", "dump.bin", "--size", "8192x8192", "-o", "out.JPG", "--skip", "5", "--all"},
         [](CCliOptions& o) {
             o.m_command = ECliCommand::Decode;
             o.m_strInput = "dump.bin";
             // The largest side accepted; "8193x8193" is refused with a message that names 8192.
             o.m_nWidth = 8192;
             o.m_nHeight = 8192;
             // The capital extension passes the check that refuses "out.gif", and the name is kept
             // as typed.
             o.m_strOutput = "out.JPG";
             o.m_nSkip = 5;
             o.m_bAll = true;
         }},
        // Options may come before the file; "--" lets a file start with a dash.
        {{"decode", "--size", "4x2", "--", "-dump"},
         [](CCliOptions& o) {
             o.m_command = ECliCommand::Decode;
             // Without the "--" before it, "-dump" would be read as an option.
             o.m_strInput = "-dump";
             o.m_nWidth = 4;
             o.m_nHeight = 2;
         }},
        {{"send", "图像.png", "--port", "3", "--size", "2x3", "--timeout", "60"},
         [](CCliOptions& o) {
             o.m_command = ECliCommand::Send;
             o.m_strInput = "图像.png";
             o.m_nPort = 3;
             o.m_nWidth = 2;
             o.m_nHeight = 3;
             // A whole number of seconds goes through the same conversion: 60 becomes 60000.
             o.m_nTimeoutMs = 60000;
         }},
        // Help wins over everything else on the line, even errors after it.
        {{"--help"}, [](CCliOptions& o) { o.m_bHelp = true; }},
        {{"help", "send"},
         [](CCliOptions& o) {
             // "help send" has to leave the same two fields set as "send --help" would: the help
             // flag and the command whose text is wanted.
             o.m_bHelp = true;
             o.m_command = ECliCommand::Send;
         }},
        {{"capture", "-h", "--size", "bad"},
         [](CCliOptions& o) {
             // The size "bad" after -h brings no error, and the width and height stay at their
             // defaults.
             o.m_bHelp = true;
             o.m_command = ECliCommand::Capture;
         }},
        {{"--version"}, [](CCliOptions& o) { o.m_bVersion = true; }},
        // A session log: no size needed, a name, a time and a size limit.
        {{"log", "--port", "8", "--seconds", "2.5", "--max-size", "100M", "run"},
         [](CCliOptions& o) {
             o.m_command = ECliCommand::Log;
             o.m_nPort = 8;
             o.m_strLogName = "run";
             // --seconds of log ends up in milliseconds, 2.5 as 2500, unlike that of detect, which
             // stays a double.
             o.m_nLogMs = 2500;
             // The suffix M counts in powers of two: 100M is 100 << 20 = 104,857,600 bytes. The
             // int64_t makes the shift a 64-bit one, which matters for larger limits: 4096 << 20
             // no longer fits 32 bits.
             o.m_nLogMaxBytes = int64_t{100} << 20;
         }},
        {{"log", "--device", "/dev/ttyUSB0", "--settings", "9600,n,8,1", "run.bin"},
         [](CCliOptions& o) {
             o.m_command = ECliCommand::Log;
             o.m_nPort = 0;
             o.m_strDevice = "/dev/ttyUSB0";
             o.m_strSettings = "9600,n,8,1";
             o.m_strLogName = "run.bin";
         }},
        {{"capture", "--port", "8", "--size", "8x8", "--log", "s", "--max-size", "4096"},
         [](CCliOptions& o) {
             o.m_command = ECliCommand::Capture;
             o.m_nPort = 8;
             o.m_nWidth = 8;
             o.m_nHeight = 8;
             o.m_strLogName = "s";
             // A number without a suffix counts bytes. The limit is accepted here because --log is
             // given; the same option without --log is refused below.
             o.m_nLogMaxBytes = 4096;
         }},
    };
    for (const CValidCase& c : kCases) {
        const std::string strArgs = c.m_args.join(' ').toStdString();
        CCliOptions expected;
        // Applied to a default-constructed object, so a changed default in CCliOptions moves both
        // sides of the comparison and needs no edit in the rows.
        c.m_fnExpect(expected);
        CCliOptions options;
        options.m_nPort = -1;  // must be overwritten
        QString strError;
        ASSERT_TRUE(ParseCliArgs(c.m_args, &options, &strError))
            << strArgs << ": " << strError.toStdString();
        EXPECT_TRUE(SameOptions(options, expected)) << strArgs;
    }
}

// Each line must be refused, and the message must contain a fragment that points at the cause.
// Where the fragment is a quoted argument, such as "256" or "--bogus", the parser has to repeat
// what the user typed.
TEST(CliOptionsTest, RefusesBadCommandLinesNamingTheProblem) {
    // After the first rows, which lack a known command, a row spoils one thing in a line that
    // would otherwise parse, so the reported problem can only be that one. Several sit just past a
    // limit: port 256, side 8193, gap 600001. The width 99999999999 does not fit 32 bits and must
    // be refused as typed, not wrapped into some smaller number. "inf" is a number to common float
    // parsers, so the timeout needs a check of its own to refuse it.
    const struct {
        QStringList m_args;
        const char* m_pszMentions;
    } kCases[] = {
        {{}, "capture、decode、send 或 presets"},
        {{"grab"}, "\"grab\""},
        {{"help", "grab"}, "\"grab\""},
        {{"capture", "--port", "8"}, "--size"},
        {{"capture", "--size", "8x8"}, "--port N 或 --device PATH"},
        {{"capture", "--port", "8", "--device", "/dev/null", "--size", "8x8"}, "只能给一个"},
        {{"capture", "--port", "0", "--size", "8x8"}, "1 到 255"},
        {{"capture", "--port", "256", "--size", "8x8"}, "\"256\""},
        {{"capture", "--port", "eight", "--size", "8x8"}, "\"eight\""},
        {{"capture", "--device", "", "--size", "8x8"}, "--device"},
        {{"capture", "--port", "8", "--size", "160by120"}, "\"160by120\""},
        {{"capture", "--port", "8", "--size", "0x5"}, "0 × 5"},
        {{"capture", "--port", "8", "--size", "8193x8193"}, "8192"},
        {{"capture", "--port", "8", "--size", "99999999999x1"}, "99999999999x1"},
        {{"capture", "--port", "8", "--size", "8x8", "--settings", "115200,x,8,1"}, "校验位"},
        {{"capture", "--port", "8", "--size", "8x8", "--count", "0"}, "--count"},
        {{"capture", "--port", "8", "--size", "8x8", "--gap", "-3"}, "--gap"},
        {{"capture", "--port", "8", "--size", "8x8", "--gap", "600001"}, "600000"},
        {{"capture", "--port", "8", "--size", "8x8", "--timeout", "0"}, "--timeout"},
        {{"capture", "--port", "8", "--size", "8x8", "--timeout", "inf"}, "\"inf\""},
        {{"capture", "--port", "8", "--size", "8x8", "--format", "gif"}, "\"gif\""},
        {{"capture", "--port", "8", "--size", "8x8", "--out", ""}, "--out"},
        {{"capture", "--port", "8", "--size", "8x8", "--bogus"}, "\"--bogus\""},
        {{"capture", "--port", "8", "--size", "8x8", "--all"}, "\"--all\""},
        {{"capture", "--port", "8", "--size", "8x8", "extra"}, "\"extra\""},
        {{"capture", "--port", "8", "--size"}, "--size"},
        {{"capture", "--port", "8", "--port", "9", "--size", "8x8"}, "不止一次"},
        {{"capture", "--quiet=yes", "--port", "8", "--size", "8x8"}, "不带值"},
        {{"decode", "--size", "8x8"}, "FILE"},
        {{"decode", "d.bin", "--size", "8x8", "-o", "out.gif"}, ".png"},
        {{"decode", "d.bin", "--size", "8x8", "--skip", "-1"}, "--skip"},
        {{"decode", "d.bin", "--size", "8x8", "--port", "8"}, "\"--port\""},
        {{"decode", "d.bin", "e.bin", "--size", "8x8"}, "\"e.bin\""},
        {{"send", "--port", "8", "--size", "8x8"}, "IMAGE"},
        {{"send", "a.png", "--port", "8", "--size", "8x8", "--count", "2"}, "\"--count\""},
        {{"log", "--port", "8"}, "NAME"},
        {{"log", "run"}, "--port N 或 --device PATH"},
        {{"log", "--port", "8", "--seconds", "0", "run"}, "--seconds"},
        {{"log", "--port", "8", "--max-size", "0", "run"}, "--max-size"},
        {{"log", "--port", "8", "--max-size", "12Q", "run"}, "\"12Q\""},
        {{"log", "--port", "8", "--size", "8x8", "run"}, "\"--size\""},
        {{"capture", "--port", "8", "--size", "8x8", "--max-size", "1M"}, "--log"},
        {{"capture", "--port", "8", "--size", "8x8", "--seconds", "1"}, "\"--seconds\""},
    };
    for (const auto& c : kCases) {
        const std::string strArgs = c.m_args.join(' ').toStdString();
        CCliOptions options;
        QString strError;
        // EXPECT, not ASSERT, so that one wrongly accepted line does not hide the result of the
        // rows after it.
        EXPECT_FALSE(ParseCliArgs(c.m_args, &options, &strError)) << strArgs;
        // The fragments hold Chinese text as UTF-8 bytes and have to be decoded before they can
        // match the message.
        EXPECT_TRUE(strError.contains(QString::fromUtf8(c.m_pszMentions)))
            << strArgs << ": " << strError.toStdString();
    }
}

// The wire format can come from --wire, from --preset or from a bare --size, and single options
// such as --gap, --poll or --dtr are then laid over it. The test compares the result as the one
// line WireLine writes, so it also fixes that line's order and spelling.
TEST(CliOptionsTest, WireFormatFromTheLineThePresetOrTheSize) {
    // A bare --size means bgr565be. Beside a preset it replaces the preset's size, but beside a
    // --wire line that has a size it is refused, as it is for JPEG, which takes none. A marker
    // typed in hex comes back as text: 2A 52 44 59 2A reads "*RDY*". The width 7 fails for
    // raw-yuyv because YUYV stores pixels in pairs, and --poll-at fails without a --poll to time.
    const struct {
        QStringList m_args;
        const char* m_pszWire;  // the line the options come to, or nullptr: refused
        const char* m_pszMentions;
    } kCases[] = {
        {{"capture", "--port", "8", "--size", "160x120"}, "bgr565be 160x120", ""},
        {{"capture", "--port", "8", "--wire", "grey8 320x240 marker=2A5244592A"},
         "grey8 320x240 marker=\"*RDY*\"",
         ""},
        {{"capture", "--port", "8", "--preset", "rdy-grey", "--size", "160x120"},
         "grey8 160x120 marker=\"*RDY*\"",
         ""},
        {{"capture", "--port", "8", "--preset", "openmv-snap", "--poll-at", "500ms", "--dtr",
          "off"},
         "jpeg length=le32 poll=\"snap\" poll-at=500ms dtr=off",
         ""},
        {{"capture", "--port", "8", "--wire", "jpeg", "--poll", "10", "--gap", "300"},
         "jpeg gap=300 poll=10",
         ""},
        {{"decode", "d.txt", "--preset", "hex-grey"}, "grey8 324x244 hex", ""},
        {{"capture", "--port", "8", "--wire", "jpeg", "--preset", "esp32-jpeg"},
         nullptr,
         "只能给一个"},
        {{"capture", "--port", "8", "--wire", "grey8 8x8", "--size", "8x8"}, nullptr, "--size"},
        {{"capture", "--port", "8", "--preset", "nope"}, nullptr, "\"nope\""},
        {{"capture", "--port", "8", "--preset", "esp32-jpeg", "--size", "8x8"}, nullptr, "JPEG"},
        {{"capture", "--port", "8", "--preset", "raw-yuyv", "--size", "7x8"}, nullptr, "偶数"},
        {{"capture", "--port", "8", "--wire", "grey8"}, nullptr, "宽x高"},
        {{"capture", "--port", "8", "--wire", "jpeg", "--poll-at", "start"}, nullptr, "--poll"},
        {{"capture", "--port", "8", "--wire", "jpeg", "--dtr", "maybe"}, nullptr, "--dtr"},
        {{"capture", "--port", "8"}, nullptr, "--wire"},
        {{"send", "a.png", "--port", "8", "--wire", "jpeg"}, nullptr, "\"--wire\""},
    };
    for (const auto& c : kCases) {
        const std::string strArgs = c.m_args.join(' ').toStdString();
        CCliOptions options;
        QString strError;
        const bool bOk = ParseCliArgs(c.m_args, &options, &strError);
        // A refused row has no format to compare, so it checks the message and goes on to the next
        // row; the null must not reach the comparison below.
        if (c.m_pszWire == nullptr) {
            EXPECT_FALSE(bOk) << strArgs;
            EXPECT_TRUE(strError.contains(QString::fromUtf8(c.m_pszMentions)))
                << strArgs << ": " << strError.toStdString();
            continue;
        }
        ASSERT_TRUE(bOk) << strArgs << ": " << strError.toStdString();
        EXPECT_EQ(WireLine(options.m_wire), QString::fromUtf8(c.m_pszWire)) << strArgs;
        // The width is held twice, in the options and in the wire format, and both must agree
        // wherever it came from: for "hex-grey", which is given no --size, both have to be 324.
        EXPECT_EQ(options.m_nWidth, options.m_wire.m_nWidth) << strArgs;
    }
    // send opens a port too: the modem lines apply to it.
    CCliOptions options;
    QString strError;
    ASSERT_TRUE(ParseCliArgs({"send", "a.png", "--port", "8", "--size", "8x8", "--rts", "off"},
                             &options, &strError))
        << strError.toStdString();
    // The modem lines have three states: on, off and not mentioned. "--rts off" must store a
    // false, not leave the optional empty.
    EXPECT_EQ(options.m_wire.m_bRts, std::optional<bool>(false));
    // DTR was not on the line, so it has to stay without a value, which is different from being
    // switched off.
    EXPECT_FALSE(options.m_wire.m_bDtr.has_value());
}

TEST(CliOptionsTest, HelpOfEachCommandListsItsOptionsAndTheOverviewTheExitCodes) {
    const struct {
        ECliCommand m_command;
        // Options the command accepts and its help must show; m_hasNot lists options of other
        // commands that must not leak into it.
        QStringList m_has;
        QStringList m_hasNot;
    } kCases[] = {
        {ECliCommand::Capture,
         {"--port", "--device", "--size", "--settings", "--count", "--out", "--format", "--gap",
          "--timeout", "--quiet"},
         {"--skip", "--all", "--output"}},
        {ECliCommand::Decode,
         {"--size", "-o, --output", "--skip", "--all", "--quiet"},
         {"--port", "--settings", "--gap"}},
        {ECliCommand::Send,
         {"--port", "--device", "--size", "--settings", "--timeout"},
         {"--count", "--gap", "--skip"}},
    };
    for (const auto& c : kCases) {
        const QString strHelp = CliHelpText(c.m_command);
        for (const QString& strOption : c.m_has) {
            // A plain search would find "--out" inside "--output" as well; the m_hasNot list of
            // capture rules that reading out.
            EXPECT_TRUE(strHelp.contains(strOption)) << strOption.toStdString();
        }
        for (const QString& strOption : c.m_hasNot) {
            // The blank added at the end keeps a longer option that merely begins with the same
            // letters from counting as a hit.
            EXPECT_FALSE(strHelp.contains(strOption + " ")) << strOption.toStdString();
        }
    }
    const QString strOverview = CliHelpText(ECliCommand::None);
    // The programs' tests show when these codes come up: 2 for a bad command line, 3 for a port
    // that cannot be opened, 4 for a line lost during a capture, 5 for output that cannot be
    // written, 6 for unusable input, 7 for a timeout and 130 for an interrupt. A code added to the
    // program belongs in this list too.
    for (const char* pszCode : {"0 ", "2 ", "3 ", "4 ", "5 ", "6 ", "7 ", "130 "}) {
        EXPECT_TRUE(strOverview.contains(QLatin1String(pszCode))) << pszCode;
    }
}

// Without an output name the file goes beside the input, with .png in place of its extension, or
// added if it has none. With m_bAll the frame number is put before the extension.
TEST(CliOptionsTest, DecodeOutputNames) {
    const struct {
        const char* m_pszInput;
        const char* m_pszOutput;
        bool m_bAll;
        // Counted from 1, and it shows in the name only when m_bAll is set, so a single frame
        // keeps the plain name.
        int m_nFrame;
        const char* m_pszExpected;
    } kCases[] = {
        {"dump.raw", "", false, 1, "dump.png"},
        {"dir/dump.bin", "", false, 1, "dir/dump.png"},
        {"dir/dump", "", true, 2, "dir/dump-0002.png"},
        {"dump.raw", "out.jpg", false, 1, "out.jpg"},
        {"dump.raw", "a/out.jpg", true, 12, "a/out-0012.jpg"},
        {"dump.raw", "out.v2.bmp", true, 10000, "out.v2-10000.bmp"},
    };
    for (const auto& c : kCases) {
        // Only the last extension is split off, so "out.v2.bmp" keeps its ".v2". The number is
        // padded to four digits but not cut to them: frame 12 gives "-0012" and frame 10000 gives
        // "-10000".
        EXPECT_EQ(DecodeOutputPath(c.m_pszInput, c.m_pszOutput, c.m_bAll, c.m_nFrame),
                  c.m_pszExpected)
            << c.m_pszInput << " " << c.m_pszOutput;
    }
}

TEST(CliOptionsTest, RatesReadNaturally) {
    // The arguments are bytes and milliseconds. Units step by 1000, not 1024: 11520 bytes in 1000
    // ms are 11.52 kB/s, shown with one decimal.
    EXPECT_EQ(RateText(11520, 1000), "11.5 kB/s");
    // Below 1000 bytes a second the rate is shown in whole bytes, without a decimal.
    EXPECT_EQ(RateText(500, 1000), "500 B/s");
    EXPECT_EQ(RateText(3'000'000, 1000), "3.0 MB/s");
    // No time has passed, so there is no rate to work out; a dash stands in for a division by
    // zero.
    EXPECT_EQ(RateText(100, 0), "-");
}

}  // namespace
