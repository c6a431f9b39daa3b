#pragma once

#include "registry/label_list.hpp"
#include "registry/native_buckets.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvanor::registry {

// What a gather yields: plain values, detached from the live metrics.

enum class metric_type { counter, gauge, histogram, untyped };

// One populated exponential bucket: its index under the family's schema and its own count.
struct native_bucket {
    std::int32_t index = 0;
    std::uint64_t count = 0;

    friend bool operator==(const native_bucket&, const native_bucket&) = default;
};

// One histogram series at one moment; every field describes the same set of observations.
struct histogram_data {
    std::vector<std::uint64_t> cumulative_counts; // one per bound, same order as the bounds
    std::uint64_t count = 0;                      // also the +Inf bucket
    double sum = 0.0;
    // When the family keeps exponential buckets: the zero bucket's count and every bucket
    // that holds an observation, ascending by index.
    std::uint64_t zero_count = 0;
    std::vector<native_bucket> native_buckets;
};

// The labels of one series, ascending by name, as their text `a="x",b="y"` with the values
// escaped: rendered once when the series is created, shared by every snapshot of it.
struct label_set {
    label_list labels;

    const std::string& text() const noexcept { return labels.text(); }
};

// One series: its labels (none when null), and the value that fits the family's type.
struct metric_sample {
    std::shared_ptr<const label_set> labels;
    double value = 0.0;       // counter and gauge
    histogram_data histogram; // histogram
};

struct metric_family {
    std::string name;
    std::string help;
    metric_type type = metric_type::untyped;
    std::vector<double> bounds; // histogram only: increasing, without +Inf
    std::vector<metric_sample> metrics;
    // Histogram only, when its series keep exponential buckets too.
    std::optional<native_layout> native = std::nullopt;
};

// Families ascending by name, each with at least one series, series ordered by label values.
using snapshot = std::vector<metric_family>;

// Takes a gather one series at a time, in a snapshot's order, so that a scrape can write each
// series out without a snapshot of them all: each family's description (its `metrics` left
// empty) with the number of series that follow, then each of them. A sample is valid only
// during the call that hands it over.
class gather_sink {
public:
    virtual void family(const metric_family& description, std::size_t series) = 0;
    virtual void series(const metric_sample& sample) = 0;

protected:
    ~gather_sink() = default;
};

} // namespace telvanor::registry
