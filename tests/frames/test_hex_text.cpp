// Tests for turning received hex text back into bytes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <string>
#include <vector>

#include "frames/HexText.h"

namespace {

// Checks the conversion of hex text to bytes from the single digit up to megabytes of text. Digit
// values come first, then one table of short texts drives two parameterized tests: one converts,
// the other only counts, and both must agree on where the text stops being valid. Two long texts
// then cover volume and a stop far from the start. The rule throughout is that conversion keeps
// the complete pairs before the first bad one and returns their number.
TEST(HexCharValue, DigitsAndBothLetterCases) {
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(HexCharValue(static_cast<int8_t>('0' + i)), i);
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(HexCharValue(static_cast<int8_t>('A' + i)), 10 + i);
        EXPECT_EQ(HexCharValue(static_cast<int8_t>('a' + i)), 10 + i);
    }
}

TEST(HexCharValue, EveryOtherByteIsMinusOne) {
    const std::string strHex = "0123456789ABCDEFabcdef";
    // Runs over all 256 byte values as signed numbers, so bytes from 0x80 up arrive negative, as
    // they would from a signed char.
    for (int n = -128; n < 128; ++n) {
        const char ch = static_cast<char>(n);
        // The search covers the 22 digits but not the string's terminator, so the NUL byte is
        // checked too.
        if (strHex.find(ch) != std::string::npos) {
            continue;
        }
        EXPECT_EQ(HexCharValue(static_cast<int8_t>(n)), -1) << "byte " << (n & 0xFF);
    }
}

struct HexCase {
    const char* pszName;
    QByteArray text;
    QByteArray expected;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes.
void PrintTo(const HexCase& c, std::ostream* pOs) {
    *pOs << c.pszName;
}

class HexTextToBytesTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexTextToBytesTest, ConvertsUpToFirstBadPair) {
    const HexCase& c = GetParam();
    // Starts with old content, so a conversion that appends instead of replacing fails, even for
    // empty input.
    QByteArray bytes("stale content that must go");
    const int32_t nCount = HexTextToBytes(c.text, bytes);
    EXPECT_EQ(nCount, c.expected.size());
    EXPECT_EQ(bytes.toHex(' ').toStdString(), c.expected.toHex(' ').toStdString());
}

// 保存 counts without converting: the same count, and never past the most it asks for.
TEST_P(HexTextToBytesTest, CountsWhatItWouldConvert) {
    const HexCase& c = GetParam();
    const int32_t nAll = c.expected.size();
    EXPECT_EQ(HexTextByteCount(c.text), nAll);
    // For a row that expects no bytes, nAll - 1 is -1, which the check below skips.
    for (const int32_t nMost : {0, 1, nAll - 1, nAll, nAll + 1}) {
        if (nMost < 0) continue;
        EXPECT_EQ(HexTextByteCount(c.text, nMost), std::min(nAll, nMost)) << "at most " << nMost;
    }
}

// Blanks may stand between pairs but not inside one, and a pair with a bad second digit is lost
// whole. Literals are split after a \x escape because a following C or D would be read as part of
// it.
const std::vector<HexCase> kHexCases = {
    {"Empty", "", ""},
    {"BlankSeparatedWithTrailingBlank", "3F 00 A7 ", QByteArray::fromHex("3F00A7")},
    {"LowerCaseNoBlanks", "3f0a", QByteArray::fromHex("3F0A")},
    {"LoneTrailingDigit", "3F 0", QByteArray::fromHex("3F")},
    {"NonHexLetterStops", "3F G1 22", QByteArray::fromHex("3F")},
    {"NonHexSecondDigitStops", "3F 1G 22", QByteArray::fromHex("3F")},
    {"BlankInsidePairStops", "3 F", ""},
    {"OnlyBlanks", "   ", ""},
    {"LeadingAndRepeatedBlanks", "   01    02  ", QByteArray::fromHex("0102")},
    {"HighBitCharStops",
     QByteArray("AB\xC3\xA9"
                "CD"),
     QByteArray::fromHex("AB")},
    {"HighBitSecondCharStops",
     QByteArray("AB"
                "C\xFF"
                "CD"),
     QByteArray::fromHex("AB")},
    {"TabIsNotSkipped", "01\t02", QByteArray::fromHex("01")},
    {"NewlineIsNotSkipped", "01\r\n02", QByteArray::fromHex("01")},
    {"AllDigitValues", "0123456789abcdefABCDEF", QByteArray::fromHex("0123456789ABCDEFABCDEF")},
    {"NulStops",
     QByteArray("12\0"
                "34",
                5),
     QByteArray::fromHex("12")},
    {"ExtremeBytes", "00 FF ff 80 7F", QByteArray::fromHex("00FFFF807F")},
};

// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HexTextToBytesTest, ::testing::ValuesIn(kHexCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The receive field can hold megabytes of "XX " text; every byte value must survive.
TEST(HexTextToBytes, LongTextRoundTripsEveryByteValue) {
    QByteArray original;
    for (int n = 0; n < 700000; ++n) {
        // 131 is odd, so each run of 256 steps hits every byte value once; n / 256 shifts the
        // order from one run to the next.
        original.append(static_cast<char>((n * 131 + n / 256) & 0xFF));
    }
    // toHex puts blanks only between pairs; the added one ends the last pair like the others.
    const QByteArray text = original.toHex(' ') + ' ';
    QByteArray bytes;
    ASSERT_EQ(HexTextToBytes(text, bytes), original.size());
    EXPECT_TRUE(bytes == original);
}

TEST(HexTextToBytes, StopsInTheMiddleOfLongText) {
    QByteArray text = QByteArray(1000, 'a');
    // Index 501 is the second digit of its pair, so the valid digit at 500 must be dropped with
    // it.
    text[501] = 'x';
    QByteArray bytes;
    // Pairs 0..249 are "aa"; pair 250 is "ax".
    EXPECT_EQ(HexTextToBytes(text, bytes), 250);
    EXPECT_EQ(HexTextByteCount(text), 250);
    EXPECT_TRUE(bytes == QByteArray(250, static_cast<char>(0xAA)));
}

}  // namespace
