#pragma once

#include "registry/histogram_timer.hpp"
#include "registry/native_buckets.hpp"
#include "registry/snapshot.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace telvanor::registry {

// One histogram series over fixed, increasing bounds (no +Inf among them), and over
// exponential buckets too when its family keeps them. Observations never wait; a collect sees
// each observation either completely or not at all, in both layouts.
class histogram {
public:
    // `bounds` and `native` (null for none) must stay alive as long as the series (its family
    // owns them).
    explicit histogram(std::span<const double> bounds, const native_buckets* native = nullptr);
    histogram(const histogram&) = delete;
    histogram& operator=(const histogram&) = delete;

    // Counts `v` in the bucket of the first bound not less than it (none when it exceeds
    // every bound, or is NaN) and in its exponential bucket, adds it to the sum and to the
    // count.
    void observe(double v) noexcept;

    // Starts a clock whose elapsed seconds are observed here when the timer stops or dies.
    histogram_timer start_timer() noexcept { return histogram_timer(*this); }

    // A consistent picture of every observation completed so far. Safe from any thread.
    histogram_data collect() const;

private:
    struct side {
        std::atomic<std::uint64_t> count{0};
        std::atomic<double> sum{0.0};
    };

    std::span<const double> bounds_;
    const native_buckets* native_;
    std::size_t stride_; // counters per side: one per bound, then one per native slot
    // Lock-free consistency ("hot/cold"). The top bit of count_and_hot_ picks the hot side,
    // the low 63 bits count observations started, ever. An observer bumps count_and_hot_,
    // records into the side its old top bit named (bucket, then sum) and bumps that side's
    // count last, as the mark that the observation is complete. A collect (serialised by
    // collecting_) flips the top bit, so new observations go to the other side. The cold
    // side then holds every observation started before the flip: those it had at the last
    // collect, when everything was added into it, and those recorded into it since. Once its
    // count reaches the number started, all of them are complete and the cold side is a
    // consistent picture; it is read, added into the hot side and left zeroed for its next
    // turn as the hot side. Observers never wait; a collect waits only for observations under
    // way. The sides are the only storage: nothing else needs a copy of the totals. The
    // exponential buckets are counters of the side like the classic ones, recorded before the
    // side's count, so both layouts of one collect describe the same observations.
    mutable std::atomic<std::uint64_t> count_and_hot_{0};
    mutable side sides_[2];
    std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_; // side s: [s * stride_, +stride_)
    // Held by the one collect under way. Collects are rare and short, so one that finds it
    // held yields until it is free; a mutex would take five times the room in every series.
    mutable std::atomic_flag collecting_;
};

} // namespace telvanor::registry
