#include "rtt_histogram.hpp"

#include "ping/ping_histogram.hpp"
#include "registry/registry.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace telvanor::ping::test {

std::optional<metric::metric_sample> rtt_series(std::string_view target) {
    for (auto& family : metric::default_registry().gather()) {
        if (family.name != "ping_rtt_milliseconds")
            continue;
        for (auto& sample : family.metrics)
            for (auto& l : sample.labels)
                if (l.name == "target" && l.value == target)
                    return sample;
    }
    return std::nullopt;
}

std::uint64_t bucket(const metric::metric_sample& series, double bound) {
    const auto& bounds = PING_HISTOGRAM().bounds();
    auto at = std::find(bounds.begin(), bounds.end(), bound);
    if (at == bounds.end()) {
        ADD_FAILURE() << "no bucket " << bound;
        return 0;
    }
    return series.histogram.cumulative_counts.at(static_cast<std::size_t>(at - bounds.begin()));
}

} // namespace telvanor::ping::test
