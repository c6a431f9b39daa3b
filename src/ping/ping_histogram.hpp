#pragma once

#include "registry/histogram_family.hpp"

#include <chrono>
#include <cstdint>

namespace telvanor::ping {

// The round trip of a reply in whole milliseconds, truncated: 12.7 ms counts as 12.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds round_trip) noexcept;

// What a missing reply is recorded as: above every finite bound, so it counts in +Inf only.
inline constexpr double no_reply_milliseconds = 5000.0;

// "ping_rtt_milliseconds", labelled by `rtt_label_names`, in the process-wide registry. Created
// and registered by the first call, from whichever thread; a registration failure stops the
// process, since the definition is fixed.
registry::histogram_family& PING_HISTOGRAM();

} // namespace telvanor::ping
