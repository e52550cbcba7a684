#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "plugin/clock.h"
#include "util/loop_waiter.h"

namespace {

uint32_t g_now = 0;

uint32_t FakeNow()
{
    return g_now;
}

// The system's select() and sleep as a script: each wait with a timeout takes the next
// arrival, a reply on descriptor 3 that comes after some milliseconds; replies already due
// are ready to a select() without a wait. Every call is written down.
class ScriptedSystem : public quillon::LoopWaiter {
public:
    explicit ScriptedSystem(std::vector<uint32_t> gaps)
    {
        uint32_t at = 0;
        for (uint32_t gap : gaps) {
            at += gap;
            arrivals.push_back(at);
        }
    }

    int Select(int, fd_set* read, fd_set*, fd_set*, timeval* timeout) override
    {
        const long long waitMs = timeout->tv_sec * 1000LL + timeout->tv_usec / 1000;
        if (waitMs == 0) {
            calls.push_back("poll");
        } else {
            calls.push_back("wait " + std::to_string(waitMs));
            if (!arrivals.empty() && arrivals.front() > g_now) {
                g_now = std::min<long long>(arrivals.front(), g_now + waitMs);
            } else if (arrivals.empty()) {
                g_now += static_cast<uint32_t>(waitMs);
            }
        }
        FD_ZERO(read);
        if (failing) {
            return -1;
        }
        if (!arrivals.empty() && arrivals.front() <= g_now) {
            arrivals.pop_front();
            FD_SET(3, read);
            return 1;
        }
        return 0;
    }

    void Sleep(unsigned milliseconds) override
    {
        calls.push_back("sleep " + std::to_string(milliseconds));
        g_now += milliseconds;
    }

    std::deque<uint32_t> arrivals;
    std::vector<std::string> calls;
    bool failing = false;
};

class GatheringLoopWaiterTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_now = 0;
        SetTickSource(&FakeNow);
    }
    void TearDown() override { SetTickSource(nullptr); }

    // One wait of the manager: descriptor 3 in the read set, a timeout of one second.
    static int Wait(quillon::LoopWaiter& waiter)
    {
        fd_set read;
        fd_set write;
        fd_set except;
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        FD_SET(3, &read);
        timeval timeout{1, 0};
        const int count = waiter.Select(4, &read, &write, &except, &timeout);
        return count > 0 && FD_ISSET(3, &read) ? count : count > 0 ? -2 : count;
    }
};

TEST_F(GatheringLoopWaiterTest, RepliesFarApartAreEachWaitedForAsBefore)
{
    ScriptedSystem system({100, 40, 6, 300});
    quillon::GatheringLoopWaiter waiter(system);
    for (int reply = 0; reply < 4; ++reply) {
        EXPECT_EQ(Wait(waiter), 1) << reply;
    }
    EXPECT_EQ(Wait(waiter), 0);
    EXPECT_EQ(system.calls, (std::vector<std::string>{"poll", "wait 1000", "poll", "wait 1000",
                                                      "poll", "wait 1000", "poll", "wait 1000",
                                                      "poll", "wait 1000"}));
    EXPECT_EQ(g_now, 1446u);
}

// Replies two milliseconds apart: after the first close pair, each wait that finds nothing
// lets them gather for 5 ms, and the wait after the last one still ends a second after it
// began.
TEST_F(GatheringLoopWaiterTest, RepliesCloseTogetherGatherBeforeAWait)
{
    ScriptedSystem system({10, 2, 2, 2, 2, 2});
    quillon::GatheringLoopWaiter waiter(system);
    EXPECT_EQ(Wait(waiter), 1);  // at 10, after a long wait
    EXPECT_EQ(Wait(waiter), 1);  // at 12: 2 ms of waiting, so from now on replies gather
    EXPECT_EQ(Wait(waiter), 1);  // slept to 17: 14 and 16 have come
    EXPECT_EQ(Wait(waiter), 1);  // the second of them, ready at once
    EXPECT_EQ(Wait(waiter), 1);  // slept to 22: 18 and 20 have come
    EXPECT_EQ(Wait(waiter), 1);
    EXPECT_EQ(Wait(waiter), 0);  // slept to 27, nothing since: waits out the second
    EXPECT_EQ(system.calls,
              (std::vector<std::string>{"poll", "wait 1000", "poll", "wait 1000",
                                        "poll", "sleep 5", "poll", "poll",
                                        "poll", "sleep 5", "poll", "poll",
                                        "poll", "sleep 5", "poll", "wait 995"}));
    EXPECT_EQ(g_now, 1022u);
    // The wait that nothing ended leaves the gathering: the next reply is waited for.
    system.arrivals.push_back(g_now + 3);
    EXPECT_EQ(Wait(waiter), 1);
    EXPECT_EQ(system.calls.back(), "wait 1000");
}

TEST_F(GatheringLoopWaiterTest, AFailedSelectIsPassedOnWithoutAWait)
{
    ScriptedSystem system({});
    system.failing = true;
    quillon::GatheringLoopWaiter waiter(system);
    EXPECT_EQ(Wait(waiter), -1);
    EXPECT_EQ(system.calls, std::vector<std::string>{"poll"});
}

}  // namespace
