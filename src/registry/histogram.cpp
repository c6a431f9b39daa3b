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

histogram::histogram(std::span<const double> bounds)
    : bounds_(bounds), buckets_(new std::atomic<std::uint64_t>[2 * bounds.size()]) {
    for (std::size_t i = 0; i < 2 * bounds_.size(); ++i) {
        buckets_[i].store(0, std::memory_order_relaxed);
    }
}

void histogram::observe(double v) noexcept {
    const std::size_t bucket = bucket_of(bounds_, v);
    const std::uint64_t n = count_and_hot_.fetch_add(1, std::memory_order_acquire);
    const std::size_t s = n >> 63;
    if (bucket < bounds_.size()) {
        buckets_[s * bounds_.size() + bucket].fetch_add(1, std::memory_order_relaxed);
    }
    sides_[s].sum.fetch_add(v, std::memory_order_relaxed);
    sides_[s].count.fetch_add(1, std::memory_order_release);
}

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

    // Most buckets are zero (a series' values cluster): skip those writes.
    std::atomic<std::uint64_t>* cold_buckets = &buckets_[cold * n];
    std::atomic<std::uint64_t>* hot_buckets = &buckets_[(cold ^ 1) * n];
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (const std::uint64_t c = cold_buckets[i].load(std::memory_order_relaxed); c != 0) {
            running += c;
            hot_buckets[i].fetch_add(c, std::memory_order_relaxed);
            cold_buckets[i].store(0, std::memory_order_relaxed);
        }
        data.cumulative_counts[i] = running;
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
