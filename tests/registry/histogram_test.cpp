/*
 * Checks a histogram from a single thread: which bucket a value falls into, that totals survive
 * repeated collects, and that a timer observes once. A test feeds values through observe and reads
 * them with collect, which returns a cumulative count per bound beside a total count and sum.
 * Values above every bound show up in count and sum alone.
 */
#include "registry/histogram.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace telvanor::registry {
namespace {

const std::vector<double> bounds = {0.5, 1, 2.5, 10};

TEST(Histogram, CountsInFirstBoundNotLessThanValue) {
    const struct {
        double value;
        std::vector<std::uint64_t> cumulative;
    } cases[] = {
        {-7, {1, 1, 1, 1}},
        {0, {1, 1, 1, 1}},
        {0.5, {1, 1, 1, 1}},
        {0.50001, {0, 1, 1, 1}},
        {1, {0, 1, 1, 1}},
        {2.6, {0, 0, 0, 1}},
        {10, {0, 0, 0, 1}},
        {10.5, {0, 0, 0, 0}},
        {std::numeric_limits<double>::infinity(), {0, 0, 0, 0}},
        {-std::numeric_limits<double>::infinity(), {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        histogram h(bounds);
        h.observe(c.value);
        const histogram_data data = h.collect();
        EXPECT_EQ(data.cumulative_counts, c.cumulative) << c.value;
        EXPECT_EQ(data.count, 1u) << c.value;
        EXPECT_EQ(data.sum, c.value);
    }
}

// The bucket search against the plain definition, for every bound count up to 9 and values on,
// between, below and above the bounds.
TEST(Histogram, BucketSearchMatchesLinearScan) {
    // For n = 3 the bounds are 0, 2 and 4 and the values run from -1.5 to 7 in steps of 0.5. All
    // are exact in binary, so some land exactly on a bound.
    for (std::size_t n = 0; n <= 9; ++n) {
        std::vector<double> b;
        for (std::size_t i = 0; i < n; ++i) {
            b.push_back(static_cast<double>(i) * 2);
        }
        for (double v = -1.5; v <= static_cast<double>(2 * n) + 1; v += 0.5) {
            histogram h(b);
            h.observe(v);
            std::vector<std::uint64_t> expected(n, 0);
            for (std::size_t i = 0; i < n; ++i) {
                expected[i] = v <= b[i] ? 1 : 0;
            }
            EXPECT_EQ(h.collect().cumulative_counts, expected) << "bounds " << n << " value " << v;
        }
    }
}

TEST(Histogram, NanIsCountedInNoFiniteBucket) {
    histogram h(bounds);
    h.observe(1);
    h.observe(std::numeric_limits<double>::quiet_NaN());
    const histogram_data data = h.collect();
    EXPECT_EQ(data.cumulative_counts, (std::vector<std::uint64_t>{0, 1, 1, 1}));
    EXPECT_EQ(data.count, 2u);
    // One NaN turns the whole sum into NaN, while the buckets still hold the 1 observed before it.
    EXPECT_TRUE(std::isnan(data.sum));
}

TEST(Histogram, WithoutBoundsCountsOnlyTheTotal) {
    histogram h(std::span<const double>{});
    h.observe(3);
    const histogram_data data = h.collect();
    EXPECT_TRUE(data.cumulative_counts.empty());
    EXPECT_EQ(data.count, 1u);
    EXPECT_EQ(data.sum, 3);
}

// Every collect swaps the sides; nothing observed on either side may get lost or counted
// twice across several rounds.
TEST(Histogram, CollectsKeepEveryObservationAcrossRounds) {
    histogram h(bounds);
    std::uint64_t expected_count = 0;
    double expected_sum = 0;
    std::vector<std::uint64_t> expected(bounds.size(), 0);
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i <= round; ++i) {
            // Multiples of 0.5 this small add up without rounding, so the sums can be compared
            // exactly. Round 2 observes 1, 1.5 and 2.
            const double v = 0.5 * (round + i);
            h.observe(v);
            ++expected_count;
            expected_sum += v;
            for (std::size_t b = 0; b < bounds.size(); ++b) {
                expected[b] += v <= bounds[b] ? 1 : 0;
            }
        }
        // Nothing is observed between the two collects, so the second must give the same totals
        // again.
        for (int twice = 0; twice < 2; ++twice) {
            const histogram_data data = h.collect();
            EXPECT_EQ(data.count, expected_count) << round;
            EXPECT_EQ(data.sum, expected_sum) << round;
            EXPECT_EQ(data.cumulative_counts, expected) << round;
        }
    }
}

TEST(HistogramTimer, ConvertsWholeSecondsAndNanoseconds) {
    using std::chrono::nanoseconds;
    EXPECT_EQ(to_seconds(nanoseconds(0)), 0.0);
    EXPECT_EQ(to_seconds(nanoseconds(1'500'000'000)), 1.5);
    EXPECT_EQ(to_seconds(nanoseconds(4'000'001)), 0.004000001);
    EXPECT_EQ(to_seconds(nanoseconds(12'000'000'007)), 12 + 7 / 1e9);
}

TEST(HistogramTimer, ObservesOnceWhenStoppedOrDropped) {
    histogram h(bounds);
    {
        auto timer = h.start_timer();
        timer.stop();
        // Neither the second stop nor the destructor may add another observation.
        timer.stop();
    }
    EXPECT_EQ(h.collect().count, 1u);
    {
        auto timer = h.start_timer();
        // The moved-from timer must stay silent when destroyed, so the count rises by one, from 1
        // to 2.
        auto moved = std::move(timer);
    }
    EXPECT_EQ(h.collect().count, 2u);
    const histogram_data data = h.collect();
    EXPECT_GE(data.sum, 0);
    EXPECT_EQ(data.cumulative_counts.back(), 2u); // both well under 10 s
}

} // namespace
} // namespace telvanor::registry
