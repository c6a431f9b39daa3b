#pragma once

#include "registry/snapshot.hpp"

#include <optional>
#include <string_view>

namespace telvanor::ping::test {

// The series of "ping_rtt_milliseconds" with these "target" and "vantage" values, as the
// process-wide registry gathers it now; empty before anything was recorded for it.
std::optional<registry::metric_sample> rtt_series(std::string_view target,
                                                  std::string_view vantage = "");

// The cumulative count of the bucket with upper bound `bound`.
std::uint64_t bucket(const registry::metric_sample& series, double bound);

} // namespace telvanor::ping::test
