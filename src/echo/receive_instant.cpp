#include "echo/receive_instant.hpp"

#include <time.h>

namespace telvanor::echo {

namespace {

std::chrono::nanoseconds since_epoch(const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace

// Straight from the system calls: the two readings are then some tens of nanoseconds apart.
clock_pair read_clocks() noexcept {
    timespec monotonic{}, realtime{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    ::clock_gettime(CLOCK_REALTIME, &realtime);
    return {std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    since_epoch(monotonic))),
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

} // namespace telvanor::echo
