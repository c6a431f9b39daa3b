#pragma once

#include "registry/histogram_family.hpp"
#include "registry/native_buckets.hpp"

#include <array>
#include <chrono>
#include <cstdint>

namespace telvanor::ping {

// The round trip of a reply in whole milliseconds, truncated: 12.7 ms counts as 12.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds round_trip) noexcept;

// What a missing reply is recorded as: above every finite bound, so it counts in +Inf only.
inline constexpr double no_reply_milliseconds = 5000.0;

// The finite bucket bounds of the round-trip histogram, in milliseconds. A reply of 0 ms counts
// in the first bucket alone; the largest is the bucket loss queries divide by the count (the
// packaged rules and the README name it), holding every reply and no timeout.
inline constexpr std::array<double, 38> rtt_bucket_bounds{
    0.125, 0.25, 0.5, 1,   1.5, 2,   2.5, 5,   7.5, 10,   15,   20,  25,
    30,    35,   40,  45,  50,  55,  60,  65,  70,  75,   80,   90,  100,
    125,   150,  175, 200, 250, 300, 400, 500, 750, 1000, 2000, 4000};
static_assert(rtt_bucket_bounds.front() < 1 && rtt_bucket_bounds.back() < no_reply_milliseconds);

// The exponential buckets kept beside the classic ones, for a scrape that asks for them. Schema 3
// splits each power of two into 8 buckets about 9 % wide; 0 ms counts in the zero bucket and a
// missing reply in the bucket of 5000 ms, the highest with a place of its own. Round trips are
// whole milliseconds, so a series keeps a counter per run of them, not per bucket piece.
inline constexpr registry::native_layout rtt_native_layout{3, 0.5, no_reply_milliseconds, true};

// "ping_rtt_milliseconds", bounded by `rtt_bucket_bounds` and labelled by `rtt_label_names`, in
// the process-wide registry. Created and registered by the first call, from whichever thread; a
// registration failure stops the process, since the definition is fixed.
registry::histogram_family& PING_HISTOGRAM();

} // namespace telvanor::ping
