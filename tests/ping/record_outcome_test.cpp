/*
 * Checks how a ping's round trip becomes a histogram observation, from rounding the duration,
 * through the bucket layout, to the labelled series that record_outcome feeds. The rounding and
 * layout tests work on values and a histogram of their own. The others record into the
 * process-wide registry and read the series back by target, so their exact counts hold only while
 * no two of them share a target.
 */
#include "error/error.hpp"
#include "error/error_kinds.hpp"
#include "ping/handle_ping_result.hpp"
#include "ping/ping_histogram.hpp"
#include "registry/registry.hpp"
#include "rtt_histogram.hpp"

#include <algorithm>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace telvanor::ping {
namespace {

using namespace std::chrono_literals;
using test::bucket;
using test::rtt_series;

// Every case records under a target of its own, so the cases share the process-wide
// histogram without seeing each other's observations.

TEST(WholeMilliseconds, Truncates) {
    EXPECT_EQ(whole_milliseconds(0ns), 0u);
    EXPECT_EQ(whole_milliseconds(999'999ns), 0u);
    EXPECT_EQ(whole_milliseconds(1ms), 1u);
    EXPECT_EQ(whole_milliseconds(12'700us), 12u);
    // The fraction is cut, not rounded: 2999.999999 ms gives 2999.
    EXPECT_EQ(whole_milliseconds(2s + 999'999'999ns), 2999u);
    // 876,000 hours are 3,153,600,000,000 ms, far beyond 32 bits, so a narrower type anywhere in
    // the conversion would show here. As nanoseconds the duration still fits a signed 64-bit
    // count.
    EXPECT_EQ(whole_milliseconds(std::chrono::hours(24 * 365 * 100)), 3'153'600'000'000u);
}

TEST(RecordedMilliseconds, AreWholeMillisecondsOrWholeMicrosecondsAsMilliseconds) {
    struct resolution_case {
        std::chrono::nanoseconds round_trip;
        double milliseconds;
        // Still a value in milliseconds, but cut to whole microseconds: 213'999 ns is 213 whole
        // microseconds, hence 0.213. A negative round trip is expected as 0 at both resolutions.
        double microseconds;
    };
    const resolution_case cases[] = {
        {0ns, 0, 0},
        {999ns, 0, 0},
        {1us, 0, 0.001},
        {213'999ns, 0, 0.213},
        {999'999ns, 0, 0.999},
        {1ms, 1, 1},
        {12'700'400ns, 12, 12.7},
        {2s + 999'999'999ns, 2999, 2999.999},
        {-5us, 0, 0},
    };
    for (const auto& c : cases) {
        // Doubles are compared exactly here, so a conversion that is off in the last bit fails.
        EXPECT_EQ(recorded_milliseconds(c.round_trip, config::rtt_resolution::milliseconds),
                  c.milliseconds)
            << c.round_trip.count() << " ns";
        EXPECT_EQ(recorded_milliseconds(c.round_trip, config::rtt_resolution::microseconds),
                  c.microseconds)
            << c.round_trip.count() << " ns";
    }
}

// The microsecond layout, in a series of its own over the family's bounds: round trips below
// a millisecond fall in distinct classic and exponential buckets, and only 0 in the zero
// bucket.
TEST(RttNativeLayout, MicrosecondsResolveRoundTripsBelowAMillisecond) {
    EXPECT_EQ(rtt_native_layout_of(config::rtt_resolution::milliseconds).zero_threshold, 0.5);
    EXPECT_TRUE(rtt_native_layout_of(config::rtt_resolution::milliseconds).whole_values);
    const auto layout = rtt_native_layout_of(config::rtt_resolution::microseconds);
    registry::histogram series(rtt_bucket_bounds, layout);
    // Keep these in ascending order: the loop that builds the expected exponential buckets merges
    // a value only with the bucket before it. 5000 lies above the last classic bound, 4000, so it
    // appears in the total count but in no classic bucket.
    const double observed[] = {0, 0.001, 0.1, 0.213, 0.3, 0.45, 0.8, 5000};
    for (double ms : observed)
        series.observe(ms);
    const auto data = series.collect();
    EXPECT_EQ(data.zero_count, 1u);
    // Cumulative: 0.125 holds 0, 0.001 and 0.1; 0.25 adds 0.213; 0.5 adds 0.3 and 0.45.
    EXPECT_EQ(data.cumulative_counts.at(0), 3u);
    EXPECT_EQ(data.cumulative_counts.at(1), 4u);
    EXPECT_EQ(data.cumulative_counts.at(2), 6u);
    // The bound 1 adds 0.8, which makes 7; the eighth observation is the 5000.
    EXPECT_EQ(data.cumulative_counts.at(3), 7u);
    EXPECT_EQ(data.count, 8u);
    std::vector<registry::native_bucket> expected;
    // Derives the expected buckets from index_of. Zero is skipped because it is counted in
    // zero_count instead.
    for (double ms : observed) {
        if (ms == 0)
            continue;
        const auto index = registry::native_buckets::index_of(std::min(ms, 5000.0), layout.schema);
        if (!expected.empty() && expected.back().index == index)
            ++expected.back().count;
        else
            expected.push_back({index, 1});
    }
    EXPECT_EQ(data.native_buckets, expected);
    // Eight observations less the zero leave seven. Two neighbours sharing an index would have
    // merged into one entry above, so the size proves that they are all distinct.
    EXPECT_EQ(expected.size(), 7u) << "each value in a bucket of its own";
}

// Outcomes recorded under a target of their own, and the whole milliseconds the series must
// then hold: every cumulative bucket, the count and the sum follow from those.
struct recording_case {
    const char* name;
    const char* target;
    std::vector<echo::outcome> outcomes;
    std::vector<double> recorded;
};

void PrintTo(const recording_case& c, std::ostream* out) {
    *out << c.name;
}

class RecordOutcomeCases : public testing::TestWithParam<recording_case> {};

// The expected count of a bucket is the number of recorded values at or below its bound, since
// buckets are cumulative. For {2, 5000}, bounds below 2 hold 0 and the rest hold 1, while the
// count is 2 and the sum 5002.
TEST_P(RecordOutcomeCases, RecordsWholeMillisecondsInEveryBucket) {
    const auto& c = GetParam();
    for (const auto& outcome : c.outcomes)
        record_outcome(outcome, host_record(c.target, {}));
    auto series = rtt_series(c.target);
    ASSERT_TRUE(series);
    for (double bound : PING_HISTOGRAM().bounds())
        EXPECT_EQ(bucket(*series, bound),
                  static_cast<std::uint64_t>(std::count_if(c.recorded.begin(), c.recorded.end(),
                                                           [&](double ms) { return ms <= bound; })))
            << "bucket " << bound;
    EXPECT_EQ(series->histogram.count, c.recorded.size());
    // Exact equality is sound because the recorded values are small whole numbers, which doubles
    // add without rounding.
    EXPECT_EQ(series->histogram.sum, std::accumulate(c.recorded.begin(), c.recorded.end(), 0.0));
}

const recording_case recording_cases[] = {
    {.name = "AReplyIsRecordedAsItsWholeMilliseconds",
     .target = "reply-12.7",
     .outcomes = {echo::reply{12'700us}},
     .recorded = {12}},
    {.name = "ASubMillisecondReplyCountsInEveryBucket",
     .target = "reply-0.4",
     .outcomes = {echo::reply{400us}, echo::reply{999us}},
     .recorded = {0, 0}},
    {.name = "NoReplyCountsAs5000InInfOnly",
     .target = "silent",
     .outcomes = {echo::reply{2ms}, echo::no_reply{}},
     .recorded = {2, 5000}},
};

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, RecordOutcomeCases, testing::ValuesIn(recording_cases),
                         [](const testing::TestParamInfo<recording_case>& tested) {
                             return tested.param.name;
                         });

TEST(RecordOutcome, AnEchoErrorIsThrownWithContextAndNotRecorded) {
    try {
        // The error takes the place of an outcome. record_outcome must throw it with the host's
        // address in the outer message and the original text as the only cause. If nothing is
        // thrown, FAIL returns from the test at once.
        record_outcome(internal_error(), host_record("2001:db8::7", {}));
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.message(), "Couldn't ping 2001:db8::7");
        ASSERT_EQ(e.causes().size(), 1u);
        EXPECT_EQ(e.causes()[0], "internal error");
    }
    // The throw must come before a series is created: even an empty one for this target would fail
    // here.
    EXPECT_FALSE(rtt_series("2001:db8::7"));
}

TEST(RecordOutcome, SeriesCarryTheHostLabelsAndDifferByTarget) {
    // The series does not copy the host's labels as they are: `severity` comes out as `priority`,
    // and `interval` is left out. Labels the host lacks are still present, `expected` as "up" and
    // the others empty.
    config::label_map labels{{"severity", "critical"}, {"team", "net"}, {"interval", "250"}};
    record_outcome(echo::reply{1ms}, host_record("twin-a", labels));
    record_outcome(echo::reply{1ms}, host_record("twin-b", labels));
    auto a = rtt_series("twin-a");
    auto b = rtt_series("twin-b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->histogram.count, 1u);
    EXPECT_EQ(b->histogram.count, 1u);
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto& l : a->labels->labels)
        seen.emplace_back(l.name, l.value);
    // ElementsAre also fixes the order and the number of labels, so an added, dropped or moved
    // label fails.
    EXPECT_THAT(seen, testing::ElementsAre(
                          testing::Pair("device", ""), testing::Pair("expected", "up"),
                          testing::Pair("interface", ""), testing::Pair("priority", "critical"),
                          testing::Pair("target", "twin-a"), testing::Pair("team", "net"),
                          testing::Pair("vantage", "")));
}

TEST(PingHistogram, HasTheFixedDefinition) {
    // Recording first makes sure that the family exists, even when this test runs alone.
    record_outcome(echo::reply{1ms}, host_record("definition", {}));
    for (auto& family : registry::default_registry().gather()) {
        if (family.name != "ping_rtt_milliseconds")
            continue;
        EXPECT_EQ(family.help, "The ping round trip time in milliseconds");
        EXPECT_EQ(family.type, registry::metric_type::histogram);
        EXPECT_THAT(family.bounds, testing::ElementsAreArray(rtt_bucket_bounds));
        return;
    }
    // Reached only when no gathered family has the name, since a match returns from inside the
    // loop.
    ADD_FAILURE() << "ping_rtt_milliseconds not registered";
}

// The bounds that the packaged rules, the README's queries and its sizing name: a change to
// the list that moves them must change those too. 39 buckets per target with +Inf, replies
// only up to le="4000", a 0 ms reply alone in le="0.125".
TEST(ping_histogram, BoundsKeepWhatQueriesReadFromThem) {
    // The added one is the +Inf bucket, which the list of bounds does not contain: 38 finite
    // bounds make 39 buckets.
    EXPECT_EQ(rtt_bucket_bounds.size() + 1, 39u);
    EXPECT_EQ(rtt_bucket_bounds.back(), 4000.0);
    EXPECT_EQ(rtt_bucket_bounds.front(), 0.125);
}

} // namespace
} // namespace telvanor::ping
