#include "prometheus_server.hpp"
#include "support/fake_host.hpp"
#include "support/process.hpp"
#include "support/root.hpp"

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace telvanor {
namespace {

using namespace std::chrono_literals;
using test::child_process;
using test::prometheus_server;
using test::temp_file;
using test::values_by;

// The shipped rules and dashboard against real data: the daemon pings the loopback address
// (every echo answered) and a silent fake host (every echo lost); a Prometheus of the test's
// own scrapes it every second with the rules loaded, and everything is read back through its
// query API. A Prometheus with native histograms on takes the round trips in as native
// histograms and gets the native rules; the classic one gets the classic rules.

const std::string packaging_dir = std::string(TELVANOR_SOURCE_DIR) + "/packaging/";
const std::string classic_rules_path = packaging_dir + "telvanor-rules.yml";
const std::string native_rules_path = packaging_dir + "telvanor-native-rules.yml";
const std::string dashboard_path = packaging_dir + "telvanor-dashboard.json";

// A rate over a series' first samples is 0 of 0 (NaN) until two of them differ, as when a
// scrape lands before the next echo is recorded; a poll for a settled value waits past that.
bool has_number(const std::map<std::string, double>& values, const std::string& target) {
    auto found = values.find(target);
    return found != values.end() && !std::isnan(found->second);
}

// Polls `promql` until `done` holds for its values by target, or `limit` passes.
std::map<std::string, double> poll(const prometheus_server& server, const std::string& promql,
                                   const std::function<bool(std::map<std::string, double>&)>& done,
                                   std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::map<std::string, double> values;
    while (std::chrono::steady_clock::now() < deadline) {
        values = values_by(server.query(promql), "target");
        if (done(values))
            break;
        std::this_thread::sleep_for(1s);
    }
    return values;
}

// Grafana fills in its variables before a query reaches Prometheus; these stand in for "all".
std::string as_grafana_sends_it(std::string expr) {
    expr = std::regex_replace(expr, std::regex(R"(\$__rate_interval)"), "1m");
    expr = std::regex_replace(expr, std::regex(R"(\$__range)"), "5m");
    return std::regex_replace(expr, std::regex(R"(\$(vantage|team|device|target|instance)\b)"),
                              ".*");
}

// The two layouts a Prometheus can keep the round trips in, each with its rules file.
struct layout_case {
    const char* name;
    std::string rules_path;
    std::vector<std::string> features;
    // Only native histograms: one series per target, and no classic bucket, sum or count.
    bool native;
    std::chrono::seconds loss_limit;
    // Whether the loopback host's 90th percentile fits its replies, each well under a
    // millisecond and recorded as 0: anywhere in the classic buckets' range below 4000 ms,
    // or at the native buckets' zero.
    bool (*loopback_latency_fits)(double milliseconds);
    // Whether the silent host, which gets no reply, has a latency series: the classic rules
    // give it one of NaN, leaving its lost echoes out (over all buckets it would read
    // 4000 ms), the native rules none.
    bool silent_latency_listed;
};

void PrintTo(const layout_case& c, std::ostream* out) {
    *out << c.name;
}

class PrometheusEndToEnd : public ::testing::TestWithParam<layout_case> {
protected:
    void SetUp() override {
        TELVANOR_REQUIRE_ROOT();
        silent_ = std::make_unique<test::fake_host>();
        silent_->behave({test::reply_style::silent});
        silent_address_ = silent_->ipv4().to_string();
        daemon_port_ = test::free_tcp_port();
        config_ = std::make_unique<temp_file>(
            "listener = \"127.0.0.1:" + std::to_string(daemon_port_) +
            "\"\n"
            "[hosts.\"127.0.0.1\"]\n"
            "device = \"loopback\"\nteam = \"network\"\nvantage = \"e2e\"\n"
            "[hosts.\"" +
            silent_address_ +
            "\"]\n"
            "device = \"silent\"\nteam = \"network\"\nvantage = \"e2e\"\n");
        daemon_ = std::make_unique<child_process>(
            std::vector<std::string>{test::daemon_path(), config_->path()});
        for (int i = 0; i < 3000 && !test::port_accepts(daemon_port_); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(test::port_accepts(daemon_port_)) << daemon_->out() << daemon_->err();
    }

    void start_prometheus(const std::string& rules_path,
                          const std::vector<std::string>& features = {}) {
        prometheus_ = std::make_unique<prometheus_server>(daemon_port_, rules_path, features);
        ASSERT_TRUE(prometheus_->wait_until_ready(60s)) << prometheus_->log();
    }

    // Every dashboard query evaluates without error and returns data, and the variables list
    // what the daemon exports.
    void expect_dashboard_works() {
        auto dashboard = boost::json::parse(test::file_text(dashboard_path)).as_object();
        std::size_t queries = 0;
        for (const auto& panel : dashboard.at("panels").as_array()) {
            const auto& title = panel.at("title").as_string();
            for (const auto& target : panel.at("targets").as_array()) {
                std::string expr = as_grafana_sends_it(std::string(target.at("expr").as_string()));
                auto answer = prometheus_->query(expr);
                ++queries;
                ASSERT_EQ(answer.at("status"), "success") << title << ": " << expr << "\n"
                                                          << boost::json::serialize(answer);
                EXPECT_FALSE(answer.at("data").at("result").as_array().empty())
                    << title << ": " << expr;
            }
        }
        EXPECT_GE(queries, 5u);

        for (const auto& variable : dashboard.at("templating").at("list").as_array()) {
            const auto& fields = variable.as_object();
            std::string query = fields.contains("definition")
                                    ? std::string(fields.at("definition").as_string())
                                    : std::string();
            std::smatch parts;
            if (!std::regex_match(query, parts, std::regex(R"(label_values\((.*), (\w+)\))")))
                continue;
            auto body = prometheus_->get("/api/v1/label/" + parts[2].str() + "/values",
                                         {{"match[]", as_grafana_sends_it(parts[1].str())}});
            auto values = boost::json::parse(body).at("data").as_array();
            EXPECT_FALSE(values.empty()) << query;
            if (parts[2] == "vantage") {
                EXPECT_EQ(values, boost::json::array{"e2e"});
            }
            if (parts[2] == "device") {
                EXPECT_EQ(values, (boost::json::array{"loopback", "silent"}));
            }
        }
    }

    // One native histogram per ping series (histogram_count reads nothing else), no classic
    // bucket, sum or count series; the endpoint's own metrics (a classic histogram of 11
    // bounds, a counter, a gauge) beside them, and nothing more in a scrape.
    void expect_native_series_only() {
        auto series = poll(
            *prometheus_, "histogram_count(ping_rtt_milliseconds)",
            [&](auto& v) { return v.size() == 2; }, 60s);
        EXPECT_EQ(series.size(), 2u) << prometheus_->log();
        EXPECT_TRUE(values_by(prometheus_->query("{__name__=~\"ping_rtt_milliseconds_.+\"}"), "le")
                        .empty());
        auto own = poll(
            *prometheus_, "count({__name__=~\"http_.+\",job=\"telvanor\"})",
            [&](auto& v) { return v[""] == 16.0; }, 10s);
        EXPECT_EQ(own[""], 16.0);
        auto scraped = poll(
            *prometheus_, "scrape_samples_scraped{job=\"telvanor\"}",
            [&](auto& v) { return v[""] == 2.0 + 16.0; }, 10s);
        EXPECT_EQ(scraped[""], 2.0 + 16.0);
    }

    void TearDown() override {
        // Stopped by PID, the daemon first so that nothing is left pinging the fake host.
        if (daemon_) {
            EXPECT_EQ(daemon_->wait_for(0ms), std::nullopt) << daemon_->out() << daemon_->err();
            daemon_->stop();
        }
        prometheus_.reset();
        silent_.reset();
    }

    std::unique_ptr<test::fake_host> silent_;
    std::string silent_address_;
    unsigned short daemon_port_ = 0;
    std::unique_ptr<temp_file> config_;
    std::unique_ptr<child_process> daemon_;
    std::unique_ptr<prometheus_server> prometheus_;
};

TEST_P(PrometheusEndToEnd, RulesAndDashboardWorkOnRealScrapes) {
    const layout_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_prometheus(c.rules_path, c.features));
    if (c.native)
        expect_native_series_only();

    // Loss: every loopback echo answered, every echo to the silent host lost (after its 3 s
    // timeout, so its series appears a few seconds late).
    auto loss = poll(
        *prometheus_, "target:ping_loss:ratio_rate5m",
        [&](auto& v) { return has_number(v, "127.0.0.1") && has_number(v, silent_address_); },
        c.loss_limit);
    ASSERT_TRUE(loss.contains("127.0.0.1")) << prometheus_->log();
    ASSERT_TRUE(loss.contains(silent_address_)) << prometheus_->log();
    EXPECT_EQ(loss["127.0.0.1"], 0.0);
    EXPECT_EQ(loss[silent_address_], 1.0);

    // Latency counts replies only.
    auto latency = poll(
        *prometheus_, "target:ping_rtt_milliseconds:p90_rate5m",
        [&](auto& v) {
            return has_number(v, "127.0.0.1") &&
                   (!c.silent_latency_listed || v.contains(silent_address_));
        },
        30s);
    ASSERT_TRUE(latency.contains("127.0.0.1"));
    EXPECT_TRUE(c.loopback_latency_fits(latency["127.0.0.1"])) << latency["127.0.0.1"];
    EXPECT_EQ(latency.contains(silent_address_), c.silent_latency_listed);
    if (c.silent_latency_listed && latency.contains(silent_address_)) {
        EXPECT_TRUE(std::isnan(latency[silent_address_])) << latency[silent_address_];
    }

    // The vantage's record of its targets, which the cut-off reads, counts both series, be
    // they classic _count series or native histograms.
    auto targets = poll(
        *prometheus_, "vantage:ping_targets:count", [](auto& v) { return v.contains(""); }, 30s);
    EXPECT_EQ(targets[""], 2.0) << prometheus_->log();

    // The down alert is pending (it fires after a minute) for the silent host only.
    auto alerts = poll(
        *prometheus_, "ALERTS{alertname=\"TelvanorTargetDown\"}",
        [&](auto& v) { return v.contains(silent_address_); }, 30s);
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts.contains(silent_address_));

    expect_dashboard_works();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PrometheusEndToEnd,
    testing::Values(layout_case{"classic",
                                classic_rules_path,
                                {},
                                false,
                                90s,
                                [](double ms) { return ms >= 0.0 && ms < 4000.0; },
                                true},
                    layout_case{"native",
                                native_rules_path,
                                {"native-histograms"},
                                true,
                                60s,
                                [](double ms) { return ms >= 0.0 && ms <= 2.0; },
                                false}),
    [](const testing::TestParamInfo<layout_case>& c) { return std::string(c.param.name); });

} // namespace
} // namespace telvanor
