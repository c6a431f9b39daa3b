#include "echo/receive_instant.hpp"

#include <gtest/gtest.h>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;

// The request was written at `start`; the reply was read 30 ms later, and the real-time clock
// read then is ten years past the epoch. Stamps are given by their age at the read: positive
// ages are before the read, negative ones after it.
TEST(ReceiveInstant, AStampCountsOnlyWhereItCanBeTheReplysArrival) {
    const auto start = std::chrono::steady_clock::time_point(1000s);
    const clock_pair read{start + 30ms, std::chrono::system_clock::time_point(87600h)};
    struct {
        const char* name;
        std::optional<std::chrono::nanoseconds> stamp_age;
        std::chrono::nanoseconds expected_round_trip;
    } cases[] = {
        {"stamped 10 ms before the read", 10ms, 20ms},
        {"stamped as it was read", 0ms, 30ms},
        {"stamped right after the write", 30ms, 0ms},
        {"no stamp: the read's reading", std::nullopt, 30ms},
        {"stamped after the read (the clock went back)", -2s, 30ms},
        {"stamped a microsecond after the read", -1us, 30ms},
        {"stamped before the write (the clock went forward)", 31ms, 30ms},
        {"stamped longer ago than any deadline", 10s, 30ms},
        {"stamped long before the epoch", 87601h, 30ms},
    };
    for (const auto& row : cases) {
        receipt taken{read};
        if (row.stamp_age)
            taken.stamped =
                read.realtime -
                std::chrono::duration_cast<std::chrono::system_clock::duration>(*row.stamp_age);
        EXPECT_EQ(receive_instant(taken, start) - start, row.expected_round_trip) << row.name;
    }
}

// The pair is what carries a stamp over: were its monotonic reading from another clock (one
// that stops in suspend, or is not slewed), every carried stamp would be off by their drift.
TEST(ReceiveInstant, TheClockPairIsReadTogether) {
    auto before_steady = std::chrono::steady_clock::now();
    auto before_real = std::chrono::system_clock::now();
    auto pair = read_clocks();
    auto after_steady = std::chrono::steady_clock::now();
    auto after_real = std::chrono::system_clock::now();
    EXPECT_LE(before_steady, pair.steady);
    EXPECT_LE(pair.steady, after_steady);
    // The real-time clock may be stepped at any time; within one test it is not, as a rule.
    EXPECT_LE(before_real, pair.realtime);
    EXPECT_LE(pair.realtime, after_real);
}

} // namespace
} // namespace telvanor::echo
