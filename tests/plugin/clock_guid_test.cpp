#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "plugin/clock.h"
#include "plugin/guid.h"
#include "plugin/host_messages.h"
#include "support/log_recorder.h"

namespace {

uint32_t g_now = 0;
uint32_t FakeNow()
{
    return g_now;
}

class FakeClock : public ::testing::Test {
protected:
    void SetUp() override { SetTickSource(&FakeNow); }
    void TearDown() override { SetTickSource(nullptr); }
};

TEST_F(FakeClock, TimeoutElapsedIsWrapSafe)
{
    struct Case {
        uint32_t start, now, timeout;
        bool elapsed;
    } cases[] = {
        {0xffffffffu - 255, 16, 272, true},   // 256 ms before the wrap, 16 after it
        {0xffffffffu - 255, 16, 273, false},
        {1000, 11000, 10000, true},           // exactly the timeout
        {1000, 10999, 10000, false},
        {5, 5, 0, true},
        {0xfffffff0u, 0xfffffff0u + 20000u, 20000, true},
    };
    for (const auto& c : cases) {
        g_now = c.now;
        EXPECT_EQ(TimeoutElapsed(c.start, c.timeout), c.elapsed)
            << c.start << " " << c.now << " " << c.timeout;
    }
}

TEST(Clock, TicksFromTimespecWrapsAt32Bits)
{
    struct Case {
        time_t seconds;
        long nanoseconds;
        uint32_t ticks;
    } cases[] = {
        {0, 0, 0},
        {0, 999999999, 999},  // part of a millisecond is dropped, never rounded up
        {1, 0, 1000},
        {1000000, 1, 1000000000u},
        {2147483, 647999999, 2147483647u},
        {2147483, 648000000, 2147483648u},  // past the signed 32-bit range
        {4294967, 295000000, 4294967295u},  // the last tick before the wrap
        {4294967, 296000000, 0},
        {4294967, 999999999, 703},
        {4294968, 0, 704},
        {8589934, 592000000, 0},  // the second wrap
        {2147483647, 999999999, 4294967295u},  // the largest 32-bit time_t
    };
    for (const auto& c : cases) {
        timespec reading{};
        reading.tv_sec = c.seconds;
        reading.tv_nsec = c.nanoseconds;
        EXPECT_EQ(TicksFromTimespec(reading), c.ticks) << c.seconds << "." << c.nanoseconds;
    }
}

TEST(Clock, MonotonicTicksAdvance)
{
    SetTickSource(nullptr);
    constexpr uint32_t kSleepMs = 20;
    const uint32_t before = GetTickCount();
    timespec pause{0, kSleepMs * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    const uint32_t after = GetTickCount();
    // Moved by at least the sleep: a source that stands still, or counts in a coarser unit,
    // falls short.
    EXPECT_GE(static_cast<uint32_t>(after - before), kSleepMs);
    EXPECT_LT(static_cast<uint32_t>(after - before), 60000u);
}

TEST(Guid, TextOfKnownBytesAndBufferSizes)
{
    GUID guid;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    std::memcpy(&guid, bytes, 16);
    char small[36];
    std::memset(small, '#', sizeof small);
    EXPECT_FALSE(GuidToString(guid, small, sizeof small));
    EXPECT_EQ(small[0], '#');
    char text[37];
    ASSERT_TRUE(GuidToString(guid, text, sizeof text));
    EXPECT_STREQ(text, "03020100-0504-0706-0809-0a0b0c0d0e0f");
}

TEST(Guid, RandomGuidsDiffer)
{
    GUID a, b;
    ASSERT_EQ(CoCreateGuid(&a), 0);
    ASSERT_EQ(CoCreateGuid(&b), 0);
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

bool NoKernelRandom(void*, std::size_t)
{
    return false;
}

TEST(Guid, FailureIsLoggedAndReportedNeverFatal)
{
    struct Case {
        const char* device;
        const char* expected;
    } cases[] = {
        {"/nonexistent/urandom", "CoCreateGuid(): open: /nonexistent/urandom: "},
        {"/dev/null", "CoCreateGuid(): read: /dev/null: EOF, got 0 of 16 bytes requested"},
    };
    qtest::LogRecorder log;
    SetRandomSource(&NoKernelRandom);
    for (const auto& c : cases) {
        log.Clear();
        SetRandomDevice(c.device);
        GUID guid;
        EXPECT_NE(CoCreateGuid(&guid), 0);
        const std::vector<qtest::LogEntry> lines = log.Entries();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LogFailure);
        EXPECT_EQ(lines[0].text.rfind(c.expected, 0), 0u) << lines[0].text;
    }
    // Without getrandom() the device still serves.
    SetRandomDevice(nullptr);
    GUID guid;
    EXPECT_EQ(CoCreateGuid(&guid), 0);
    SetRandomSource(nullptr);
}

}  // namespace
