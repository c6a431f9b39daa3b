#pragma once

#include "config/config.hpp"
#include "registry/histogram_family.hpp"
#include "registry/native_buckets.hpp"
#include "registry/registry.hpp"

#include <array>
#include <chrono>
#include <cstdint>

namespace telvanor::ping {

// The round trip of a reply in whole milliseconds, truncated: 12.7 ms counts as 12.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds round_trip) noexcept;

// The round trip of a reply as it is recorded at `resolution`: its whole milliseconds, or its
// whole microseconds in milliseconds (213.7 µs counts as 0.213), both truncated.
double recorded_milliseconds(std::chrono::nanoseconds round_trip,
                             config::rtt_resolution resolution) noexcept;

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

// The same buckets for round trips recorded with microsecond precision: their zero bucket takes
// half a microsecond, as the whole-millisecond one takes half a millisecond, so only a round
// trip recorded as 0 counts in it, and every piece of a bucket may hold values. About 190
// buckets reach from there to 5000 ms.
inline constexpr registry::native_layout rtt_native_layout_microseconds{
    3, 0.0005, no_reply_milliseconds, false};

// The layout of the round trips recorded at `resolution`.
registry::native_layout rtt_native_layout_of(config::rtt_resolution resolution) noexcept;

// Registers "ping_rtt_milliseconds" as PING_HISTOGRAM defines it in `into`; throws what the
// registry throws.
registry::histogram_family& register_ping_histogram(registry::registry& into,
                                                    config::rtt_resolution resolution);

// "ping_rtt_milliseconds", bounded by `rtt_bucket_bounds` and labelled by `rtt_label_names`, in
// the process-wide registry, with the native layout of `resolution`. Created and registered by
// the first call, from whichever thread; a registration failure stops the process, since the
// definition is fixed. A process records at one resolution, the configuration's: a call with
// the other one than the first call's stops the process too.
registry::histogram_family&
PING_HISTOGRAM(config::rtt_resolution resolution = config::rtt_resolution::milliseconds);

} // namespace telvanor::ping
