#include "error/error.hpp"
#include "error/error_kinds.hpp"
#include "ping/handle_ping_result.hpp"
#include "ping/ping_histogram.hpp"
#include "registry/registry.hpp"
#include "rtt_histogram.hpp"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telvanor::ping {
namespace {

using namespace std::chrono_literals;
using test::bucket;
using test::rtt_series;

// Every case records under a target of its own, so the cases share the process-wide
// histogram without seeing each other's observations.

TEST(whole_milliseconds, Truncates) {
    EXPECT_EQ(whole_milliseconds(0ns), 0u);
    EXPECT_EQ(whole_milliseconds(999'999ns), 0u);
    EXPECT_EQ(whole_milliseconds(1ms), 1u);
    EXPECT_EQ(whole_milliseconds(12'700us), 12u);
    EXPECT_EQ(whole_milliseconds(2s + 999'999'999ns), 2999u);
    EXPECT_EQ(whole_milliseconds(std::chrono::hours(24 * 365 * 100)), 3'153'600'000'000u);
}

TEST(record_outcome, AReplyIsRecordedAsItsWholeMilliseconds) {
    record_outcome(echo::reply{12'700us}, host_record("reply-12.7", {}));
    auto series = rtt_series("reply-12.7");
    ASSERT_TRUE(series);
    EXPECT_EQ(bucket(*series, 10), 0u);
    EXPECT_EQ(bucket(*series, 15), 1u);
    EXPECT_EQ(bucket(*series, 4000), 1u);
    EXPECT_EQ(series->histogram.count, 1u);
    EXPECT_EQ(series->histogram.sum, 12.0);
}

TEST(record_outcome, ASubMillisecondReplyCountsInEveryBucket) {
    record_outcome(echo::reply{400us}, host_record("reply-0.4", {}));
    record_outcome(echo::reply{999us}, host_record("reply-0.4", {}));
    auto series = rtt_series("reply-0.4");
    ASSERT_TRUE(series);
    EXPECT_THAT(series->histogram.cumulative_counts, testing::Each(2u));
    EXPECT_EQ(series->histogram.count, 2u);
    EXPECT_EQ(series->histogram.sum, 0.0);
}

TEST(record_outcome, NoReplyCountsAs5000InInfOnly) {
    record_outcome(echo::reply{2ms}, host_record("silent", {}));
    record_outcome(echo::no_reply{}, host_record("silent", {}));
    auto series = rtt_series("silent");
    ASSERT_TRUE(series);
    EXPECT_EQ(bucket(*series, 4000), 1u);
    EXPECT_EQ(series->histogram.count, 2u);
    EXPECT_EQ(series->histogram.sum, 5002.0);
}

TEST(record_outcome, AnEchoErrorIsThrownWithContextAndNotRecorded) {
    try {
        record_outcome(internal_error(), host_record("2001:db8::7", {}));
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.message(), "Couldn't ping 2001:db8::7");
        ASSERT_EQ(e.causes().size(), 1u);
        EXPECT_EQ(e.causes()[0], "internal error");
    }
    EXPECT_FALSE(rtt_series("2001:db8::7"));
}

TEST(record_outcome, SeriesCarryTheHostLabelsAndDifferByTarget) {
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
    EXPECT_THAT(seen, testing::ElementsAre(
                          testing::Pair("device", ""), testing::Pair("expected", "up"),
                          testing::Pair("interface", ""), testing::Pair("priority", "critical"),
                          testing::Pair("target", "twin-a"), testing::Pair("team", "net"),
                          testing::Pair("vantage", "")));
}

TEST(ping_histogram, HasTheFixedDefinition) {
    record_outcome(echo::reply{1ms}, host_record("definition", {}));
    for (auto& family : registry::default_registry().gather()) {
        if (family.name != "ping_rtt_milliseconds")
            continue;
        EXPECT_EQ(family.help, "The ping round trip time in milliseconds");
        EXPECT_EQ(family.type, registry::metric_type::histogram);
        EXPECT_THAT(family.bounds,
                    testing::ElementsAre(0.125, 0.25, 0.5, 1, 1.5, 2, 2.5, 5, 7.5, 10, 15, 20, 25,
                                         30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 90, 100, 125,
                                         150, 175, 200, 250, 300, 400, 500, 750, 1000, 2000, 4000));
        return;
    }
    ADD_FAILURE() << "ping_rtt_milliseconds not registered";
}

} // namespace
} // namespace telvanor::ping
