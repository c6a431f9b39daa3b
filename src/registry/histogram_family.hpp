#pragma once

#include "registry/histogram.hpp"
#include "registry/label_list.hpp"
#include "registry/snapshot.hpp"

#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvanor::registry {

// Histogram series that share bounds and label names, one per distinct list of label values.
class histogram_family {
public:
    // Bounds: increasing, without +Inf; label names: valid and distinct (the registry checks).
    // With a native layout every series also keeps those exponential buckets; throws
    // telvanor::error for a layout native_buckets refuses.
    histogram_family(std::vector<double> bounds, std::vector<std::string> label_names,
                     std::optional<native_layout> native = std::nullopt);
    histogram_family(const histogram_family&) = delete;
    histogram_family& operator=(const histogram_family&) = delete;

    // The series for these label values (in label-name order); created on first lookup and
    // kept for ever. Safe from any thread. Throws telvanor::error when the number of values
    // differs from the number of label names.
    histogram& with_labels(std::span<const std::string_view> values);
    histogram& with_labels(std::initializer_list<std::string_view> values) {
        return with_labels(std::span<const std::string_view>(values.begin(), values.size()));
    }

    const std::vector<double>& bounds() const noexcept { return cells_->bounds(); }
    std::optional<native_layout> native() const noexcept {
        return cells_->native() ? std::optional(cells_->native()->layout()) : std::nullopt;
    }

    // Hands `description` to `sink`, then one sample per series, ordered by label values
    // (labels ascending by name); nothing while the family has no series.
    void collect(const metric_family& description, gather_sink& sink) const;

private:
    // A series' key is its label text: rendered from the values in ascending label-name order
    // with every quote and backslash escaped, it is equal for equal values only, and is
    // ordered as the values are (see values_less). Looks up by a list of values without
    // rendering a key.
    struct child {
        child(std::shared_ptr<const label_set> set, std::shared_ptr<const bucket_cells> cells)
            : labels(std::move(set)), series(std::move(cells)) {}

        std::shared_ptr<const label_set> labels;
        // Observed through the set's const elements; the key is in `labels` alone.
        mutable histogram series;
    };
    struct key_less {
        using is_transparent = void;
        bool operator()(const child& a, const child& b) const noexcept {
            return values_less(a.labels->text(), b.labels->text());
        }
        bool operator()(const child& a, std::span<const std::string_view> b) const noexcept {
            return compare_values(a.labels->text(), b) < 0;
        }
        bool operator()(std::span<const std::string_view> a, const child& b) const noexcept {
            return compare_values(b.labels->text(), a) > 0;
        }
    };

    std::shared_ptr<const bucket_cells> cells_;
    std::vector<std::string> sorted_names_; // ascending
    std::vector<std::size_t> sorted_order_; // sorted_names_[i] == label_names[sorted_order_[i]]
    mutable std::shared_mutex mutex_;
    std::set<child, key_less> children_;
};

} // namespace telvanor::registry
