#pragma once

#include "registry/histogram.hpp"
#include "registry/snapshot.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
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
    // Orders keys (values in ascending label-name order) by bytes, shorter prefix first.
    struct key_less {
        using is_transparent = void;
        template <class A, class B> bool operator()(const A& a, const B& b) const {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(),
                [](std::string_view x, std::string_view y) { return x < y; });
        }
    };

    struct child {
        std::shared_ptr<const label_set> labels;
        std::unique_ptr<histogram> series;
    };

    std::vector<double> bounds_;
    std::vector<std::string> sorted_names_; // ascending
    std::vector<std::size_t> sorted_order_; // sorted_names_[i] == label_names[sorted_order_[i]]
    mutable std::shared_mutex mutex_;
    std::map<std::vector<std::string>, child, key_less> children_;
};

} // namespace telvanor::metric
