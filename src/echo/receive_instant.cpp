#include "echo/receive_instant.hpp"

#include <algorithm>
#include <time.h>

namespace telvanor::echo {

namespace {

std::chrono::nanoseconds since_epoch(const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace

// Straight from the system calls, the two readings are some tens of nanoseconds apart, unless
// the thread loses the processor between them: a stamp would then be carried over early by as
// long as it was away, and a round trip come out short, even below the network's. So the real-
// time reading is bracketed by two monotonic ones and taken again until they are close; their
// middle is then within a few microseconds of it.
clock_pair read_clocks() noexcept {
    constexpr auto close_enough = std::chrono::microseconds(20);
    timespec before{}, realtime{}, after{};
    for (int attempt = 0; attempt < 4; ++attempt) {
        ::clock_gettime(CLOCK_MONOTONIC, &before);
        ::clock_gettime(CLOCK_REALTIME, &realtime);
        ::clock_gettime(CLOCK_MONOTONIC, &after);
        if (since_epoch(after) - since_epoch(before) <= close_enough)
            break;
    }
    auto middle = since_epoch(before) + (since_epoch(after) - since_epoch(before)) / 2;
    return {std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(middle)),
            std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    since_epoch(realtime)))};
}

std::chrono::steady_clock::time_point receive_instant(const receipt& taken,
                                                      std::chrono::steady_clock::time_point start) {
    if (!taken.stamped || *taken.stamped > taken.read.realtime)
        return taken.read.steady;
    auto age = taken.read.realtime - *taken.stamped;
    if (age > taken.read.steady - start)
        return taken.read.steady;
    return taken.read.steady - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
}

namespace {

// How far before `start` a carried stamp may come out and still be the request's: the two
// pairs that carry the stamps are each within a few microseconds of the truth.
constexpr std::chrono::microseconds pair_imprecision{20};

} // namespace

std::chrono::steady_clock::time_point
transmit_instant(const receipt& sent, std::chrono::steady_clock::time_point start,
                 std::chrono::steady_clock::time_point received) {
    if (!sent.stamped || *sent.stamped > sent.read.realtime)
        return start;
    auto age = std::chrono::duration_cast<std::chrono::steady_clock::duration>(sent.read.realtime -
                                                                               *sent.stamped);
    if (age > sent.read.steady - start + pair_imprecision)
        return start;
    auto instant = sent.read.steady - age;
    if (instant > received)
        return start;
    return std::max(instant, start);
}

bool needs_transmit_stamp(std::chrono::steady_clock::time_point start,
                          std::chrono::steady_clock::time_point written,
                          std::chrono::steady_clock::time_point received,
                          std::chrono::nanoseconds resolution) {
    auto longest = std::max(received - start, std::chrono::steady_clock::duration::zero());
    auto shortest = std::max(received - written, std::chrono::steady_clock::duration::zero());
    return shortest / resolution != longest / resolution;
}

} // namespace telvanor::echo
