#include "registry/bucket_cells.hpp"
#include "registry/histogram.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace telvanor::registry {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

std::size_t first_bound_not_below(const std::vector<double>& bounds, double v) {
    std::size_t i = 0;
    while (i < bounds.size() && !(bounds[i] >= v)) {
        ++i;
    }
    return i;
}

// Values on, just beside and between every cut a family can have: the classic bounds, the
// exponential edges and the zero threshold, in both signs.
std::vector<double> probes(const std::vector<double>& bounds, const native_buckets& native) {
    std::vector<double> edges = bounds;
    edges.push_back(native.layout().zero_threshold);
    edges.push_back(-native.layout().zero_threshold);
    for (std::int32_t index = native.first_index() - 2;
         index < native.first_index() + static_cast<std::int32_t>(native.slots()) + 1; ++index) {
        edges.push_back(native.upper_edge(index));
    }
    std::vector<double> out = {-inf, inf, std::numeric_limits<double>::quiet_NaN(), 0, -0.0};
    for (double e : edges) {
        out.insert(out.end(), {e, std::nextafter(e, -inf), std::nextafter(e, inf), e * 0.97,
                               e * 1.03, std::floor(e), std::ceil(e)});
    }
    return out;
}

const std::vector<double> ping_bounds = {0.125, 0.25, 0.5, 1,   1.5, 2,    2.5,  5,   7.5, 10,
                                         15,    20,   25,  30,  35,  40,   45,   50,  55,  60,
                                         65,    70,   75,  80,  90,  100,  125,  150, 175, 200,
                                         250,   300,  400, 500, 750, 1000, 2000, 4000};

// A cell lies inside one bucket of each layout: the buckets of any value are those of its cell.
TEST(BucketCells, EveryValueLiesInTheBucketsOfItsCell) {
    const struct {
        std::vector<double> bounds;
        native_layout layout;
    } families[] = {
        {ping_bounds, {3, 0.5, 5000}},
        {{0.001, 0.01, 0.1, 1, 10}, {2, 0.001, 20}},
        {{1, 2, 4, 8}, {0, 0.9, 8}}, // bounds on the edges
        {{}, {8, 0.01, 10}},
    };
    for (const auto& f : families) {
        const bucket_cells cells(f.bounds, f.layout);
        const native_buckets& native = *cells.native();
        for (double v : probes(f.bounds, native)) {
            const std::size_t cell = cells.cell_of(v);
            ASSERT_LT(cell, cells.size()) << v;
            EXPECT_EQ(cells.classic_bucket(cell), first_bound_not_below(f.bounds, v)) << v;
            EXPECT_EQ(cells.native_slot(cell), native.slot_of(v)) << v;
        }
    }
}

// With whole values the cells are runs of whole numbers: every whole number still lies in its
// own buckets, and the family needs far fewer cells.
TEST(BucketCells, WholeValuesLieInTheBucketsOfTheirCellWithFewerCells) {
    const bucket_cells exact(ping_bounds, native_layout{3, 0.5, 5000});
    const bucket_cells whole(ping_bounds, native_layout{3, 0.5, 5000, true});
    const native_buckets& native = *whole.native();
    for (double v = -3; v <= 6000; ++v) {
        const std::size_t cell = whole.cell_of(v);
        ASSERT_EQ(whole.classic_bucket(cell), first_bound_not_below(ping_bounds, v)) << v;
        ASSERT_EQ(whole.native_slot(cell), native.slot_of(v)) << v;
    }
    for (double v : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(whole.classic_bucket(whole.cell_of(v)), first_bound_not_below(ping_bounds, v));
        EXPECT_EQ(whole.native_slot(whole.cell_of(v)), native.slot_of(v));
    }
    EXPECT_LT(whole.size(), 115u);
    EXPECT_GT(exact.size(), whole.size() + 25);
}

TEST(BucketCells, WithoutNativeLayoutTheCellsAreTheClassicBuckets) {
    const std::vector<double> bounds = {1, 2, 3};
    const bucket_cells cells(bounds, std::nullopt);
    EXPECT_EQ(cells.native(), nullptr);
    EXPECT_EQ(cells.size(), bounds.size() + 2); // above every bound, and NaN
    for (double v :
         {-inf, 0.5, 1.0, 1.5, 3.0, 3.5, inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(cells.classic_bucket(cells.cell_of(v)), first_bound_not_below(bounds, v)) << v;
        EXPECT_EQ(cells.native_slot(cells.cell_of(v)), native_buckets::no_slot) << v;
    }
}

// A side's cells count only between two collects; the totals carry the rest. Cells first seen
// in a later collect must merge in order with those already totalled.
TEST(BucketCells, TotalsGrowInOrderAcrossCollects) {
    histogram h(ping_bounds, native_layout{3, 0.5, 5000, true});
    const std::vector<std::vector<double>> rounds = {{20, 20, 5000},   {}, {0, 21, 20, 3000},
                                                     {1, 1, 4000, 20}, {}, {5000}};
    std::vector<double> all;
    for (const auto& round : rounds) {
        for (double v : round) {
            h.observe(v);
            all.push_back(v);
        }
        const histogram_data got = h.collect();
        histogram expected(ping_bounds, native_layout{3, 0.5, 5000});
        for (double v : all) {
            expected.observe(v);
        }
        const histogram_data want = expected.collect();
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(got.sum, want.sum);
        EXPECT_EQ(got.cumulative_counts, want.cumulative_counts);
        EXPECT_EQ(got.zero_count, want.zero_count);
        EXPECT_EQ(got.native_buckets, want.native_buckets);
    }
}

} // namespace
} // namespace telvanor::registry
