#include "registry/bucket_cells.hpp"

#include "error/error.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace telvanor::registry {

namespace {

// The index of the first bound not less than `v`, or the number of bounds when there is none
// or `v` is NaN (`!(b >= v)` holds for NaN). Branch-free: observed values jump around.
std::size_t first_not_below(std::span<const double> bounds, double v) noexcept {
    if (bounds.empty()) {
        return 0;
    }
    const double* base = bounds.data();
    std::size_t n = bounds.size();
    while (n > 1) {
        const std::size_t half = n / 2;
        base = !(base[half] >= v) ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - bounds.data()) + (!(*base >= v) ? 1 : 0);
}

// Every value where a bucket of either layout ends: a value above a cut lies in a later bucket
// than the cut itself.
std::vector<double> cuts_of(const std::vector<double>& bounds, const native_buckets* native,
                            bool whole_values) {
    std::vector<double> cuts = bounds;
    if (native) {
        const double threshold = native->layout().zero_threshold;
        // The zero bucket takes -threshold itself: the cut lies just below it.
        cuts.push_back(std::nextafter(-threshold, -std::numeric_limits<double>::infinity()));
        cuts.push_back(threshold);
        // The last slot also takes everything above its bucket, so its top edge is no cut.
        const auto last = native->first_index() + static_cast<std::int32_t>(native->slots()) - 2;
        for (std::int32_t index = native->first_index(); index < last; ++index) {
            cuts.push_back(native->upper_edge(index));
        }
    }
    if (whole_values) {
        // A whole number lies above x exactly when it lies above floor(x).
        for (double& cut : cuts) {
            cut = std::floor(cut);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

} // namespace

bucket_cells::bucket_cells(std::vector<double> bounds, std::optional<native_layout> native)
    : bounds_(std::move(bounds)) {
    if (native) {
        native_.emplace(*native);
    }
    cuts_ = cuts_of(bounds_, this->native(), native && native->whole_values);
    // One cell below each cut, one above them all, and one for NaN.
    const std::size_t cells = cuts_.size() + 2;
    if (cells > max_cells) {
        throw error(fmt::format("A histogram of {} bounds needs {} cells, more than {}",
                                bounds_.size(), cells, max_cells));
    }
    classic_bucket_.reserve(cells);
    native_slot_.reserve(cells);
    // Each cell's buckets are those of one value inside it: its top cut, which it includes.
    auto add_cell = [&](double inside) {
        classic_bucket_.push_back(first_not_below(bounds_, inside));
        native_slot_.push_back(native_ ? native_->slot_of(inside) : native_buckets::no_slot);
    };
    for (double cut : cuts_) {
        add_cell(cut);
    }
    add_cell(std::numeric_limits<double>::infinity());
    add_cell(std::numeric_limits<double>::quiet_NaN());
}

std::size_t bucket_cells::cell_of(double v) const noexcept {
    return std::isnan(v) ? cuts_.size() + 1 : first_not_below(cuts_, v);
}

} // namespace telvanor::registry
