/*
 * Turns an interval into a period, steps due instants by it and rounds each up to a shared
 * wake-up, saturating where a sum would overflow.
 */
#include "ping/tick_grid.hpp"

#include <algorithm>

namespace telvanor::ping {

namespace {

constexpr tick_clock::duration wake_grain = std::chrono::milliseconds(4);

} // namespace

tick_clock::duration period_of(std::uint64_t interval_ms) {
    constexpr auto max_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(tick_clock::duration::max()).count());
    // Checked before the conversion below, whose scaling to clock ticks could overflow.
    if (interval_ms >= max_ms)
        return tick_clock::duration::max();
    return std::chrono::milliseconds(static_cast<std::int64_t>(interval_ms));
}

tick_clock::time_point next_due(tick_clock::time_point due, tick_clock::duration period) {
    return tick_clock::time_point::max() - due < period ? tick_clock::time_point::max()
                                                        : due + period;
}

tick_clock::time_point wake_for(tick_clock::time_point due, tick_clock::duration period) {
    const tick_clock::duration grain = std::min(wake_grain, period);
    // A zero period would make the remainder below divide by zero.
    if (grain <= tick_clock::duration::zero() || tick_clock::time_point::max() - due < grain)
        return due;
    // With a 10 ms period, a tick due at 9 ms has 1 ms over and wakes at 12 ms; one due at 8 ms
    // stays.
    const auto into = due.time_since_epoch() % grain;
    return into <= tick_clock::duration::zero() ? due : due + (grain - into);
}

} // namespace telvanor::ping
