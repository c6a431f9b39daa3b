#include "registry/histogram.hpp"
#include "registry/native_buckets.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace telvanor::registry {
namespace {

// Bucket i holds (2^((i-1)/2^s), 2^(i/2^s)]: on an edge a value belongs below it.
TEST(NativeBuckets, IndexIsTheBucketWhoseUpperEdgeIsTheFirstNotBelowTheValue) {
    const struct {
        double value;
        int schema;
        std::int32_t index;
    } cases[] = {
        {1, 0, 0},
        {1, 3, 0},
        {1, 8, 0},
        {2, 0, 1},
        {2, 3, 8},
        {2.0000001, 3, 9},
        {0.5, 3, -8},
        {0.5000001, 3, -7},
        {1.0905077, 3, 1}, // 2^(1/8)
                           // = 1.0905077...
        {1.0905078, 3, 2},
        {3, 0, 2},
        {4, 0, 2},
        {4000, 3, 96},
        {5000, 3, 99},
        {1e-300, 0, -996},
        {1.5, 1, 2},
        {1.4142135, 1, 1},
        {1.4142136, 1, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(native_buckets::index_of(c.value, c.schema), c.index)
            << c.value << " at schema " << c.schema;
}

// Against the definition in long double, for every whole millisecond a ping can record and
// every schema: no whole number but a power of two lies on an edge.
TEST(NativeBuckets, IndexMatchesTheDefinitionForEveryWholeMillisecond) {
    for (int schema = 0; schema <= 8; ++schema) {
        for (int v = 1; v <= 5000; ++v) {
            const long double scaled = std::log2(static_cast<long double>(v)) * (1 << schema);
            const auto expected = static_cast<std::int32_t>(std::ceil(scaled - 1e-12L));
            ASSERT_EQ(native_buckets::index_of(v, schema), expected) << v << " at " << schema;
        }
    }
}

TEST(NativeBuckets, SlotsRunFromTheZeroBucketToTheHighestValue) {
    const native_buckets ping(native_layout{3, 0.5, 5000});
    EXPECT_EQ(ping.first_index(), -7);
    EXPECT_EQ(ping.slots(), 1u + 107u); // the zero bucket, then -7 .. 99
    const struct {
        double value;
        std::size_t slot;
    } cases[] = {
        {0, 0},
        {0.5, 0},
        {-0.5, 0},
        {0.50001, 1},
        {1, 8},
        {5000, 107},
        {5000.1, 107}, // beyond the range: the last bucket
        {1e300, 107},
        {std::numeric_limits<double>::infinity(), 107},
        {-0.6, native_buckets::no_slot},
        {-std::numeric_limits<double>::infinity(), native_buckets::no_slot},
        {std::numeric_limits<double>::quiet_NaN(), native_buckets::no_slot},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ping.slot_of(c.value), c.slot) << c.value;

    // A threshold between edges: a value just above it counts in the first bucket above.
    const native_buckets between(native_layout{3, 0.9, 10});
    EXPECT_EQ(between.first_index(), 0);
    EXPECT_EQ(between.slot_of(0.91), 1u);
}

std::vector<native_bucket>
buckets(std::initializer_list<std::pair<std::int32_t, std::uint64_t>> l) {
    std::vector<native_bucket> out;
    for (auto [index, count] : l)
        out.push_back({index, count});
    return out;
}

// The same observations in both layouts, over several collects (each swaps the sides).
TEST(NativeBuckets, HistogramKeepsBothLayoutsOfTheSameObservations) {
    const std::vector<double> bounds = {1, 10, 100};
    histogram h(bounds, native_layout{3, 0.5, 5000});
    EXPECT_TRUE(h.collect().native_buckets.empty());
    for (double v : {0.0, 0.0, 1.0, 2.0, 2.0, 3.0})
        h.observe(v);
    h.collect();
    for (double v : {5000.0, 7000.0, -3.0, std::numeric_limits<double>::quiet_NaN(), 3.0})
        h.observe(v);
    const histogram_data data = h.collect();
    EXPECT_EQ(data.count, 11u);
    EXPECT_EQ(data.cumulative_counts, (std::vector<std::uint64_t>{4, 8, 8}));
    EXPECT_EQ(data.zero_count, 2u);
    EXPECT_EQ(data.native_buckets, buckets({{0, 1}, {8, 2}, {13, 2}, {99, 2}}));
    const histogram_data again = h.collect();
    EXPECT_EQ(again.zero_count, 2u);
    EXPECT_EQ(again.native_buckets, data.native_buckets);
}

TEST(NativeBuckets, HistogramWithoutLayoutKeepsNone) {
    const std::vector<double> bounds = {1};
    histogram h(bounds);
    h.observe(0);
    h.observe(3);
    const histogram_data data = h.collect();
    EXPECT_EQ(data.zero_count, 0u);
    EXPECT_TRUE(data.native_buckets.empty());
}

} // namespace
} // namespace telvanor::registry
