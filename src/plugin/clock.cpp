#include "plugin/clock.h"

#include <atomic>

namespace {

uint32_t MonotonicTicks()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return TicksFromTimespec(ts);
}

std::atomic<TickSource> g_tickSource{&MonotonicTicks};

}  // namespace

uint32_t TicksFromTimespec(const timespec& reading)
{
    // In 64 bits: a 32-bit time_t times 1000 overflows after 24.8 days, and only the sum may
    // wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(reading.tv_sec) * 1000u +
                                 static_cast<uint64_t>(reading.tv_nsec) / 1000000u);
}

uint32_t GetTickCount()
{
    return g_tickSource.load()();
}

bool TimeoutElapsed(uint32_t start, uint32_t timeout)
{
    return static_cast<uint32_t>(GetTickCount() - start) >= timeout;
}

void SetTickSource(TickSource source)
{
    g_tickSource.store(source != nullptr ? source : &MonotonicTicks);
}
