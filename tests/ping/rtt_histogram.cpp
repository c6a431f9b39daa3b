/*
 * Reads back what ping code recorded: rtt_series gathers the process-wide registry and returns the
 * first series whose two labels match, and bucket looks up one cumulative count in such a series.
 */
#include "rtt_histogram.hpp"

#include "ping/ping_histogram.hpp"
#include "registry/registry.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace telvanor::ping::test {

namespace {

// An absent label never matches, not even an empty value, so the default vantage "" finds only
// series that carry the label with an empty value.
bool has_label(const registry::metric_sample& sample, std::string_view name,
               std::string_view value) {
    for (auto& l : sample.labels->labels)
        if (l.name == name)
            return l.value == value;
    return false;
}

} // namespace

std::optional<registry::metric_sample> rtt_series(std::string_view target,
                                                  std::string_view vantage) {
    for (auto& family : registry::default_registry().gather()) {
        if (family.name != "ping_rtt_milliseconds")
            continue;
        for (auto& sample : family.metrics)
            if (has_label(sample, "target", target) && has_label(sample, "vantage", vantage))
                return sample;
    }
    return std::nullopt;
}

std::uint64_t bucket(const registry::metric_sample& series, double bound) {
    const auto& bounds = PING_HISTOGRAM().bounds();
    auto at = std::find(bounds.begin(), bounds.end(), bound);
    if (at == bounds.end()) {
        // ADD_FAILURE marks the test failed but lets it go on, hence the explicit 0.
        ADD_FAILURE() << "no bucket " << bound;
        return 0;
    }
    return series.histogram.cumulative_counts.at(static_cast<std::size_t>(at - bounds.begin()));
}

} // namespace telvanor::ping::test
