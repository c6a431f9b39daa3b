#pragma once

#include "registry/bucket_cells.hpp"
#include "registry/histogram_timer.hpp"
#include "registry/snapshot.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace telvanor::registry {

// Asks the processor for every cache line of `size` bytes at `start`, ahead of their use.
void prefetch_lines(const void* start, std::size_t size) noexcept;

// One histogram series over fixed, increasing bounds (no +Inf among them), and over
// exponential buckets too when its family keeps them. Observations never wait; a collect sees
// each observation either completely or not at all, in both layouts.
class histogram {
public:
    // `cells` is shared by the series of one family.
    explicit histogram(std::shared_ptr<const bucket_cells> cells);
    // A series of its own, outside any family.
    explicit histogram(std::span<const double> bounds,
                       std::optional<native_layout> native = std::nullopt);
    histogram(const histogram&) = delete;
    histogram& operator=(const histogram&) = delete;

    // Counts `v` in the bucket of the first bound not less than it (none when it exceeds
    // every bound, or is NaN) and in its exponential bucket, adds it to the sum and to the
    // count.
    void observe(double v) noexcept;

    // Starts a clock whose elapsed seconds are observed here when the timer stops or dies.
    histogram_timer start_timer() noexcept { return histogram_timer(*this); }

    // A consistent picture of every observation completed so far. Safe from any thread.
    histogram_data collect() const {
        histogram_data data;
        collect(data);
        return data;
    }
    // The same into `into`, whose bucket lists keep their room: a gather that writes each
    // series out before the next reuses one for all.
    void collect(histogram_data& into) const;

    // Asks the processor for the cells the next collect reads, so that a gather which calls
    // this a series ahead does not wait for each series' cells in turn. Safe from any thread.
    void prefetch_for_collect() const noexcept;

private:
    struct side {
        std::atomic<std::uint64_t> count{0};
        std::atomic<double> sum{0.0};
    };

    void take_cold_cells(std::atomic<std::uint32_t>* cold) const;

    std::shared_ptr<const bucket_cells> cells_;
    // Lock-free consistency ("hot/cold"). The top bit of count_and_hot_ picks the hot side,
    // the low 63 bits count observations started, ever. An observer bumps count_and_hot_,
    // bumps its value's cell in the side its old top bit named, adds to that side's sum and
    // bumps that side's count last, as the mark that the observation is complete. A collect
    // (serialised by collecting_) flips the top bit, so new observations go to the other side.
    // The cold side then holds every observation started before the flip: its count and sum
    // those it had at the last collect, when the totals were added into it, and the cells
    // those recorded since. Once its count reaches the number started, all of them are
    // complete and the cold side is a consistent picture. Its cells are moved into totals_,
    // its count and sum added into the hot side, and it is left zeroed for its next turn as
    // the hot side. Observers never wait; a collect waits only for observations under way.
    //
    // A side's cells thus count only what came between two collects: 32 bits hold that unless
    // one cell of one series takes 2^32 observations between two scrapes (49 days of pinging
    // every millisecond). The totals since the start are kept once, in 48 bits, for the few
    // cells a series ever uses: a series takes a fraction of the room a 64-bit counter per
    // cell and side would.
    mutable std::atomic<std::uint64_t> count_and_hot_{0};
    mutable side sides_[2];
    std::unique_ptr<std::atomic<std::uint32_t>[]> cells_by_side_; // side s: [s * size, +size)
    // Ascending by cell: the cell number in the top 16 bits, its total in the low 48.
    mutable std::vector<std::uint64_t> totals_;
    // Held by the one collect under way. Collects are rare and short, so one that finds it
    // held yields until it is free; a mutex would take five times the room in every series.
    mutable std::atomic_flag collecting_;
};

} // namespace telvanor::registry
