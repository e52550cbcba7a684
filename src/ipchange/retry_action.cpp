#include "ipchange/retry_action.h"

#include "plugin/clock.h"

namespace ktServerShared {

namespace {

// A camera that has not answered within the first minutes is asked every 15 s; one that stays
// silent for longer is asked less often, so a dead camera does not keep a socket busy.
constexpr uint32_t kShortInterval = 15000;
constexpr uint32_t kMediumInterval = 60000;
constexpr uint32_t kShortPhase = 300000;
constexpr uint32_t kMediumPhase = 3600000;

}  // namespace

RetryAction::RetryAction(uint32_t periodValue, uint32_t limitValue)
    : start(0), lastAttempt(0), period(periodValue), limit(limitValue), currentInterval(0)
{
}

int RetryAction::Check()
{
    return TimeoutElapsed(start, limit) ? RetryExpired : RetryWithinLimit;
}

void RetryAction::MarkAttempt()
{
    const uint32_t now = GetTickCount();
    if (start == 0) {
        start = now;
    }
    lastAttempt = now;
}

void RetryAction::Start()
{
    start = GetTickCount();
    lastAttempt = 0;
}

void RetryAction::Clear()
{
    start = 0;
    lastAttempt = 0;
}

void RetryAction::GetTimes(uint32_t& outStart, uint32_t& outLastAttempt,
                           uint32_t& outCurrentInterval) const
{
    outStart = start;
    outLastAttempt = lastAttempt;
    outCurrentInterval = currentInterval;
}

PeriodicRetry* PeriodicRetry::Create(uint32_t period, uint32_t limit)
{
    return new PeriodicRetry(period, limit);
}

int PeriodicRetry::Check()
{
    if (RetryAction::Check() == RetryExpired) {
        return RetryExpired;
    }
    return TimeoutElapsed(lastAttempt, period) ? RetryReady : RetryNotYet;
}

BackOffRetry* BackOffRetry::Create()
{
    return new BackOffRetry();
}

int BackOffRetry::Check()
{
    if (lastAttempt == 0) {
        return RetryReady;
    }
    uint32_t interval = period;
    if (period > kShortInterval) {
        if (!TimeoutElapsed(start, kShortPhase)) {
            interval = kShortInterval;
        } else if (period > kMediumInterval && !TimeoutElapsed(start, kMediumPhase)) {
            interval = kMediumInterval;
        }
    }
    currentInterval = interval;
    return TimeoutElapsed(lastAttempt, interval) ? RetryReady : RetryNotYet;
}

}  // namespace ktServerShared
