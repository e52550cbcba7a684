#include "ipchange/retry_action.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/clock.h"

namespace {

using ktServerShared::BackOffRetry;
using ktServerShared::PeriodicRetry;
using ktServerShared::RetryAction;

uint32_t g_now = 0;
uint32_t FakeNow()
{
    return g_now;
}

enum class Op { Check, Start, Mark, Clear };

constexpr uint32_t kAnyInterval = 0xFFFFFFFFu;

struct Step {
    uint32_t at;  // milliseconds after the case's base time
    Op op;
    int expect = -1;  // for Check
    uint32_t interval = kAnyInterval;  // currentInterval after the Check
};

struct Case {
    std::string name;
    bool backOff;
    uint32_t period;
    uint32_t limit;
    uint32_t base;
    std::vector<Step> steps;
};

constexpr uint32_t kNearWrap = 0xFFFFFFFFu - 100000u;

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"PeriodicNeverStartedExpiresOnceClockPassesLimit", false, 10000, 300000, 0,
         {{0, Op::Check, 2}, {299999, Op::Check, 1}, {300000, Op::Check, 3}}},
        {"PeriodicReadyRightAfterStartUntilWindowEnds", false, 10000, 300000, 5000000,
         {{0, Op::Start}, {0, Op::Check, 1}, {299999, Op::Check, 1}, {300000, Op::Check, 3}}},
        {"PeriodicWaitsOnePeriodAfterAttempt", false, 10000, 300000, 5000000,
         {{0, Op::Start},
          {1000, Op::Mark},
          {1000, Op::Check, 2},
          {10999, Op::Check, 2},
          {11000, Op::Check, 1}}},
        {"PeriodicFirstAttemptStartsWindow", false, 10000, 300000, 5000000,
         {{0, Op::Mark}, {5000, Op::Check, 2}, {299999, Op::Check, 1}, {300000, Op::Check, 3}}},
        {"PeriodicWindowSurvivesClockWrap", false, 10000, 300000, kNearWrap,
         {{0, Op::Start},
          {99990, Op::Mark},
          {105000, Op::Check, 2},  // the clock has wrapped since the attempt
          {109990, Op::Check, 1},
          {299999, Op::Check, 1},
          {300000, Op::Check, 3}}},
        {"PeriodicClearedIsExpiredAgainstZero", false, 10000, 300000, 5000000,
         {{0, Op::Start}, {1000, Op::Clear}, {1000, Op::Check, 3}}},
        {"BackOffReadyBeforeFirstAttempt", true, 30000, 0, 5000000, {{0, Op::Check, 1}}},
        {"BackOffShortIntervalForFirstFiveMinutesThenPeriod", true, 30000, 0, 5000000,
         {{0, Op::Mark},
          {14999, Op::Check, 2, 15000},
          {15000, Op::Check, 1, 15000},
          {360000, Op::Mark},  // six minutes after the first attempt
          {375000, Op::Check, 2, 30000},
          {389999, Op::Check, 2, 30000},
          {390000, Op::Check, 1, 30000}}},
        {"BackOffLongPeriodGrowsInThreeSteps", true, 120000, 0, 5000000,
         {{0, Op::Mark},
          {15000, Op::Check, 1, 15000},
          {400000, Op::Mark},
          {415000, Op::Check, 2, 60000},
          {460000, Op::Check, 1, 60000},
          {3700000, Op::Mark},
          {3760000, Op::Check, 2, 120000},
          {3820000, Op::Check, 1, 120000}}},
        {"BackOffShortPeriodUsedUnchanged", true, 10000, 0, 5000000,
         {{0, Op::Mark}, {9999, Op::Check, 2, 10000}, {10000, Op::Check, 1, 10000}}},
        {"BackOffClearMakesReadyAtOnce", true, 30000, 0, 5000000,
         {{0, Op::Mark}, {1, Op::Check, 2}, {1, Op::Clear}, {1, Op::Check, 1}}},
        {"BackOffNeverExpires", true, 30000, 0, 5000000,
         {{0, Op::Mark}, {36000000, Op::Check, 1, 30000}}},
        {"BackOffPhaseSurvivesClockWrap", true, 30000, 0, kNearWrap,
         {{0, Op::Mark},
          {200000, Op::Mark},  // after the wrap, still inside the first five minutes
          {214999, Op::Check, 2, 15000},
          {215000, Op::Check, 1, 15000}}},
    };
    return cases;
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class RetryTimers : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { SetTickSource(&FakeNow); }
    void TearDown() override { SetTickSource(nullptr); }
};

TEST_P(RetryTimers, AnswerAsTheClockAdvances)
{
    const Case& c = GetParam();
    std::unique_ptr<RetryAction> timer;
    if (c.backOff) {
        timer.reset(BackOffRetry::Create());
        timer->SetPeriod(c.period);
    } else {
        timer.reset(PeriodicRetry::Create(c.period, c.limit));
    }
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        g_now = c.base + step.at;
        switch (step.op) {
        case Op::Start:
            timer->Start();
            break;
        case Op::Mark:
            timer->MarkAttempt();
            break;
        case Op::Clear:
            timer->Clear();
            break;
        case Op::Check: {
            EXPECT_EQ(timer->Check(), step.expect) << "step " << i << " at +" << step.at;
            if (step.interval != kAnyInterval) {
                uint32_t start = 0;
                uint32_t last = 0;
                uint32_t interval = 0;
                timer->GetTimes(start, last, interval);
                EXPECT_EQ(interval, step.interval) << "step " << i;
            }
            break;
        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RetryTimers, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(RetryTimes, StartAndAttemptAreReported)
{
    SetTickSource(&FakeNow);
    g_now = 7000;
    std::unique_ptr<RetryAction> timer(PeriodicRetry::Create(10000, 300000));
    timer->Start();
    g_now = 9000;
    timer->MarkAttempt();
    uint32_t start = 0;
    uint32_t last = 0;
    uint32_t interval = 1;
    timer->GetTimes(start, last, interval);
    EXPECT_EQ(start, 7000u);
    EXPECT_EQ(last, 9000u);
    EXPECT_EQ(interval, 0u);
    SetTickSource(nullptr);
}

}  // namespace
