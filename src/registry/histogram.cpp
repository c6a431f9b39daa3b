#include "registry/histogram.hpp"

#include <algorithm>
#include <thread>

namespace telvanor::registry {

namespace {

constexpr std::uint64_t hot_bit = 1ull << 63;

// The index of the first bound not less than `v`, or the number of bounds when there is none
// or `v` is NaN (`!(b >= v)` holds for NaN). Branch-free: observed values jump around.
std::size_t bucket_of(std::span<const double> bounds, double v) noexcept {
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

// Holds the flag that serialises collects for as long as it lives.
class collect_turn {
public:
    explicit collect_turn(std::atomic_flag& flag) noexcept : flag_(flag) {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    collect_turn(const collect_turn&) = delete;
    collect_turn& operator=(const collect_turn&) = delete;
    ~collect_turn() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag& flag_;
};

} // namespace

histogram::histogram(std::span<const double> bounds, const native_buckets* native)
    : bounds_(bounds), native_(native), stride_(bounds.size() + (native ? native->slots() : 0)),
      buckets_(new std::atomic<std::uint64_t>[2 * stride_]) {
    for (std::size_t i = 0; i < 2 * stride_; ++i) {
        buckets_[i].store(0, std::memory_order_relaxed);
    }
}

void histogram::observe(double v) noexcept {
    const std::size_t bucket = bucket_of(bounds_, v);
    const std::size_t slot = native_ ? native_->slot_of(v) : native_buckets::no_slot;
    const std::uint64_t n = count_and_hot_.fetch_add(1, std::memory_order_acquire);
    const std::size_t s = n >> 63;
    std::atomic<std::uint64_t>* side_buckets = &buckets_[s * stride_];
    if (bucket < bounds_.size()) {
        side_buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    }
    if (slot != native_buckets::no_slot) {
        side_buckets[bounds_.size() + slot].fetch_add(1, std::memory_order_relaxed);
    }
    sides_[s].sum.fetch_add(v, std::memory_order_relaxed);
    sides_[s].count.fetch_add(1, std::memory_order_release);
}

namespace {

// Moves one counter of the cold side into the hot side; returns what it held. Most counters
// are zero (a series' values cluster): those writes are skipped.
std::uint64_t fold(std::atomic<std::uint64_t>& cold, std::atomic<std::uint64_t>& hot) noexcept {
    const std::uint64_t c = cold.load(std::memory_order_relaxed);
    if (c != 0) {
        hot.fetch_add(c, std::memory_order_relaxed);
        cold.store(0, std::memory_order_relaxed);
    }
    return c;
}

} // namespace

histogram_data histogram::collect() const {
    const std::size_t n = bounds_.size();
    histogram_data data;
    data.cumulative_counts.resize(n);

    const collect_turn turn(collecting_);
    const std::uint64_t flipped = count_and_hot_.fetch_add(hot_bit, std::memory_order_acq_rel);
    const std::uint64_t started = flipped & ~hot_bit;
    const std::size_t cold = flipped >> 63;
    side& cold_side = sides_[cold];
    side& hot_side = sides_[cold ^ 1];
    while (cold_side.count.load(std::memory_order_acquire) != started) {
        std::this_thread::yield();
    }

    std::atomic<std::uint64_t>* cold_buckets = &buckets_[cold * stride_];
    std::atomic<std::uint64_t>* hot_buckets = &buckets_[(cold ^ 1) * stride_];
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < n; ++i) {
        running += fold(cold_buckets[i], hot_buckets[i]);
        data.cumulative_counts[i] = running;
    }
    if (native_) {
        // Nothing writes to the cold side until the next flip, which is this collect's to make:
        // counting the populated buckets first sizes the list exactly.
        std::atomic<std::uint64_t>* cold_native = cold_buckets + n;
        std::atomic<std::uint64_t>* hot_native = hot_buckets + n;
        std::size_t populated = 0;
        for (std::size_t k = 1; k < native_->slots(); ++k) {
            populated += cold_native[k].load(std::memory_order_relaxed) != 0 ? 1 : 0;
        }
        data.native_buckets.reserve(populated);
        data.zero_count = fold(cold_native[0], hot_native[0]);
        for (std::size_t k = 1; k < native_->slots(); ++k) {
            if (const std::uint64_t c = fold(cold_native[k], hot_native[k]); c != 0) {
                data.native_buckets.push_back(
                    {native_->first_index() + static_cast<std::int32_t>(k - 1), c});
            }
        }
    }
    data.sum = cold_side.sum.load(std::memory_order_relaxed);
    data.count = started;
    hot_side.sum.fetch_add(data.sum, std::memory_order_relaxed);
    cold_side.sum.store(0.0, std::memory_order_relaxed);
    // Last: the next collect waits on the hot side's count, so it must include these.
    hot_side.count.fetch_add(started, std::memory_order_release);
    cold_side.count.store(0, std::memory_order_relaxed);
    return data;
}

} // namespace telvanor::registry
