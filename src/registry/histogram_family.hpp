#pragma once

#include "registry/histogram.hpp"
#include "registry/snapshot.hpp"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvanor::metric {

// Histogram series that share bounds and label names, one per distinct list of label values.
class histogram_family {
public:
    // Bounds: increasing, without +Inf; label names: valid and distinct (the registry checks).
    histogram_family(std::vector<double> bounds, std::vector<std::string> label_names);
    histogram_family(const histogram_family&) = delete;
    histogram_family& operator=(const histogram_family&) = delete;

    // The series for these label values (in label-name order); created on first lookup and
    // kept for ever. Safe from any thread. Throws telvanor::error when the number of values
    // differs from the number of label names.
    histogram& with_labels(std::span<const std::string_view> values);
    histogram& with_labels(std::initializer_list<std::string_view> values) {
        return with_labels(std::span<const std::string_view>(values.begin(), values.size()));
    }

    const std::vector<double>& bounds() const noexcept { return bounds_; }

    // Appends one sample per series, ordered by label values (labels ascending by name).
    void collect(std::vector<metric_sample>& out) const;

private:
    // A series' key is its label values in ascending label-name order, read in place from its
    // label set, so the values are stored once. Orders keys by bytes, shorter prefix first;
    // looks up by a list of values without building a key.
    struct child {
        child(std::shared_ptr<const label_set> set, std::span<const double> bounds)
            : labels(std::move(set)), series(bounds) {}

        std::shared_ptr<const label_set> labels;
        // Observed through the set's const elements; the key is in `labels` alone.
        mutable histogram series;
    };
    struct key_less {
        using is_transparent = void;
        bool operator()(const child& a, const child& b) const {
            return less(a.labels->labels, b.labels->labels);
        }
        bool operator()(const child& a, std::span<const std::string_view> b) const {
            return less(a.labels->labels, b);
        }
        bool operator()(std::span<const std::string_view> a, const child& b) const {
            return less(a, b.labels->labels);
        }

    private:
        static std::string_view value_of(const label& l) noexcept { return l.value; }
        static std::string_view value_of(std::string_view v) noexcept { return v; }
        template <class A, class B> static bool less(const A& a, const B& b) {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(),
                [](const auto& x, const auto& y) { return value_of(x) < value_of(y); });
        }
    };

    std::vector<double> bounds_;
    std::vector<std::string> sorted_names_; // ascending
    std::vector<std::size_t> sorted_order_; // sorted_names_[i] == label_names[sorted_order_[i]]
    mutable std::shared_mutex mutex_;
    std::set<child, key_less> children_;
};

} // namespace telvanor::metric
