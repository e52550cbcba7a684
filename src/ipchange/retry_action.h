// Retry timers: asked with Check whether the next attempt may be made now, not yet, or whether
// the time for attempts has run out. They have no thread or callback; the owner asks and
// records attempts.
#pragma once

#include <cstdint>

namespace ktServerShared {

enum RetryResult : int {
    RetryWithinLimit = 0,
    RetryReady = 1,
    RetryNotYet = 2,
    RetryExpired = 3,
};

// Every member is a tick of GetTickCount; 0 means not set and counts as a time long past.
class RetryAction {
public:
    RetryAction(uint32_t period, uint32_t limit);
    virtual int Check();
    virtual ~RetryAction() = default;

    void MarkAttempt();
    void Start();
    void Clear();
    void SetPeriod(uint32_t value) { period = value; }
    void GetTimes(uint32_t& outStart, uint32_t& outLastAttempt, uint32_t& outCurrentInterval) const;

protected:
    uint32_t start;
    uint32_t lastAttempt;
    uint32_t period;
    uint32_t limit;
    uint32_t currentInterval;
};

// A fixed period between attempts inside a window of limit milliseconds.
class PeriodicRetry : public RetryAction {
public:
    static PeriodicRetry* Create(uint32_t period, uint32_t limit);
    int Check() override;

private:
    PeriodicRetry(uint32_t period, uint32_t limit) : RetryAction(period, limit) {}
};

// An interval that starts short and grows with the time since the first attempt; it never
// expires.
class BackOffRetry : public RetryAction {
public:
    static BackOffRetry* Create();
    int Check() override;

private:
    BackOffRetry() : RetryAction(0, 0) {}
};

}  // namespace ktServerShared
