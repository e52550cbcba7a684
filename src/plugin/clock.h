// The one time base of every timer: unsigned 32-bit milliseconds of the monotonic clock.
#pragma once

#include <cstdint>
#include <ctime>

// Milliseconds of CLOCK_MONOTONIC, truncated to 32 bits; wraps after about 49.7 days.
uint32_t GetTickCount();

// A reading of the monotonic clock as ticks: whole milliseconds modulo 2^32.
uint32_t TicksFromTimespec(const timespec& reading);

// Wrap-safe: true when (now - start) modulo 2^32 is at least timeout.
bool TimeoutElapsed(uint32_t start, uint32_t timeout);

// Tests replace the clock with their own; null restores the monotonic clock.
using TickSource = uint32_t (*)();
void SetTickSource(TickSource source);
