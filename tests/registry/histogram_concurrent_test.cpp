/*
 * Races observers, gatherers and first uses of a child on one registry with real threads. Every
 * observation is 1, so a series' sum, count and bucket counts must agree in each snapshot, and a
 * mismatch means the snapshot mixes two moments. After the threads are joined, a last gather
 * checks the exact totals, so nothing may be lost or counted twice.
 */
#include "registry/registry.hpp"
#include "support/run_together.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace telvanor::registry {
namespace {

// Observers of 1.0 racing a gatherer: in every snapshot the +Inf bucket, the count, the sum,
// the bucket of bound 1 and the exponential bucket of 1 must describe the same observations.
TEST(HistogramConcurrent, GatherNeverSeesATornSeries) {
    registry r;
    // 1.0 lies on the middle bound, so the bucket of 0.5 stays at zero while those of 1 and 2
    // equal the count.
    histogram_family& family =
        r.register_histogram("torn_test", "help", {0.5, 1, 2}, {"who"}, native_layout{3, 0.5, 100});
    histogram& series = family.with_labels({"x"});
    constexpr int observers = 3;
    constexpr int per_observer = 50000;
    std::atomic<int> running{observers};
    std::vector<std::thread> threads;
    for (int t = 0; t < observers; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < per_observer; ++i) {
                series.observe(1.0);
            }
            // Counted down only after the thread's last observation, so the gatherer keeps racing
            // until every observer is done.
            running.fetch_sub(1);
        });
    }
    int snapshots = 0;
    auto check = [&](const snapshot& s) {
        ASSERT_EQ(s.size(), 1u);
        ASSERT_EQ(s[0].metrics.size(), 1u);
        const histogram_data& data = s[0].metrics[0].histogram;
        ASSERT_EQ(static_cast<double>(data.count), data.sum);
        ASSERT_EQ(data.cumulative_counts[0], 0u);
        ASSERT_EQ(data.cumulative_counts[1], data.count);
        ASSERT_EQ(data.cumulative_counts[2], data.count);
        // The exponential layout holds the same observations: every 1.0 in bucket 0.
        ASSERT_EQ(data.zero_count, 0u);
        if (data.count == 0) {
            ASSERT_TRUE(data.native_buckets.empty());
        } else {
            ASSERT_EQ(data.native_buckets.size(), 1u);
            ASSERT_EQ(data.native_buckets[0].index, 0);
            ASSERT_EQ(data.native_buckets[0].count, data.count);
        }
        ++snapshots;
    };
    // A failed ASSERT in check leaves only the lambda, so the loop looks for it here and still
    // reaches the joins; destroying a joinable thread would terminate the process.
    while (running.load() > 0 && !HasFatalFailure()) {
        check(r.gather());
    }
    for (auto& t : threads) {
        t.join();
    }
    const snapshot last = r.gather();
    check(last);
    EXPECT_EQ(last[0].metrics[0].histogram.count, std::uint64_t{observers} * per_observer);
    // The last check adds one, so more than one means at least one gather happened in the loop.
    EXPECT_GT(snapshots, 1);
}

// Two gatherers at once must not disturb each other: neither the swap of a series' sides, nor
// what one reads of the series ahead of it while the other collects them.
TEST(HistogramConcurrent, ParallelGatherersKeepTotals) {
    registry r;
    auto& family = r.register_histogram("pair", "", {1}, {"n"}, native_layout{0, 0.5, 4});
    constexpr int series_count = 5;
    std::vector<histogram*> series;
    for (int n = 0; n < series_count; ++n) {
        // The observer uses these pointers without another lookup, so adding later children must
        // not move earlier ones.
        series.push_back(&family.with_labels({std::to_string(n)}));
    }
    std::atomic<bool> done{false};
    std::thread observer([&] {
        for (int i = 0; i < 40000; ++i) {
            // Round robin: 40000 observations over 5 series give each 8000.
            series[static_cast<std::size_t>(i % series_count)]->observe(1.0);
        }
        done = true;
    });
    auto gather_loop = [&] {
        // Each gatherer keeps its own previous counts: within one thread, a series' count may stay
        // or grow but not fall.
        std::vector<std::uint64_t> previous(series_count, 0);
        while (!done.load()) {
            const snapshot families = r.gather();
            ASSERT_EQ(families[0].metrics.size(), std::size_t{series_count});
            for (std::size_t n = 0; n < series_count; ++n) {
                const histogram_data& data = families[0].metrics[n].histogram;
                ASSERT_EQ(static_cast<double>(data.count), data.sum);
                ASSERT_EQ(data.native_buckets.empty() ? 0u : data.native_buckets[0].count,
                          data.count);
                ASSERT_GE(data.count, previous[n]);
                previous[n] = data.count;
            }
        }
    };
    std::thread a(gather_loop);
    std::thread b(gather_loop);
    observer.join();
    a.join();
    b.join();
    const snapshot last = r.gather();
    for (const metric_sample& sample : last[0].metrics) {
        EXPECT_EQ(sample.histogram.count, 40000u / series_count);
    }
}

TEST(HistogramConcurrent, FirstUseOfAChildCreatesOneSeries) {
    registry r;
    histogram_family& family = r.register_histogram("first_use", "", {1}, {"a", "b"});
    constexpr int threads_count = 8;
    std::vector<histogram*> seen(threads_count);
    // All eight threads ask for the same child, and each also makes one of its own: 1 + 8 = 9
    // series. Each thread writes only its own element of seen.
    test::run_together(threads_count, [&](int t) {
        seen[t] = &family.with_labels({"x", "y"});
        seen[t]->observe(1);
        family.with_labels({"x", std::to_string(t)}).observe(1);
    });
    EXPECT_EQ(std::set<histogram*>(seen.begin(), seen.end()).size(), 1u);
    const snapshot s = r.gather();
    ASSERT_EQ(s[0].metrics.size(), 1u + threads_count);
    // The series are expected in order of their label values: "0" to "7" sort before "y", so the
    // shared one is last, with one observation from each thread.
    EXPECT_EQ(s[0].metrics.back().labels->labels.decoded()[1].value, "y");
    EXPECT_EQ(s[0].metrics.back().histogram.count, std::uint64_t{threads_count});
}

} // namespace
} // namespace telvanor::registry
