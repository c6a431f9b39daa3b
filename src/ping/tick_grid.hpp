#pragma once

#include <chrono>
#include <cstdint>

namespace telvanor::ping {

// The instants a host's loop ticks at: a fixed grid of whole periods from its first echo.
using tick_clock = std::chrono::steady_clock;

// Saturates instead of overflowing: an interval of centuries simply never ticks again.
tick_clock::duration period_of(std::uint64_t interval_ms);

// One period after `due`, or the end of time.
tick_clock::time_point next_due(tick_clock::time_point due, tick_clock::duration period);

// When the loop wakes for a tick due at `due`: at the first multiple of the clock's 4 ms (or of
// the period, if that is shorter, so that no two ticks of a host share a wake-up) not before
// it. Hosts started together fall due microseconds apart, and a wake-up for each one costs the
// pinging thread more CPU per echo than one for all the ticks of a grain (bench/RESULTS.md). A
// tick goes out less than the grain after it is due, and the grid it is due on does not move.
tick_clock::time_point wake_for(tick_clock::time_point due, tick_clock::duration period);

} // namespace telvanor::ping
