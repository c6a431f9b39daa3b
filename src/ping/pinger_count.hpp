#pragma once

#include "config/config.hpp"

#include <cstddef>
#include <cstdint>

namespace telvanor::ping {

// The echoes a second that one pinging worker is given at most, where there are workers to
// spare: a worker pings 65,536 hosts a second at about one processor, and then its own
// scheduling delays the packets it sends and the replies it takes in (bench/RESULTS.md).
inline constexpr double echoes_per_pinger = 16384;

// The echoes a second that the hosts ask for. A host whose interval does not parse, or is 0,
// counts for none: its loop refuses to start.
double echoes_per_second(const config::Config& config);

// How many of `workers` ping: one per echoes_per_pinger echoes a second, rounded up to a power
// of two (the pingers split the echo identifiers by their low bits), but never every worker:
// one is left to serve connections, so that with one or two workers one pings.
std::uint16_t pinger_count(double echoes_per_second, std::size_t workers);

} // namespace telvanor::ping
