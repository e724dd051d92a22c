// Tests for the serial settings text "baud,parity,data,stop".
#include <gtest/gtest.h>

#include <QString>
#include <optional>

#include "serial/SerialSettings.h"

namespace {

// One accepted text with the settings it must parse to. pszName becomes part of the test's name,
// so it must be unique in the list and hold only letters, digits and underscores.
struct CValidCase {
    const char* pszName;
    QString strText;
    CSerialSettings expected;
    // What formatting the parsed settings gives back: lower-case parity, no blanks and no leading
    // zeros, so it often differs from strText.
    QString strCanonical;
};

// GoogleTest finds this by argument type, so it has to stay in the same namespace as the struct.
// Without it a failure would dump the struct's raw bytes.
void PrintTo(const CValidCase& c, std::ostream* os) {
    *os << c.pszName;
}

class ValidSettingsTest : public testing::TestWithParam<CValidCase> {};

// Takes each text through parse, format and parse again. "4800,O,6,2" must give 4800 baud, odd, 6
// data bits and two stop bits, then format as "4800,o,6,2", which must parse to those same
// settings.
TEST_P(ValidSettingsTest, ParsesFormatsAndRoundTrips) {
    const CValidCase& c = GetParam();
    // Shows up in the failure output below if the parser refuses the text without writing a
    // message.
    QString strError = QStringLiteral("untouched");
    const std::optional<CSerialSettings> parsed = ParseSerialSettings(c.strText, &strError);
    // Has to be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(parsed.has_value()) << c.pszName << ": " << strError.toStdString();
    EXPECT_EQ(*parsed, c.expected);

    const QString strFormatted = FormatSerialSettings(*parsed);
    EXPECT_EQ(strFormatted, c.strCanonical);
    // Compares the optional itself with the value. An empty optional equals no value, so a refusal
    // here is a plain test failure and needs no check first.
    EXPECT_EQ(ParseSerialSettings(strFormatted, &strError), c.expected);
}

// Keeps the case table short. The arguments follow the order of the items in the text: baud,
// parity, data, stop.
CSerialSettings Make(qint32 nBaud, CSerialPort::Parity parity, CSerialPort::DataBits dataBits,
                     CSerialPort::StopBits stopBits) {
    return CSerialSettings{nBaud, parity, dataBits, stopBits};
}

// The baud cases run from 1 to 2147483647, the largest qint32, and include rates off the usual
// list. Blanks and tabs count as harmless around an item; the refused cases further down show that
// one inside a number is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidSettingsTest,
    testing::Values(
        CValidCase{"common", "115200,n,8,1",
                   Make(115200, CSerialPort::NoParity, CSerialPort::Data8, CSerialPort::OneStop),
                   "115200,n,8,1"},
        CValidCase{
            "even_seven_half", "9600,e,7,1.5",
            Make(9600, CSerialPort::EvenParity, CSerialPort::Data7, CSerialPort::OneAndHalfStop),
            "9600,e,7,1.5"},
        CValidCase{"odd_upper", "4800,O,6,2",
                   Make(4800, CSerialPort::OddParity, CSerialPort::Data6, CSerialPort::TwoStop),
                   "4800,o,6,2"},
        CValidCase{"mark_five", "300,M,5,1",
                   Make(300, CSerialPort::MarkParity, CSerialPort::Data5, CSerialPort::OneStop),
                   "300,m,5,1"},
        CValidCase{"space", "19200,s,8,2",
                   Make(19200, CSerialPort::SpaceParity, CSerialPort::Data8, CSerialPort::TwoStop),
                   "19200,s,8,2"},
        CValidCase{"blanks_around_items", " 57600 ,\tE , 8\t,  1 ",
                   Make(57600, CSerialPort::EvenParity, CSerialPort::Data8, CSerialPort::OneStop),
                   "57600,e,8,1"},
        CValidCase{"nonstandard_baud", "250000,n,8,1",
                   Make(250000, CSerialPort::NoParity, CSerialPort::Data8, CSerialPort::OneStop),
                   "250000,n,8,1"},
        CValidCase{"high_baud", "12000000,n,8,1",
                   Make(12000000, CSerialPort::NoParity, CSerialPort::Data8, CSerialPort::OneStop),
                   "12000000,n,8,1"},
        CValidCase{"lowest_baud", "1,n,8,1",
                   Make(1, CSerialPort::NoParity, CSerialPort::Data8, CSerialPort::OneStop),
                   "1,n,8,1"},
        CValidCase{
            "highest_baud", "2147483647,n,8,1",
            Make(2147483647, CSerialPort::NoParity, CSerialPort::Data8, CSerialPort::OneStop),
            "2147483647,n,8,1"},
        CValidCase{"baud_leading_zero", "09600,n,8,1",
                   Make(9600, CSerialPort::NoParity, CSerialPort::Data8, CSerialPort::OneStop),
                   "9600,n,8,1"}),
    [](const testing::TestParamInfo<CValidCase>& info) { return info.param.pszName; });

// One refused text and the pieces its message must hold.
struct CInvalidCase {
    const char* pszName;
    QString strText;
    // Words the message must contain: the faulty item's name, its text, and what is allowed.
    QStringList mustMention;
};

void PrintTo(const CInvalidCase& c, std::ostream* os) {
    *os << c.pszName;
}

class InvalidSettingsTest : public testing::TestWithParam<CInvalidCase> {};

// Checks both sides of the message: it names what is wrong, and it names no other item.
TEST_P(InvalidSettingsTest, RefusedWithMessageNamingTheItem) {
    const CInvalidCase& c = GetParam();
    QString strError;
    EXPECT_FALSE(ParseSerialSettings(c.strText, &strError).has_value());
    // The message quotes the whole text exactly as given, blanks included; for the empty text that
    // is a bare pair of quotes.
    EXPECT_TRUE(strError.contains(QStringLiteral("\"%1\"").arg(c.strText)))
        << strError.toStdString();
    for (const QString& strWord : c.mustMention) {
        EXPECT_TRUE(strError.contains(strWord))
            << "missing \"" << strWord.toStdString() << "\" in " << strError.toStdString();
    }
    // A fault in one item must not be blamed on another.
    const QStringList itemNames = {QStringLiteral("波特率"), QStringLiteral("校验位"),
                                   QStringLiteral("数据位"), QStringLiteral("停止位")};
    for (const QString& strItem : itemNames) {
        // Item-count cases list none of the four names, so they skip this check. For
        // "115200,x,8,1" the parity name is listed, so the names for baud, data and stop must be
        // absent.
        if (!c.mustMention.contains(strItem)) continue;
        for (const QString& strOther : itemNames) {
            if (strOther != strItem) {
                EXPECT_FALSE(strError.contains(strOther)) << c.pszName;
            }
        }
    }
}

// The error pointer is optional, both when the text is refused and when it is accepted.
TEST(SerialSettingsTest, NoErrorTextWanted) {
    EXPECT_FALSE(ParseSerialSettings(QStringLiteral("115200,x,8,1"), nullptr).has_value());
    EXPECT_TRUE(ParseSerialSettings(QStringLiteral("115200,n,8,1"), nullptr).has_value());
}

// These four names must match the literals in itemNames above. If one differed, the check for
// wrongly blamed items would silently skip its cases.
const QString kBaud = QStringLiteral("波特率");
const QString kParity = QStringLiteral("校验位");
const QString kData = QStringLiteral("数据位");
const QString kStop = QStringLiteral("停止位");
// Matched as one unbroken piece, so a change to the separators or wording of the parser's message
// has to be made here too.
const QString kParityChoices = QStringLiteral("n、e、o、m 或 s");
const QString kDataChoices = QStringLiteral("5、6、7 或 8");
const QString kStopChoices = QStringLiteral("1、1.5 或 2");
const QString kFourItems = QStringLiteral("四项");

// Faulty items are listed with their quotes, so that "0" cannot be matched by a digit elsewhere in
// the message. 2147483648 is one past the largest qint32. "115200,n,8,1,5" splits into five items,
// so it is refused for its count and not for its stop bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidSettingsTest,
    testing::Values(
        // Item count.
        CInvalidCase{"empty", "", {kFourItems}},
        CInvalidCase{"three_items", "115200,n,8", {kFourItems, "3"}},
        CInvalidCase{"five_items", "115200,n,8,1,1", {kFourItems, "5"}},
        CInvalidCase{"semicolons", "115200;n;8;1", {kFourItems}},
        // Baud rate.
        CInvalidCase{"baud_zero", "0,n,8,1", {kBaud, "\"0\""}},
        CInvalidCase{"baud_negative", "-9600,n,8,1", {kBaud, "\"-9600\""}},
        CInvalidCase{"baud_plus", "+9600,n,8,1", {kBaud, "\"+9600\""}},
        CInvalidCase{"baud_letters", "fast,n,8,1", {kBaud, "\"fast\""}},
        CInvalidCase{"baud_decimal", "9600.5,n,8,1", {kBaud, "\"9600.5\""}},
        CInvalidCase{"baud_inner_blank", "96 00,n,8,1", {kBaud, "\"96 00\""}},
        CInvalidCase{"baud_too_big", "2147483648,n,8,1", {kBaud, "\"2147483648\""}},
        // 2^64 + 9600 wraps to 9600 in 64-bit arithmetic.
        CInvalidCase{"baud_wraps", "18446744073709561216,n,8,1", {kBaud}},
        CInvalidCase{"baud_empty", " ,n,8,1", {kBaud}},
        // Parity.
        CInvalidCase{"parity_x", "115200,x,8,1", {kParity, "\"x\"", kParityChoices}},
        CInvalidCase{"parity_word", "115200,none,8,1", {kParity, "\"none\"", kParityChoices}},
        CInvalidCase{"parity_empty", "115200,,8,1", {kParity, kParityChoices}},
        // Data bits.
        CInvalidCase{"data_four", "115200,n,4,1", {kData, "\"4\"", kDataChoices}},
        CInvalidCase{"data_nine", "115200,n,9,1", {kData, "\"9\"", kDataChoices}},
        CInvalidCase{"data_leading_zero", "115200,n,08,1", {kData, "\"08\"", kDataChoices}},
        // Stop bits.
        CInvalidCase{"stop_zero", "115200,n,8,0", {kStop, "\"0\"", kStopChoices}},
        CInvalidCase{"stop_three", "115200,n,8,3", {kStop, "\"3\"", kStopChoices}},
        CInvalidCase{"stop_comma_decimal", "115200,n,8,1,5", {kFourItems}},
        CInvalidCase{"stop_two_point_zero", "115200,n,8,2.0", {kStop, "\"2.0\"", kStopChoices}},
        CInvalidCase{"stop_empty", "115200,n,8,", {kStop, kStopChoices}}),
    [](const testing::TestParamInfo<CInvalidCase>& info) { return info.param.pszName; });

}  // namespace
