#include "plugin/clock.h"

#include <atomic>
#include <ctime>

namespace {

uint32_t MonotonicTicks()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

std::atomic<TickSource> g_tickSource{&MonotonicTicks};

}  // namespace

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
