#include "metrics/self_metrics.hpp"
#include "metrics/serve_req.hpp"
#include "support/run_together.hpp"
#include "support/scrape_sample.hpp"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace telvanor::metrics {
namespace {

// Scrapes that start together all need the self-metrics first; registering any of them twice
// would throw (a duplicate name), and every scrape must be counted and timed.
TEST(SelfMetricsConcurrent, FirstScrapesCreateEachMetricOnce) {
    registry::registry registry;
    self_metrics metrics(registry);
    constexpr int threads_count = 8;
    std::vector<unsigned> statuses(threads_count);
    test::run_together(threads_count, [&](int t) {
        statuses[t] = serve_req_with(http::request{"GET", "/metrics", {}, {}}, metrics).status;
    });
    EXPECT_EQ(statuses, std::vector<unsigned>(threads_count, 200));
    EXPECT_EQ(metrics.requests().value(), threads_count);
    const std::string body =
        serve_req_with(http::request{"GET", "/metrics", {}, {}}, metrics).body.text();
    EXPECT_EQ(test::sample_value(body, "http_request_duration_seconds_count{handler=\"all\"}"),
              std::to_string(threads_count));
}

TEST(SelfMetricsConcurrent, ProcessWideObjectsAreCreatedOnce) {
    constexpr int threads_count = 8;
    std::vector<const void*> seen(threads_count * 3);
    test::run_together(threads_count, [&](int t) {
        seen[3 * t] = &HTTP_COUNTER();
        seen[3 * t + 1] = &HTTP_BODY_GAUGE();
        seen[3 * t + 2] = &HTTP_REQ_HISTOGRAM();
    });
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 3u);
}

} // namespace
} // namespace telvanor::metrics
