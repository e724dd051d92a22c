// Tests for reading numbers out of dialog edit fields.
#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <limits>
#include <optional>

#include "app/FieldParse.h"

namespace {

// Checks ParseUnsignedField and ParseSignedField against tables of named inputs, one test per row.
// A row holds the field's text and the expected optional, where an empty one means the text is
// refused. The tables differ on range: an unsigned value above the caller's maximum is refused,
// while a signed one beyond the int32 limits is clamped to the nearer limit. Both also pin down
// that only the first 31 characters are read, so what follows can neither spoil nor extend a
// number.
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();

// Pads a case so that its deciding character falls at a chosen place: after Blanks(29) come places
// 30 and 31, the last two that are read.
QString Blanks(int n) {
    return QString(n, QLatin1Char(' '));
}

struct CUnsignedCase {
    const char* pszName;
    QString strText;
    // Inclusive: with a maximum of 255, "255" is accepted and "256" is refused.
    uint32_t nMax;
    // An optional keeps an accepted 0 apart from a refused text.
    std::optional<uint32_t> expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CUnsignedCase; without it a failure would print the struct as raw bytes.
void PrintTo(const CUnsignedCase& c, std::ostream* os) {
    *os << c.pszName;
}

class UnsignedFieldTest : public testing::TestWithParam<CUnsignedCase> {};

TEST_P(UnsignedFieldTest, ReadsAsExpected) {
    const CUnsignedCase& c = GetParam();
    EXPECT_EQ(ParseUnsignedField(c.strText, c.nMax), c.expected) << c.pszName;
}

// The long digit runs stay within 31 characters, so the range check decides them and not the cut:
// 28 zeros and "42" make 30 characters and read as 42. For the cut, 29 blanks and "123" leave
// "12", while 29 blanks and "1x" still include the x and are refused. The lambda turns pszName
// into the test's name, so names must be unique within the table and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsignedFieldTest,
    testing::Values(
        // Accepted forms.
        CUnsignedCase{"zero", "0", 255, 0u}, CUnsignedCase{"plus", "+7", 255, 7u},
        CUnsignedCase{"blank_and_tab", " 8\t", 255, 8u},
        CUnsignedCase{"blanks_before_plus", " \t +9 ", 255, 9u},
        CUnsignedCase{"leading_zeros", "007", 255, 7u},
        CUnsignedCase{"many_leading_zeros", QString(28, QLatin1Char('0')) + "42", 255, 42u},
        CUnsignedCase{"at_max", "255", 255, 255u},
        CUnsignedCase{"full_range_max", "4294967295", kU32Max, kU32Max},
        CUnsignedCase{"max_zero", "0", 0, 0u},
        // Range: no clamping, and long runs must not wrap into range.
        CUnsignedCase{"above_max", "256", 255, std::nullopt},
        CUnsignedCase{"above_zero_max", "1", 0, std::nullopt},
        CUnsignedCase{"above_u32", "4294967296", kU32Max, std::nullopt},
        // 2^64 + 5 wraps to 5 in 64-bit arithmetic.
        CUnsignedCase{"wraps_64_bits", "18446744073709551621", kU32Max, std::nullopt},
        CUnsignedCase{"thirty_nines", QString(30, QLatin1Char('9')), kU32Max, std::nullopt},
        // Malformed.
        CUnsignedCase{"empty", "", 255, std::nullopt},
        CUnsignedCase{"blank_only", " \t ", 255, std::nullopt},
        CUnsignedCase{"sign_only", "+", 255, std::nullopt},
        CUnsignedCase{"minus", "-1", 255, std::nullopt},
        CUnsignedCase{"minus_zero", "-0", 255, std::nullopt},
        CUnsignedCase{"double_plus", "++1", 255, std::nullopt},
        CUnsignedCase{"blank_after_plus", "+ 5", 255, std::nullopt},
        CUnsignedCase{"inner_blank", "8 8", 255, std::nullopt},
        CUnsignedCase{"hex", "0x10", 255, std::nullopt},
        CUnsignedCase{"trailing_letter", "12a", 255, std::nullopt},
        CUnsignedCase{"decimal_point", "1.0", 255, std::nullopt},
        CUnsignedCase{"newline", "5\n", 255, std::nullopt},
        CUnsignedCase{"full_width", QString::fromUtf8("１２"), 255, std::nullopt},
        // The 31-character cut.
        CUnsignedCase{"junk_after_cut", Blanks(29) + "12x", 255, 12u},
        CUnsignedCase{"number_cut_inside", Blanks(29) + "123", 255, 12u},
        CUnsignedCase{"junk_at_char_31", Blanks(29) + "1x", 255, std::nullopt},
        CUnsignedCase{"digit_beyond_cut", Blanks(31) + "5", 255, std::nullopt},
        CUnsignedCase{"overflow_cut_away", "1" + Blanks(30) + "99999999999", 255, 1u}),
    [](const testing::TestParamInfo<CUnsignedCase>& info) { return info.param.pszName; });

struct CSignedCase {
    const char* pszName;
    QString strText;
    // Out-of-range text expects the limit it is clamped to; empty is for malformed text alone.
    std::optional<int32_t> expected;
};

void PrintTo(const CSignedCase& c, std::ostream* os) {
    *os << c.pszName;
}

class SignedFieldTest : public testing::TestWithParam<CSignedCase> {};

TEST_P(SignedFieldTest, ReadsAsExpected) {
    const CSignedCase& c = GetParam();
    EXPECT_EQ(ParseSignedField(c.strText), c.expected) << c.pszName;
}

// The sign picks the limit: thirty nines give kI32Max, a minus and 29 nines give kI32Min. A minus
// also takes one of the 31 places, so 28 blanks and "-123" leave "-12", and 30 blanks and "-5"
// leave a bare sign, which is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignedFieldTest,
    testing::Values(
        // Accepted forms.
        CSignedCase{"zero", "0", 0}, CSignedCase{"minus_zero", "-0", 0},
        CSignedCase{"plus_zero", "+0", 0}, CSignedCase{"positive", "123", 123},
        CSignedCase{"plus", "+45", 45}, CSignedCase{"negative", "-45", -45},
        CSignedCase{"blanks_and_tabs", "\t -17 \t", -17}, CSignedCase{"leading_zeros", "-0008", -8},
        // Limits and clamping.
        CSignedCase{"int_max", "2147483647", kI32Max},
        CSignedCase{"int_min", "-2147483648", kI32Min},
        CSignedCase{"just_above_max", "2147483648", kI32Max},
        CSignedCase{"just_below_min", "-2147483649", kI32Min},
        CSignedCase{"u32_max", "4294967295", kI32Max},
        // 2^64 + 1 wraps to 1 in 64-bit arithmetic.
        CSignedCase{"wraps_64_bits", "18446744073709551617", kI32Max},
        CSignedCase{"many_digits", QString(30, QLatin1Char('9')), kI32Max},
        CSignedCase{"many_digits_negative", "-" + QString(29, QLatin1Char('9')), kI32Min},
        // Malformed.
        CSignedCase{"empty", "", std::nullopt}, CSignedCase{"blank_only", "  ", std::nullopt},
        CSignedCase{"sign_only", "-", std::nullopt}, CSignedCase{"plus_minus", "+-1", std::nullopt},
        CSignedCase{"double_minus", "--1", std::nullopt},
        CSignedCase{"trailing_minus", "1-", std::nullopt},
        CSignedCase{"blank_after_sign", "- 1", std::nullopt},
        CSignedCase{"letters", "abc", std::nullopt},
        CSignedCase{"decimal_point", "1.5", std::nullopt},
        CSignedCase{"inner_blank", "1 2", std::nullopt},
        CSignedCase{"newline", "\n1", std::nullopt},
        CSignedCase{"full_width", QString::fromUtf8("１２"), std::nullopt},
        // The 31-character cut.
        CSignedCase{"junk_after_cut", Blanks(28) + "-12x", -12},
        CSignedCase{"number_cut_inside", Blanks(28) + "-123", -12},
        CSignedCase{"only_sign_kept", Blanks(30) + "-5", std::nullopt},
        CSignedCase{"junk_at_char_31", Blanks(29) + "1x", std::nullopt}),
    [](const testing::TestParamInfo<CSignedCase>& info) { return info.param.pszName; });

}  // namespace
