// Tests for the wire line: the lines users copy from one place to another, the errors, presets.
#include <gtest/gtest.h>

#include "frames/WireFormat.h"
#include "serial/SerialSettings.h"

namespace {

// The length is given so that a pattern could hold a zero byte; it must not exceed the literal's
// own.
CWirePattern Bytes(const char* psz, int n) {
    return WirePatternOf(QByteArray(psz, n));
}

TEST(WireFormatTest, ReadsTheLinesAsWritten) {
    struct CCase {
        const char* m_pszLine;
        CWireFormat m_expected;
    };
    // Fills a default format, so a case names only the fields its line changes. The comparison
    // thereby also checks that the other fields kept their defaults.
    const auto Make = [](auto fnFill) {
        CWireFormat format;
        fnFill(format);
        return format;
    };
    const CCase kCases[] = {
        {"bgr565be 160x120", Make([](CWireFormat& f) { f.m_nWidth = 160, f.m_nHeight = 120; })},
        {"rgb565be 160x120", Make([](CWireFormat& f) {
             f.m_pixel = EPixelFormat::Rgb565Be, f.m_nWidth = 160, f.m_nHeight = 120;
         })},
        {"bgr565le 2x2", Make([](CWireFormat& f) {
             f.m_pixel = EPixelFormat::Bgr565Le, f.m_nWidth = 2, f.m_nHeight = 2;
         })},
        {"grey8 320x240 marker=2A5244592A", Make([](CWireFormat& f) {
             // The hex digits spell the text: 2A is *, 52 R, 44 D and 59 Y. The next case gives
             // the same marker in quotes and expects the same format.
             f.m_pixel = EPixelFormat::Grey8, f.m_nWidth = 320, f.m_nHeight = 240;
             f.m_framing = EFraming::Marker, f.m_marker = Bytes("*RDY*", 5);
         })},
        {"grey8 320x240 marker=\"*RDY*\"", Make([](CWireFormat& f) {
             f.m_pixel = EPixelFormat::Grey8, f.m_nWidth = 320, f.m_nHeight = 240;
             f.m_framing = EFraming::Marker, f.m_marker = Bytes("*RDY*", 5);
         })},
        {"jpeg", Make([](CWireFormat& f) {
             // With no framing word, jpeg brings its own framing, while length= in the next case
             // replaces it.
             f.m_pixel = EPixelFormat::Jpeg, f.m_framing = EFraming::Jpeg;
         })},
        {"jpeg length=le32", Make([](CWireFormat& f) {
             f.m_pixel = EPixelFormat::Jpeg, f.m_framing = EFraming::Length;
             // The 32 counts bits, so the field is 4 bytes wide. The byte order is left at its
             // default, little-endian.
             f.m_nLengthBytes = 4;
         })},
        {"yuyv 160x120", Make([](CWireFormat& f) {
             f.m_pixel = EPixelFormat::Yuyv, f.m_nWidth = 160, f.m_nHeight = 120;
         })},
        {"rgb565le 320x240 marker=FFAA skip=66 trailer=BBCC", Make([](CWireFormat& f) {
             f.m_pixel = EPixelFormat::Rgb565Le, f.m_nWidth = 320, f.m_nHeight = 240;
             f.m_framing = EFraming::Marker, f.m_marker = Bytes("\xFF\xAA", 2);
             f.m_nSkip = 66, f.m_trailer = Bytes("\xBB\xCC", 2);
         })},
        {"jpeg sync=FFAA01 length=le32 skip=1 trailer=FFBB", Make([](CWireFormat& f) {
             f.m_pixel = EPixelFormat::Jpeg, f.m_framing = EFraming::Length;
             f.m_sync = Bytes("\xFF\xAA\x01", 3), f.m_nLengthBytes = 4, f.m_nSkip = 1;
             f.m_trailer = Bytes("\xFF\xBB", 2);
         })},
        {"  jpeg   sync=FFD8EA01 length=be24 skip=3 ", Make([](CWireFormat& f) {
             // Spaces at the ends and runs of them between words do not matter. be24 is 3 bytes
             // with the high byte first.
             f.m_pixel = EPixelFormat::Jpeg, f.m_framing = EFraming::Length;
             f.m_sync = Bytes("\xFF\xD8\xEA\x01", 4), f.m_nLengthBytes = 3;
             f.m_bLengthBigEndian = true, f.m_nSkip = 3;
         })},
        {"jpeg sync=55AA?? length=le32 trailer=55BB", Make([](CWireFormat& f) {
             f.m_pixel = EPixelFormat::Jpeg, f.m_framing = EFraming::Length;
             f.m_sync = CWirePattern{QByteArray("\x55\xAA\x00", 3), QByteArray("\0\0\1", 3)};
             f.m_nLengthBytes = 4, f.m_trailer = Bytes("\x55\xBB", 2);
         })},
        {"grey8 96x96 hex gap=500 poll=\"snap\\n\" poll-at=250ms dtr=off rts=on",
         Make([](CWireFormat& f) {
             // The line holds a backslash and an n, which the parser turns into one newline byte.
             // A time in poll-at= sets both the timer mode and its interval.
             f.m_pixel = EPixelFormat::Grey8, f.m_nWidth = 96, f.m_nHeight = 96;
             f.m_bHex = true, f.m_nGapMs = 500, f.m_poll = "snap\n";
             f.m_pollAt = EPollAt::Timer, f.m_nPollMs = 250, f.m_bDtr = false, f.m_bRts = true;
         })},
        {"bayer-gbrg 4x2 marker=\"a b\"", Make([](CWireFormat& f) {
             // The space inside the quotes belongs to the marker, so the line cannot simply be
             // split at spaces.
             f.m_pixel = EPixelFormat::BayerGbrg, f.m_nWidth = 4, f.m_nHeight = 2;
             f.m_framing = EFraming::Marker, f.m_marker = Bytes("a b", 3);
         })},
    };
    for (const CCase& c : kCases) {
        QString strError;
        const std::optional<CWireFormat> format =
            ParseWireLine(QString::fromUtf8(c.m_pszLine), &strError);
        ASSERT_TRUE(format.has_value()) << c.m_pszLine << ": " << strError.toStdString();
        EXPECT_TRUE(*format == c.m_expected)
            << c.m_pszLine << " read as " << WireLine(*format).toStdString();
        // The written line reads back to the same format.
        const std::optional<CWireFormat> again = ParseWireLine(WireLine(*format), &strError);
        ASSERT_TRUE(again.has_value()) << WireLine(*format).toStdString();
        EXPECT_TRUE(*again == *format) << WireLine(*format).toStdString();
    }
    // Pins the preferred spelling: a marker of printable characters is written as quoted text even
    // if it was given in hex. No place for an error message is passed.
    EXPECT_EQ(WireLine(*ParseWireLine("grey8 320x240 marker=2A5244592A", nullptr)),
              QStringLiteral("grey8 320x240 marker=\"*RDY*\""));
    EXPECT_EQ(WireLine(*ParseWireLine("rgb565be 160x120", nullptr)),
              QStringLiteral("rgb565be 160x120"));
}

TEST(WireFormatTest, RefusesWhatCannotBeMeantAndSaysWhy) {
    const struct {
        const char* m_pszLine;
        // Checking a piece of the text makes sure that the line is refused for the intended reason
        // and not for some other one. An odd width for yuyv, for instance, must name evenness, as
        // two pixels share their colour bytes.
        const char* m_pszWhy;  // a piece of the message
    } kCases[] = {
        {"", "空"},
        {"rgb565 160x120", "rgb565be"},
        {"rgb565be", "尺寸"},
        {"jpeg 160x120", "不带尺寸"},
        {"rgb565be 0x120", "无效"},
        {"rgb565be 160x120 160x120", "不止一次"},
        {"yuyv 161x120", "偶数"},
        {"bayer-rggb 1x8", "2 × 2"},
        {"grey8 8x8 marker=2A5", "marker=2A5"},
        {"grey8 8x8 marker=??AA", "不能开头"},
        {"grey8 8x8 marker=\"*RDY*", "引号"},
        {"grey8 8x8 marker=AA marker=BB", "不止一次"},
        {"grey8 8x8 sync=AA", "length="},
        {"grey8 8x8 marker=AA length=le32", "不能同时"},
        {"jpeg marker=AA", "jpeg 不用 marker"},
        {"jpeg length=le40", "le16"},
        {"grey8 8x8 skip=4", "skip="},
        {"jpeg trailer=FFD9", "trailer="},
        {"grey8 8x8 gap=0", "gap=0"},
        {"jpeg poll-at=start", "poll="},
        {"jpeg poll=10 poll-at=soon", "poll-at=soon"},
        {"jpeg dtr=yes", "dtr=yes"},
        {"jpeg colour=red", "colour="},
        {"jpeg fast", "fast"},
    };
    for (const auto& c : kCases) {
        // New for each case, so a message left by the one before cannot satisfy the check.
        QString strError;
        EXPECT_FALSE(ParseWireLine(QString::fromUtf8(c.m_pszLine), &strError).has_value())
            << c.m_pszLine;
        EXPECT_TRUE(strError.contains(QString::fromUtf8(c.m_pszWhy)))
            << c.m_pszLine << ": " << strError.toStdString();
    }
}

TEST(WireFormatTest, EveryPresetIsAValidLineWrittenTheWayItReadsBack) {
    ASSERT_GE(WirePresets().size(), 12u);
    for (const CWirePreset& preset : WirePresets()) {
        QString strError;
        const std::optional<CWireFormat> format =
            ParseWireLine(QString::fromUtf8(preset.m_pszLine), &strError);
        ASSERT_TRUE(format.has_value()) << preset.m_pszName << ": " << strError.toStdString();
        // A preset must be stored in the spelling WireLine writes: one with marker=2A5244592A
        // would parse but fail here, as it is written back in quotes.
        EXPECT_EQ(WireLine(*format), QString::fromUtf8(preset.m_pszLine)) << preset.m_pszName;
        // Compares addresses, so the lookup has to return the entry of the list itself and not a
        // copy. Two presets of the same name would fail too, as one lookup can return only one of
        // them.
        EXPECT_EQ(FindWirePreset(QString::fromUtf8(preset.m_pszName)), &preset);
    }
    // The std::string makes this a comparison of text; two plain char pointers would be compared
    // by address.
    EXPECT_EQ(FindWirePreset(QStringLiteral("rdy-grey"))->m_pszLine,
              std::string("grey8 320x240 marker=\"*RDY*\""));
    EXPECT_EQ(FindWirePreset(QStringLiteral("no-such-board")), nullptr);
}

TEST(WireFormatTest, FormatNamesAndSizes) {
    for (EPixelFormat format : AllPixelFormats()) {
        // Going to the name and back also shows that no two formats share a name.
        EXPECT_EQ(PixelFormatFromName(PixelFormatName(format)), format);
    }
    // A new pixel format must be counted here, which reminds whoever adds it to look at these
    // tests.
    EXPECT_EQ(AllPixelFormats().size(), 14u);
    CWireFormat format;
    format.m_pixel = EPixelFormat::Rgb888;
    format.m_nWidth = 3;
    format.m_nHeight = 2;
    // 3 x 2 pixels of 3 bytes each.
    EXPECT_EQ(format.FrameBytes(), 18);
    format.m_pixel = EPixelFormat::Jpeg;
    // Width and height are still 3 and 2 here, yet the answer is 0: a JPEG's size is not fixed by
    // its format.
    EXPECT_EQ(format.FrameBytes(), 0);
}

TEST(WireFormatTest, DefaultGapIsSomeHundredCharactersWithAFloorAndACap) {
    // The expected values fit 256 characters, rounded up to a whole millisecond and held between
    // 100 and 600000. At 1200 baud, 2560 bits take 2133.3 ms and give 2134. With parity and two
    // stop bits a character has 12 bits, so 3072 bits at 9600 take 320 ms.
    const struct {
        const char* m_pszSettings;
        int m_nGapMs;
    } kCases[] = {
        {"115200,n,8,1", 100},                       // 22 ms of characters: the floor decides
        {"921600,n,8,1", 100}, {"9600,n,8,1", 267},  // 2560 bits
        {"9600,e,8,2", 320},                         // 12 bits a character
        {"1200,n,8,1", 2134},  {"50,n,8,1", 51200},
        {"4,n,8,1", 600000},  // 640 s of characters: no longer than a line may give
    };
    for (const auto& c : kCases) {
        const std::optional<CSerialSettings> settings =
            ParseSerialSettings(c.m_pszSettings, nullptr);
        // Stops before the settings are read if the text did not parse.
        ASSERT_TRUE(settings);
        EXPECT_EQ(DefaultGapMs(*settings), c.m_nGapMs) << c.m_pszSettings;
    }
}

}  // namespace
