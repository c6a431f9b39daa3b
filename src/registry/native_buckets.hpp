#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace telvanor::registry {

// The exponential ("native") buckets a histogram family keeps beside its classic ones. Bucket
// i holds the values in (2^((i-1)/2^schema), 2^(i/2^schema)], so each power of two is split
// into 2^schema buckets of equal ratio; the zero bucket holds the values in
// [-zero_threshold, zero_threshold].
struct native_layout {
    int schema = 3;              // 0..8
    double zero_threshold = 0.5; // above zero
    double highest = 5000.0;     // the largest value that gets a bucket of its own
    // The family observes whole numbers only, so its series need no counter for a piece of
    // a bucket that holds none (see bucket_cells).
    bool whole_values = false;
};

// Where a family's series count each value: slot 0 is the zero bucket, slot k (1..) bucket
// first_index() + k - 1. A series keeps one counter per slot and side, so every bucket from
// the one above the zero threshold to the one holding `highest` has a fixed place and
// recording never allocates. Values above `highest` count in the last bucket; negative values
// beyond the threshold and NaN count in none (the sum and count still take them).
class native_buckets {
public:
    static constexpr std::size_t no_slot = static_cast<std::size_t>(-1);

    // Throws telvanor::error for a schema outside 0..8, a threshold that is not above zero
    // and below `highest`, or more than max_slots buckets.
    explicit native_buckets(native_layout layout);

    const native_layout& layout() const noexcept { return layout_; }
    std::int32_t first_index() const noexcept { return first_index_; }
    std::size_t slots() const noexcept { return slots_; } // the zero bucket included

    std::size_t slot_of(double v) const noexcept;

    // The largest value in bucket `index`: 2^(index / 2^schema), as the buckets compare.
    double upper_edge(std::int32_t index) const noexcept;

    // The bucket index that holds positive, finite `v` under `schema`.
    static std::int32_t index_of(double v, int schema) noexcept;

    static constexpr std::size_t max_slots = 4096;

private:
    std::int32_t index_in_layout(double v) const noexcept;

    native_layout layout_;
    std::span<const double> edges_; // the schema's edges between 0.5 and 1, both included
    std::int32_t first_index_ = 0;
    std::int32_t last_index_ = 0;
    std::size_t slots_ = 0;
};

} // namespace telvanor::registry
