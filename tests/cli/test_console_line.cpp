// Tests for the console status line's redraw limit.
#include <gtest/gtest.h>

#include "cli/ConsoleLine.h"

namespace {

TEST(ProgressThrottleTest, AllowsTenRedrawsASecond) {
    CProgressThrottle throttle(100);
    EXPECT_TRUE(throttle.Due(1000));
    EXPECT_FALSE(throttle.Due(1001));
    EXPECT_FALSE(throttle.Due(1099));
    EXPECT_TRUE(throttle.Due(1100));
    EXPECT_FALSE(throttle.Due(1150));
    throttle.Reset();
    EXPECT_TRUE(throttle.Due(1151));

    int nDrawn = 0;
    CProgressThrottle second(100);
    for (int64_t nMs = 0; nMs < 1000; nMs += 3) nDrawn += second.Due(nMs);
    EXPECT_EQ(nDrawn, 10);
}

}  // namespace
