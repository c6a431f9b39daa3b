#include "exposition/text_encoder.hpp"
#include "ping/handle_ping_result.hpp"
#include "ping/ping_histogram.hpp"
#include "ping/rtt_labels.hpp"
#include "registry/registry.hpp"
#include "support/protobuf_check.hpp"
#include "support/protobuf_snapshot.hpp"

#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace telvanor::ping {
namespace {

using namespace std::chrono_literals;

// Round trips as the echo client hands them over (none: no reply), below, at and above a
// millisecond.
const std::optional<std::chrono::nanoseconds> round_trips[] = {400us, 213'999ns, 12'700'400ns,
                                                               999'999ns, std::nullopt};

// What the text body holds for them at each resolution: whole milliseconds with the
// sub-millisecond buckets equal to each other, or milliseconds with microseconds, the sum a
// double rendered as every other one is.
std::string expected_text(const std::vector<std::uint64_t>& cumulative, const char* sum) {
    std::string text = "# HELP ping_rtt_milliseconds The ping round trip time in milliseconds\n"
                       "# TYPE ping_rtt_milliseconds histogram\n";
    const char* labels = "device=\"\",expected=\"up\",interface=\"\",priority=\"notice\","
                         "target=\"192.0.2.7\",team=\"\",vantage=\"\"";
    for (std::size_t i = 0; i < rtt_bucket_bounds.size(); ++i)
        text += fmt::format("ping_rtt_milliseconds_bucket{{{},le=\"{}\"}} {}\n", labels,
                            rtt_bucket_bounds[i], i < cumulative.size() ? cumulative[i] : 4);
    text += fmt::format("ping_rtt_milliseconds_bucket{{{},le=\"+Inf\"}} 5\n", labels);
    text += fmt::format("ping_rtt_milliseconds_sum{{{}}} {}\n", labels, sum);
    text += fmt::format("ping_rtt_milliseconds_count{{{}}} 5\n", labels);
    return text;
}

struct body_case {
    const char* name;
    config::rtt_resolution resolution;
    std::vector<double> recorded;
    // Cumulative counts of the first buckets (0.125, 0.25, 0.5, 1, ...); 4 from there on.
    std::vector<std::uint64_t> cumulative;
    const char* sum;
    double zero_threshold; // of the exponential buckets: half a step of the resolution
};

void PrintTo(const body_case& c, std::ostream* out) {
    *out << c.name;
}

class RecordedBodies : public testing::TestWithParam<body_case> {};

// The whole recording path into a registry of its own: the family as PING_HISTOGRAM defines it
// at the case's resolution, the conversion of each round trip, the text and protobuf encoders.
TEST_P(RecordedBodies, RenderTheRoundTripsAtTheirResolution) {
    const auto& c = GetParam();
    registry::registry registry;
    auto& series = register_ping_histogram(registry, c.resolution)
                       .with_labels(rtt_label_values("192.0.2.7", {}));
    std::vector<double> observed;
    for (const auto& round_trip : round_trips) {
        observed.push_back(round_trip ? recorded_milliseconds(*round_trip, c.resolution)
                                      : no_reply_milliseconds);
        series.observe(observed.back());
    }
    EXPECT_EQ(observed, c.recorded);
    const auto families = registry.gather();
    std::string text;
    exposition::encode_text(families, text);
    // Bucket lines in full, as every other body writes them: 39 of them, up to 4000 and +Inf.
    const std::vector<std::uint64_t> all_four(rtt_bucket_bounds.size(), 4);
    std::vector<std::uint64_t> cumulative = c.cumulative;
    cumulative.insert(cumulative.end(), all_four.begin() + c.cumulative.size(), all_four.end());
    EXPECT_EQ(text, expected_text(cumulative, c.sum));

    // The protobuf body, read by an independent decoder, agrees with the text and holds the
    // exponential buckets of these observations under the resolution's layout.
    std::string protobuf;
    test::encode_protobuf(families, protobuf);
    const auto verdict = test::check_with_decoder(
        protobuf, text, families,
        fmt::format("ping_rtt_milliseconds\t0\t{}\n", fmt::join(observed, " ")));
    EXPECT_TRUE(verdict.agrees) << verdict.report;
    ASSERT_TRUE(families.at(0).native);
    EXPECT_EQ(families.at(0).native->zero_threshold, c.zero_threshold);
}

const body_case body_cases[] = {
    // 12 ms counts from the bucket 15 on (index 10).
    {.name = "Milliseconds",
     .resolution = config::rtt_resolution::milliseconds,
     .recorded = {0, 0, 12, 0, 5000},
     .cumulative = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
     .sum = "5012",
     .zero_threshold = 0.5},
    // 0.213 alone up to 0.25, then 0.4; 0.999 from 1 on; 12.7 from 15 on.
    {.name = "Microseconds",
     .resolution = config::rtt_resolution::microseconds,
     .recorded = {0.4, 0.213, 12.7, 0.999, 5000},
     .cumulative = {0, 1, 2, 3, 3, 3, 3, 3, 3, 3},
     .sum = "5014.312",
     .zero_threshold = 0.0005},
};

INSTANTIATE_TEST_SUITE_P(Resolutions, RecordedBodies, testing::ValuesIn(body_cases),
                         [](const testing::TestParamInfo<body_case>& tested) {
                             return tested.param.name;
                         });

// The process-wide family records whole milliseconds unless told otherwise, and
// record_outcome renders the same body as the registry of its own above.
TEST(RecordedBodies, RecordOutcomeRendersTheMillisecondBody) {
    const host_record host("192.0.2.7", {});
    for (const auto& round_trip : round_trips)
        record_outcome(round_trip ? echo::outcome(echo::reply{*round_trip})
                                  : echo::outcome(echo::no_reply{}),
                       host);
    auto families = registry::default_registry().gather();
    std::erase_if(families, [](const auto& f) { return f.name != "ping_rtt_milliseconds"; });
    ASSERT_EQ(families.size(), 1u);
    std::erase_if(families[0].metrics, [](const registry::metric_sample& s) {
        return s.labels->text().find("target=\"192.0.2.7\"") == std::string::npos;
    });
    std::string text;
    exposition::encode_text(families, text);
    EXPECT_EQ(text, expected_text({3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, "5012"));
}

} // namespace
} // namespace telvanor::ping
