#include "metrics/serve_req.hpp"
#include "support/gunzip.hpp"
#include "support/local_server.hpp"
#include "support/process.hpp"
#include "support/protobuf_snapshot.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvanor::metrics {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::child_process;

// The metrics endpoint in this process, on a loopback port, over a registry of a thousand
// ping series (a body of some megabytes: many HTTP/2 frames, more than one flow-control
// window). Every response serve_req hands to the server is kept, so that what a client
// received can be compared with what the handler built.
class ScrapeWire : public testing::Test {
protected:
    void SetUp() override {
        auto& ping = registry_.register_histogram(
            "ping_rtt_milliseconds", "The ping round trip time in milliseconds",
            {0.125, 0.25, 0.5, 1, 2, 5, 10, 25, 50, 100, 250, 500, 1000, 2000, 4000},
            {"target", "team"});
        for (int i = 0; i < 1000; ++i) {
            auto& series = ping.with_labels(
                {"127.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                 i % 2 ? "net\"ops" : "edge"});
            for (int k = 0; k < 3; ++k)
                series.observe((i * 7 + k * 13) % 600);
        }
        server_.emplace([this](const http::request& asked) {
            auto answer = serve_req_with(asked, metrics_);
            std::lock_guard lock(mutex_);
            served_.push_back(answer);
            return answer;
        });
    }

    std::string url(const std::string& path = "/metrics") const { return server_->url(path); }

    // The body a client program wrote to its standard output.
    static std::string fetch(std::vector<std::string> argv) {
        argv.insert(argv.begin(), "/usr/bin/env");
        child_process client(argv);
        auto status = client.wait_for(120s);
        EXPECT_EQ(status, 0) << client.err();
        return client.out();
    }

    std::string curl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"curl", "-s", "-S", "--max-time", "60"});
        args.push_back(url());
        return fetch(args);
    }

    // The response the handler built for the last request.
    http::response last_served() {
        std::lock_guard lock(mutex_);
        EXPECT_FALSE(served_.empty());
        return served_.empty() ? http::response{} : served_.back();
    }

    static std::optional<std::string> header(const http::response& r, const std::string& name) {
        for (const auto& [n, v] : r.headers)
            if (n == name)
                return v;
        return std::nullopt;
    }

    registry::registry registry_;
    self_metrics metrics_{registry_};
    std::mutex mutex_;
    std::vector<http::response> served_;
    std::optional<test::local_server> server_;
};

TEST_F(ScrapeWire, PlainBodiesArriveAsTheEncoderWroteThem) {
    const std::vector<std::vector<std::string>> clients = {
        {"curl", "-s", "-S", "--http1.1"},
        {"curl", "-s", "-S", "--http1.0"},
        {"curl", "-s", "-S", "--http2-prior-knowledge"},
        {"curl", "-s", "-S", "--http2-prior-knowledge", "-H", "Accept-Encoding: gzip;q=0"},
        {"curl", "-s", "-S", "-H", "Accept-Encoding: identity"},
        {"nghttp", "-H", "accept-encoding: identity"}, // it asks for gzip of its own accord
    };
    for (auto args : clients) {
        args.push_back(url());
        const std::string received = fetch(args);
        const http::response built = last_served();
        SCOPED_TRACE(args[args.size() - 2]);
        EXPECT_EQ(header(built, "Content-Encoding"), std::nullopt) << args.front();
        EXPECT_GT(built.body.size(), 1'048'576u); // more than a flow-control window
        // Compared by hand: a failure should not print megabytes.
        EXPECT_TRUE(received == built.body.text())
            << args.front() << ": received " << received.size() << " bytes of "
            << built.body.size();
    }
}

TEST_F(ScrapeWire, GzipBodiesDecompressToTheText) {
    struct client_case {
        std::vector<std::string> args;
        bool decompresses; // the client hands over the text, not the gzip bytes
    };
    const client_case cases[] = {
        {{"curl", "-s", "-S", "--compressed"}, true},
        {{"curl", "-s", "-S", "--compressed", "--http2-prior-knowledge"}, true},
        {{"curl", "-s", "-S", "-H", "Accept-Encoding: gzip"}, false},
        {{"curl", "-s", "-S", "--http2-prior-knowledge", "-H", "Accept-Encoding: x-gzip, *"},
         false},
        {{"nghttp", "-H", "accept-encoding: gzip"}, true},
    };
    for (auto c : cases) {
        c.args.push_back(url());
        const std::string received = fetch(c.args);
        const http::response built = last_served();
        ASSERT_EQ(header(built, "Content-Encoding"), "gzip") << c.args.back();
        EXPECT_EQ(header(built, "Vary"), "Accept-Encoding");
        const std::string text = test::gunzip(built.body.text());
        EXPECT_TRUE(text.starts_with("# HELP http_request_duration_seconds "));
        EXPECT_LT(built.body.size() * 10, text.size());
        const std::string& expected = c.decompresses ? text : built.body.text();
        EXPECT_TRUE(received == expected) << c.args.front() << ": received " << received.size()
                                          << " bytes of " << expected.size();
    }
}

// curl over HTTP/1.1 and HTTP/2, plain and gzip, asking for protobuf with and without
// histograms=native: each receives the body the handler built, whose last family, a histogram
// with native buckets that no scrape changes, is written in the layouts the query asked for.
TEST_F(ScrapeWire, TheQueryChoosesTheHistogramLayoutsOverBothProtocols) {
    auto& native =
        registry_.register_histogram("ping_rtt_native_milliseconds", "Round trips", {1, 10, 100},
                                     {"target"}, registry::native_layout{3, 0.5, 5000});
    for (int i = 0; i < 50; ++i)
        native.with_labels({"10.1.0." + std::to_string(i)}).observe(i * 3);
    const registry::snapshot families = registry_.gather();
    const registry::snapshot native_family{families.back()};
    ASSERT_EQ(native_family[0].name, "ping_rtt_native_milliseconds");
    const std::string accept = "Accept: application/vnd.google.protobuf;"
                               "proto=io.prometheus.client.MetricFamily;encoding=delimited";
    const struct {
        const char* query;
        exposition::histogram_layouts layouts;
    } queries[] = {
        {"", exposition::histogram_layouts::both},
        {"?histograms=native", exposition::histogram_layouts::native_only},
        {"?histograms=classic", exposition::histogram_layouts::both},
        {"?job=telvanor&histograms=native", exposition::histogram_layouts::native_only},
    };
    for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
        for (const bool gzip : {false, true}) {
            for (const auto& q : queries) {
                std::vector<std::string> args{"curl", "-s", "-S", protocol, "-H", accept};
                if (gzip)
                    args.insert(args.end(), {"-H", "Accept-Encoding: gzip"});
                args.push_back(url(std::string("/metrics") + q.query));
                const std::string received = fetch(args);
                const http::response built = last_served();
                SCOPED_TRACE(std::string(protocol) + (gzip ? " gzip " : " ") + q.query);
                EXPECT_EQ(header(built, "Content-Encoding"),
                          gzip ? std::optional<std::string>("gzip") : std::nullopt);
                EXPECT_TRUE(received == built.body.text())
                    << "received " << received.size() << " bytes of " << built.body.size();
                std::string expected_tail;
                test::encode_protobuf(native_family, expected_tail, q.layouts);
                const std::string body = gzip ? test::gunzip(built.body.text()) : built.body.text();
                EXPECT_TRUE(body.ends_with(expected_tail));
            }
        }
    }
}

// HEAD is told the length of the body it would get, compressed or not.
TEST_F(ScrapeWire, HeadGetsTheLengthOfEitherBody) {
    for (bool gzip : {false, true}) {
        std::vector<std::string> args{"-I"};
        if (gzip)
            args.insert(args.end(), {"-H", "Accept-Encoding: gzip"});
        const std::string head = curl(args);
        const http::response built = last_served();
        EXPECT_NE(head.find("content-length: " + std::to_string(built.body.size()) + "\r\n"),
                  std::string::npos)
            << head;
        EXPECT_EQ(head.find("content-encoding: gzip\r\nvary: Accept-Encoding\r\n") !=
                      std::string::npos,
                  gzip)
            << head;
    }
}

std::size_t samples_in(const std::string& text) {
    std::size_t samples = 0;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        if (text[at] != '#')
            ++samples;
    return samples;
}

// The value of the instant vector a Prometheus query returned, when it holds one sample.
std::optional<std::string> only_value(const std::string& json) {
    auto at = json.find("\"value\":[");
    if (at == std::string::npos || json.find("\"value\":[", at + 1) != std::string::npos)
        return std::nullopt;
    auto first = json.find(",\"", at);
    auto last = json.find('"', first + 2);
    if (first == std::string::npos || last == std::string::npos)
        return std::nullopt;
    return json.substr(first + 2, last - first - 2);
}

// A real Prometheus scrapes the endpoint every second (it asks for gzip) and must read as
// many samples as the body holds.
TEST_F(ScrapeWire, PrometheusReadsEverySample) {
    const auto web_port = std::to_string(test::free_tcp_port());
    test::temp_file config("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                           "scrape_configs:\n  - job_name: telvanor\n    static_configs:\n"
                           "      - targets: ['127.0.0.1:" +
                               std::to_string(server_->port()) + "']\n",
                           "prometheus.yml");
    const std::string data = config.path() + ".data";
    child_process prometheus({"/usr/bin/env", "prometheus", "--config.file=" + config.path(),
                              "--storage.tsdb.path=" + data,
                              "--web.listen-address=127.0.0.1:" + web_port});
    const std::string query =
        "http://127.0.0.1:" + web_port + "/api/v1/query?query=scrape_samples_scraped";

    // Every body after the first has the same samples (the first lacks the size gauge).
    std::optional<std::string> scraped;
    std::size_t expected = 0;
    for (auto until = std::chrono::steady_clock::now() + 90s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(500ms)) {
        ASSERT_FALSE(prometheus.wait_for(0ms).has_value()) << prometheus.err();
        {
            std::lock_guard lock(mutex_);
            if (served_.size() < 2)
                continue;
            ASSERT_EQ(header(served_.back(), "Content-Encoding"), "gzip");
            expected = samples_in(test::gunzip(served_.back().body.text()));
        }
        child_process curl({"/usr/bin/env", "curl", "-s", "--max-time", "10", query});
        if (curl.wait_for(20s) != 0)
            continue;
        scraped = only_value(curl.out());
        if (scraped == std::to_string(expected))
            break;
    }
    EXPECT_GT(expected, 15'000u);
    EXPECT_EQ(scraped, std::to_string(expected));
}

} // namespace
} // namespace telvanor::metrics
