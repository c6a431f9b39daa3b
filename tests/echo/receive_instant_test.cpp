#include "echo/receive_instant.hpp"

#include <gtest/gtest.h>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;

// What a read at `read` took in: a stamp `age` before it (after it, if negative), or none.
receipt stamped_at_age(const clock_pair& read, std::optional<std::chrono::nanoseconds> age) {
    receipt taken{read};
    if (age)
        taken.stamped =
            read.realtime - std::chrono::duration_cast<std::chrono::system_clock::duration>(*age);
    return taken;
}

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
    for (const auto& row : cases)
        EXPECT_EQ(receive_instant(stamped_at_age(read, row.stamp_age), start) - start,
                  row.expected_round_trip)
            << row.name;
}

// The request's write began at `start` and the reply arrived 20 ms later; the stamp was read 5 ms
// after the write, with the real-time clock then ten years past the epoch. Stamps are given by
// their age at that read.
TEST(TransmitInstant, AStampCountsOnlyWhereItCanBeTheRequestsDeparture) {
    const auto start = std::chrono::steady_clock::time_point(1000s);
    const auto received = start + 20ms;
    const clock_pair read{start + 5ms, std::chrono::system_clock::time_point(87600h)};
    struct {
        const char* name;
        std::optional<std::chrono::nanoseconds> stamp_age;
        std::chrono::nanoseconds expected_after_start;
    } cases[] = {
        {"stamped 4 us after the write began", 5ms - 4us, 4us},
        {"stamped as the write began", 5ms, 0ms},
        {"stamped as it was read", 0ms, 5ms},
        {"no stamp: the reading before the write", std::nullopt, 0ms},
        {"stamped 3 us before the write began (the pair's imprecision)", 5ms + 3us, 0ms},
        {"stamped 1 ms before the write began (the clock went forward)", 6ms, 0ms},
        {"stamped after the read (the clock went back)", -1us, 0ms},
        {"stamped long before the epoch", 87601h, 0ms},
    };
    for (const auto& row : cases)
        EXPECT_EQ(transmit_instant(stamped_at_age(read, row.stamp_age), start, received) - start,
                  row.expected_after_start)
            << row.name;
}

// A stamp after the reply's arrival is no departure of that request: the clock went back
// between the two reads.
TEST(TransmitInstant, AStampAfterTheReplysArrivalIsNotTaken) {
    const auto start = std::chrono::steady_clock::time_point(1000s);
    const clock_pair read{start + 30ms, std::chrono::system_clock::time_point(87600h)};
    receipt sent{read, read.realtime - std::chrono::milliseconds(5)};
    EXPECT_EQ(transmit_instant(sent, start, start + 20ms), start);
    EXPECT_EQ(transmit_instant(sent, start, start + 25ms), start + 25ms);
}

// The reply arrived at `received` after the start; the write took `span`. Only a stamp can tell
// the whole millisecond when the span reaches over a millisecond's end.
TEST(TransmitInstant, OnlyASpanAcrossAWholeMillisecondNeedsTheStamp) {
    const auto start = std::chrono::steady_clock::time_point(1000s);
    struct {
        const char* name;
        std::chrono::nanoseconds received;
        std::chrono::nanoseconds span;
        bool needed;
    } cases[] = {
        {"20.1 ms, a 10 us write", 20100us, 10us, false},
        {"20.995 ms, a 10 us write", 20995us, 10us, false},
        {"21.005 ms, a 10 us write", 21005us, 10us, true},
        {"21.010 ms, a 10 us write", 21010us, 10us, false},
        {"exactly 21 ms, a 10 us write", 21ms, 10us, true},
        {"loopback: the reply in before the write returned", 30us, 50us, false},
        {"just under a ms, the reply in before the write returned", 999us, 1001us, false},
        {"1.0005 ms, the reply in before the write returned", 1000500ns, 2ms, true},
        {"a write that took 2 ms", 20500us, 2ms, true},
    };
    for (const auto& row : cases)
        EXPECT_EQ(needs_transmit_stamp(start, start + row.span, start + row.received, 1ms),
                  row.needed)
            << row.name;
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
