#include "registry/histogram.hpp"

#include <algorithm>
#include <numeric>
#include <thread>

namespace telvanor::registry {

namespace {

constexpr std::uint64_t hot_bit = 1ull << 63;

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

// A total: the cell number above the count.
constexpr int total_count_bits = 48;
constexpr std::uint64_t total_count_mask = (1ull << total_count_bits) - 1;

std::size_t cell_of_total(std::uint64_t total) noexcept {
    return total >> total_count_bits;
}
std::uint64_t count_of_total(std::uint64_t total) noexcept {
    return total & total_count_mask;
}
std::uint64_t make_total(std::size_t cell, std::uint64_t count) noexcept {
    return static_cast<std::uint64_t>(cell) << total_count_bits | count;
}

// Both layouts from the totals per cell (ascending by cell, so the exponential slots they lie
// in ascend too), into the room `data` already has.
void layouts_of(std::span<const std::uint64_t> totals, const bucket_cells& cells,
                histogram_data& data) {
    const std::size_t bounds = cells.bounds().size();
    data.cumulative_counts.assign(bounds, 0);
    data.zero_count = 0;
    data.native_buckets.clear();
    std::size_t populated = 0;
    std::size_t previous_slot = native_buckets::no_slot;
    for (const std::uint64_t total : totals) {
        const std::size_t cell = cell_of_total(total);
        if (const std::size_t bucket = cells.classic_bucket(cell); bucket < bounds) {
            data.cumulative_counts[bucket] += count_of_total(total);
        }
        const std::size_t slot = cells.native_slot(cell);
        populated += slot != native_buckets::no_slot && slot != 0 && slot != previous_slot;
        previous_slot = slot;
    }
    std::partial_sum(data.cumulative_counts.begin(), data.cumulative_counts.end(),
                     data.cumulative_counts.begin());

    const native_buckets* native = cells.native();
    if (native == nullptr) {
        return;
    }
    data.native_buckets.reserve(populated);
    for (const std::uint64_t total : totals) {
        const std::size_t slot = cells.native_slot(cell_of_total(total));
        if (slot == 0) {
            data.zero_count += count_of_total(total);
        } else if (slot != native_buckets::no_slot) {
            const auto index = native->first_index() + static_cast<std::int32_t>(slot - 1);
            if (data.native_buckets.empty() || data.native_buckets.back().index != index) {
                data.native_buckets.push_back({index, 0});
            }
            data.native_buckets.back().count += count_of_total(total);
        }
    }
}

} // namespace

void prefetch_lines(const void* start, std::size_t size) noexcept {
    constexpr std::size_t line = 64;
    const auto* bytes = static_cast<const char*>(start);
    for (std::size_t at = 0; at < size; at += line) {
        __builtin_prefetch(bytes + at);
    }
}

histogram::histogram(std::shared_ptr<const bucket_cells> cells)
    : cells_(std::move(cells)), cells_by_side_(new std::atomic<std::uint32_t>[2 * cells_->size()]) {
    for (std::size_t i = 0; i < 2 * cells_->size(); ++i) {
        cells_by_side_[i].store(0, std::memory_order_relaxed);
    }
}

histogram::histogram(std::span<const double> bounds, std::optional<native_layout> native)
    : histogram(std::make_shared<const bucket_cells>(
          std::vector<double>(bounds.begin(), bounds.end()), native)) {}

void histogram::observe(double v) noexcept {
    const std::size_t cell = cells_->cell_of(v);
    const std::uint64_t n = count_and_hot_.fetch_add(1, std::memory_order_acquire);
    const std::size_t s = n >> 63;
    cells_by_side_[s * cells_->size() + cell].fetch_add(1, std::memory_order_relaxed);
    sides_[s].sum.fetch_add(v, std::memory_order_relaxed);
    sides_[s].count.fetch_add(1, std::memory_order_release);
}

// Moves the cold side's cells into the totals. Nothing writes to the cold side until the next
// flip, which is the caller's to make. Most cells are zero (a series' values cluster); a cell
// already in the totals is added in place, and only a cell seen for the first time makes the
// totals grow.
void histogram::take_cold_cells(std::atomic<std::uint32_t>* cold) const {
    const std::size_t size = cells_->size();
    std::size_t fresh = 0;
    auto total = totals_.begin();
    for (std::size_t cell = 0; cell < size; ++cell) {
        const std::uint32_t count = cold[cell].load(std::memory_order_relaxed);
        if (count == 0) {
            continue;
        }
        while (total != totals_.end() && cell_of_total(*total) < cell) {
            ++total;
        }
        if (total != totals_.end() && cell_of_total(*total) == cell) {
            *total += count;
            cold[cell].store(0, std::memory_order_relaxed);
        } else {
            ++fresh;
        }
    }
    if (fresh == 0) {
        return;
    }
    // Every cell still counted is a fresh one.
    std::vector<std::uint64_t> merged;
    merged.reserve(totals_.size() + fresh);
    auto kept = totals_.cbegin();
    for (std::size_t cell = 0; cell < size; ++cell) {
        const std::uint32_t count = cold[cell].load(std::memory_order_relaxed);
        if (count == 0) {
            continue;
        }
        cold[cell].store(0, std::memory_order_relaxed);
        while (kept != totals_.cend() && cell_of_total(*kept) < cell) {
            merged.push_back(*kept++);
        }
        merged.push_back(make_total(cell, count));
    }
    merged.insert(merged.end(), kept, totals_.cend());
    totals_ = std::move(merged);
}

void histogram::prefetch_for_collect() const noexcept {
    // The side observers write now is the side the next collect takes in.
    const std::size_t hot = count_and_hot_.load(std::memory_order_relaxed) >> 63;
    const std::size_t size = cells_->size();
    prefetch_lines(&cells_by_side_[hot * size], size * sizeof(cells_by_side_[0]));
    // Not the totals: a collect under way elsewhere may be replacing them.
}

void histogram::collect(histogram_data& into) const {
    const collect_turn turn(collecting_);
    const std::uint64_t flipped = count_and_hot_.fetch_add(hot_bit, std::memory_order_acq_rel);
    const std::uint64_t started = flipped & ~hot_bit;
    const std::size_t cold = flipped >> 63;
    side& cold_side = sides_[cold];
    side& hot_side = sides_[cold ^ 1];
    while (cold_side.count.load(std::memory_order_acquire) != started) {
        std::this_thread::yield();
    }

    take_cold_cells(&cells_by_side_[cold * cells_->size()]);
    layouts_of(totals_, *cells_, into);
    into.sum = cold_side.sum.load(std::memory_order_relaxed);
    into.count = started;
    hot_side.sum.fetch_add(into.sum, std::memory_order_relaxed);
    cold_side.sum.store(0.0, std::memory_order_relaxed);
    // Last: the next collect waits on the hot side's count, so it must include these.
    hot_side.count.fetch_add(started, std::memory_order_release);
    cold_side.count.store(0, std::memory_order_relaxed);
}

} // namespace telvanor::registry
