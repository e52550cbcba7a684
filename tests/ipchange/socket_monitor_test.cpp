#include "ipchange/socket_monitor.h"

#include <gtest/gtest.h>

#include "plugin/clock.h"

namespace {

uint32_t g_now = 0;
uint32_t FakeNow()
{
    return g_now;
}

class SocketMonitorTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        g_now = GetParam();
        SetTickSource(&FakeNow);
    }
    void TearDown() override { SetTickSource(nullptr); }
    void At(uint32_t msFromBase) { g_now = GetParam() + msFromBase; }
};

TEST_P(SocketMonitorTest, GateOpensAtOnceThenEveryFifteenSeconds)
{
    SocketMonitor monitor("IPChange");
    EXPECT_TRUE(monitor.IsRetryReady(30));
    EXPECT_EQ(monitor.OnOpenAttempt(), "Socket[IPChange] Attempting open at 0");
    At(1000);
    EXPECT_FALSE(monitor.IsRetryReady(30));
    At(14999);
    EXPECT_FALSE(monitor.IsRetryReady(30));
    At(15000);
    EXPECT_TRUE(monitor.IsRetryReady(30));
    At(45000);
    EXPECT_EQ(monitor.OnOpenAttempt(), "Socket[IPChange] Attempting open at 45");
    monitor.Reset();
    EXPECT_TRUE(monitor.IsRetryReady(30));
}

TEST_P(SocketMonitorTest, ThirtySecondsBetweenAttemptsAfterFiveMinutes)
{
    SocketMonitor monitor("HttpH");
    uint32_t t = 0;
    monitor.OnOpenAttempt();
    while (t < 360000) {
        t += 1000;
        At(t);
        if (monitor.IsRetryReady(30)) {
            monitor.OnOpenAttempt();
        }
    }
    // The gate now waits 30 s after each attempt.
    const uint32_t last = t;
    for (; t < last + 120000; t += 1000) {
        At(t);
        if (monitor.IsRetryReady(30)) {
            break;
        }
    }
    At(t);
    monitor.OnOpenAttempt();
    At(t + 29000);
    EXPECT_FALSE(monitor.IsRetryReady(30));
    At(t + 30000);
    EXPECT_TRUE(monitor.IsRetryReady(30));
    EXPECT_TRUE(monitor.SeriesLongerThan(300));
}

TEST_P(SocketMonitorTest, InactivityCountsFromAttemptThenFromActivity)
{
    SocketMonitor monitor("HttpH");
    monitor.OnOpenAttempt();
    At(59000);
    EXPECT_TRUE(monitor.IsActive(60));
    At(60000);
    EXPECT_FALSE(monitor.IsActive(60));

    monitor.OnOpenAttempt();
    At(60000 + 50000);
    monitor.NoteActivity();
    At(60000 + 109999);
    EXPECT_TRUE(monitor.IsActive(60));
    At(60000 + 110000);
    EXPECT_FALSE(monitor.IsActive(60));
    EXPECT_TRUE(monitor.OpenLongerThan(110));
    EXPECT_FALSE(monitor.OpenLongerThan(111));
}

TEST_P(SocketMonitorTest, CloseEndsSeriesOnlyWhenDataMoved)
{
    SocketMonitor monitor("HttpH");
    monitor.OnOpenAttempt();
    monitor.OnClose();
    At(1000);
    EXPECT_FALSE(monitor.IsRetryReady(30));
    monitor.NoteActivity();
    monitor.OnClose();
    EXPECT_TRUE(monitor.IsRetryReady(30));
    EXPECT_FALSE(monitor.SeriesLongerThan(0));
}

// Bases near the top of the 32-bit clock make every rule cross the wrap.
INSTANTIATE_TEST_SUITE_P(ClockBases, SocketMonitorTest,
                         ::testing::Values(1000u, 0xFFFFFFFFu - 20000u, 0xFFFFFFFFu - 200000u));

}  // namespace
