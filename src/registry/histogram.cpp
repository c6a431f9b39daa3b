#include "registry/histogram.hpp"

#include <algorithm>
#include <thread>

namespace telvanor::metric {

namespace {

constexpr std::uint64_t hot_bit = 1ull << 63;

} // namespace

histogram::histogram(std::span<const double> bounds)
    : bounds_(bounds), buckets_(new std::atomic<std::uint64_t>[2 * bounds.size()]) {
    for (std::size_t i = 0; i < 2 * bounds_.size(); ++i) {
        buckets_[i].store(0, std::memory_order_relaxed);
    }
}

void histogram::observe(double v) noexcept {
    // `!(b >= v)` rather than `b < v`: NaN then passes every bound and lands in no bucket.
    const auto bucket = static_cast<std::size_t>(
        std::partition_point(bounds_.begin(), bounds_.end(), [v](double b) { return !(b >= v); }) -
        bounds_.begin());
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

    std::lock_guard lock(collect_mutex_);
    const std::uint64_t flipped = count_and_hot_.fetch_add(hot_bit, std::memory_order_acq_rel);
    const std::uint64_t started = flipped & ~hot_bit;
    const std::size_t cold = flipped >> 63;
    const std::size_t hot = 1 - cold;
    side& cold_side = sides_[cold];
    while (cold_side.count.load(std::memory_order_acquire) != started) {
        std::this_thread::yield();
    }

    data.count = started;
    data.sum = cold_side.sum.load(std::memory_order_relaxed);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto& cold_bucket = buckets_[cold * n + i];
        const std::uint64_t c = cold_bucket.load(std::memory_order_relaxed);
        running += c;
        data.cumulative_counts[i] = running;
        buckets_[hot * n + i].fetch_add(c, std::memory_order_relaxed);
        cold_bucket.store(0, std::memory_order_relaxed);
    }
    sides_[hot].sum.fetch_add(data.sum, std::memory_order_relaxed);
    cold_side.sum.store(0.0, std::memory_order_relaxed);
    // The hot side's count must not reach its started count before its buckets and sum hold
    // the merged totals, or the next collect could read it early: release.
    sides_[hot].count.fetch_add(started, std::memory_order_release);
    cold_side.count.store(0, std::memory_order_relaxed);
    return data;
}

} // namespace telvanor::metric
