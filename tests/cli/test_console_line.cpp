// Tests for the console helpers of pixlane-cli: the status line's redraw limit, its writer that a
// stalled console cannot hold up, and --timeout's limit however long it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <climits>
#include <cstdio>
#include <future>

#include "cli/Commands.h"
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

// Standard error is a pipe nobody reads for now (as a console held by a QuickEdit selection):
// printing far more than the pipe holds still returns, and every line arrives later, in order.
TEST(StatusLineTest, AConsoleThatHoldsWritesBackDoesNotHoldUpThePrinter) {
    constexpr int kLines = 3000;  // about 300 KB, several times what a pipe holds
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::fflush(stderr);
    const int nOldStderr = dup(STDERR_FILENO);
    ASSERT_EQ(dup2(pipeFds[1], STDERR_FILENO), STDERR_FILENO);

    CStatusLine line(false);
    auto printed = std::async(std::launch::async, [&] {
        for (int i = 0; i < kLines; ++i)
            line.Print(QStringLiteral("第 %1 行 ").arg(i, 5, 10, QLatin1Char('0')) +
                       QString(80, QLatin1Char('x')));
    });
    const bool bReturned = printed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;

    // Now the reader comes: everything printed arrives.
    QByteArray text;
    const QByteArray last =
        QStringLiteral("第 %1 行 ").arg(kLines - 1, 5, 10, QLatin1Char('0')).toUtf8();
    char buffer[65536];
    while (!text.contains(last)) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<int>(n));
    }
    printed.wait();
    dup2(nOldStderr, STDERR_FILENO);
    close(nOldStderr);
    close(pipeFds[0]);
    close(pipeFds[1]);

    EXPECT_TRUE(bReturned) << "printing waited for the console";
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GE(lines.size(), kLines);
    for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(lines[i].startsWith(
            QStringLiteral("第 %1 行 ").arg(i, 5, 10, QLatin1Char('0')).toUtf8()))
            << "line " << i;
    }
}

QCoreApplication& App() {
    static int s_argc = 1;
    static char s_name[] = "test_console_line";
    static char* s_argv[] = {s_name, nullptr};
    static QCoreApplication s_app(s_argc, s_argv);
    return s_app;
}

// The longest --timeout (10^7 s) is kept whole, and a limit longer than one wait is reached in
// steps, firing once, not at the first step.
TEST(TimeoutTest, ALimitLongerThanOneWaitIsHonouredInSteps) {
    App();
    int nFired = 0;
    CTimeout longest([&] { ++nFired; });
    longest.Start(int64_t{10'000'000} * 1000);
    EXPECT_GT(longest.RemainingMs(), int64_t{INT_MAX});
    EXPECT_LE(longest.RemainingMs(), int64_t{10'000'000} * 1000);

    QElapsedTimer clock;
    clock.start();
    CTimeout stepped([&] { ++nFired; }, 20);
    stepped.Start(150);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nFired > 0; }, 10000));
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_EQ(stepped.RemainingMs(), 0);
    QTest::qWait(60);
    EXPECT_EQ(nFired, 1);
    EXPECT_GT(longest.RemainingMs(), int64_t{INT_MAX});
}

}  // namespace
