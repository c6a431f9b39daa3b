#pragma once

#include "registry/native_buckets.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace telvanor::registry {

// The cells a histogram family's series count observations in. Every classic bound and every
// exponential bucket edge cuts the line of values; a cell is one piece, so it lies inside one
// bucket of each layout and every bucket of either layout is a run of cells. A series keeps
// one counter per cell, and both layouts are sums of them.
//
// A family whose observations are whole numbers (native_layout::whole_values) cuts only
// between whole numbers: pieces that hold none are merged into the next, so a series keeps a
// counter per run of whole numbers sharing both buckets. A value with a fraction is still
// counted, but in the cell of the whole numbers around it, so it may land one bucket off.
class bucket_cells {
public:
    // Bounds: increasing, without +Inf. Throws telvanor::error for a native layout that
    // native_buckets refuses, or more cells than max_cells.
    bucket_cells(std::vector<double> bounds, std::optional<native_layout> native);

    const std::vector<double>& bounds() const noexcept { return bounds_; }
    const native_buckets* native() const noexcept { return native_ ? &*native_ : nullptr; }
    std::size_t size() const noexcept { return classic_bucket_.size(); } // NaN's own included

    std::size_t cell_of(double v) const noexcept;

    // The classic bucket a cell lies in: the index of its first bound not below the cell, or
    // bounds().size() above every bound (and for NaN).
    std::size_t classic_bucket(std::size_t cell) const noexcept { return classic_bucket_[cell]; }
    // The exponential slot (see native_buckets::slot_of) a cell lies in, or no_slot.
    std::size_t native_slot(std::size_t cell) const noexcept { return native_slot_[cell]; }

    // Totals are kept per cell in 48 bits beside a 16-bit cell number.
    static constexpr std::size_t max_cells = 1 << 16;

private:
    std::vector<double> bounds_;
    std::optional<native_buckets> native_;
    std::vector<double> cuts_; // increasing; cell i is (cuts_[i - 1], cuts_[i]], NaN the last
    std::vector<std::size_t> classic_bucket_;
    std::vector<std::size_t> native_slot_;
};

} // namespace telvanor::registry
