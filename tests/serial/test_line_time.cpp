// Tests for the line time of bytes at a baud rate and its text.
#include <gtest/gtest.h>

#include "serial/LineTime.h"

namespace {

CSerialSettings Settings(const char* pszText) {
    QString strError;
    const auto settings = ParseSerialSettings(QString::fromLatin1(pszText), &strError);
    EXPECT_TRUE(settings.has_value()) << strError.toStdString();
    return settings.value_or(CSerialSettings{});
}

struct LineCase {
    const char* pszSettings;
    int64_t nBytes;
    int64_t nHalfBits;
    int64_t nMs;
};

TEST(LineTime, CountsStartParityAndStopBits) {
    const LineCase cases[] = {
        {"115200,n,8,1", 38'400, 20, 3'334},  // 384,000 bits: 3333.3 ms, rounded up
        {"115200,n,8,1", 19'200, 20, 1'667},
        {"9600,n,8,1", 960, 20, 1'000},    // exactly a second
        {"9600,e,8,1", 960, 22, 1'100},    // a parity bit
        {"9600,n,8,2", 960, 22, 1'100},    // two stop bits
        {"9600,o,7,1.5", 960, 21, 1'050},  // 1.5 stop bits stay exact
        {"300,n,5,1", 1, 14, 24},          // 7 bits at 300 baud: 23.3 ms
        {"115200,n,8,1", 0, 20, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszSettings) + " " + std::to_string(c.nBytes));
        const CSerialSettings settings = Settings(c.pszSettings);
        EXPECT_EQ(CharacterHalfBits(settings), c.nHalfBits);
        EXPECT_EQ(LineTimeMs(settings, c.nBytes), c.nMs);
    }
}

TEST(LineTime, DurationTextRoundsUp) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0.0 秒"},         {1, "0.1 秒"},           {3'334, "3.4 秒"},     {9'900, "9.9 秒"},
        {9'901, "10 秒"},      {10'000, "10 秒"},       {59'001, "1 分 0 秒"}, {59'000, "59 秒"},
        {60'000, "1 分 0 秒"}, {320'500, "5 分 21 秒"}, {-5, "0.0 秒"},
    };
    for (const auto& [nMs, pszText] : cases)
        EXPECT_EQ(DurationText(nMs), QString::fromUtf8(pszText)) << nMs;
}

}  // namespace
