#include "ping/tick_grid.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <ostream>

namespace telvanor::ping {
namespace {

using namespace std::chrono_literals;
using time_point = tick_clock::time_point;

// A multiple of the wake-up grain, as a running system's clock reads it.
const time_point whole_ms{std::chrono::duration_cast<tick_clock::duration>(86'400'000ms)};
constexpr time_point end_of_time = time_point::max();

struct wake_case {
    time_point due;
    tick_clock::duration period;
    time_point wake;
};

void PrintTo(const wake_case& c, std::ostream* out) {
    *out << "due at " << c.due.time_since_epoch().count() << " ns every " << c.period.count()
         << " ns";
}

class TickWake : public testing::TestWithParam<wake_case> {};

TEST_P(TickWake, WakesOnTheGrainNeverBeforeTheTickNorAPeriodAfter) {
    const auto& c = GetParam();
    EXPECT_EQ(wake_for(c.due, c.period), c.wake);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, TickWake,
    testing::Values(wake_case{whole_ms, 1s, whole_ms},
                    wake_case{whole_ms + 1ns, 1s, whole_ms + 4ms},
                    wake_case{whole_ms + 4ms - 1ns, 1s, whole_ms + 4ms},
                    wake_case{whole_ms + 4ms, 1s, whole_ms + 4ms},
                    wake_case{whole_ms + 4ms + 1ns, 1s, whole_ms + 8ms},
                    // A period shorter than the grain is the grain: each tick its own wake-up.
                    wake_case{whole_ms + 1ns, 2ms, whole_ms + 2ms},
                    wake_case{whole_ms + 2ms + 1ns, 2ms, whole_ms + 4ms},
                    wake_case{whole_ms + 1ns, 1ms, whole_ms + 1ms},
                    wake_case{whole_ms + 1ns, 0ms, whole_ms + 1ns},
                    // No grain is left before the end of time: no rounding past it.
                    wake_case{end_of_time - 1ns, 1s, end_of_time - 1ns},
                    wake_case{end_of_time, 1s, end_of_time}));

TEST(TickGrid, PeriodsAndDueTimesSaturateInsteadOfOverflowing) {
    EXPECT_EQ(period_of(250), 250ms);
    EXPECT_EQ(period_of(std::numeric_limits<std::uint64_t>::max()), tick_clock::duration::max());
    EXPECT_EQ(next_due(whole_ms, 250ms), whole_ms + 250ms);
    EXPECT_EQ(next_due(whole_ms, tick_clock::duration::max()), end_of_time);
    EXPECT_EQ(next_due(end_of_time - 1ms, 1ms), end_of_time);
    EXPECT_EQ(next_due(end_of_time - 1ms, 2ms), end_of_time);
}

} // namespace
} // namespace telvanor::ping
