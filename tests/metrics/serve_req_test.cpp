/*
 * Sends requests to the scrape handler and checks status, headers, body and the self-metrics it
 * leaves behind. The target picks the route, Accept picks text or protobuf, Accept-Encoding picks
 * gzip, and the query can narrow the histogram layouts of a protobuf body. A scrape counts itself
 * before its body is built but records its duration and size afterwards, so a body shows the
 * timing and size of earlier scrapes. The order and number of serve calls in a test therefore
 * decide the numbers it expects. Fixture tests can use absolute counts; the process-wide test has
 * to compare differences.
 */
#include "metrics/exposition_choice.hpp"
#include "metrics/self_metrics.hpp"
#include "metrics/serve_req.hpp"
#include "support/gunzip.hpp"
#include "support/promtool.hpp"
#include "support/protobuf_snapshot.hpp"
#include "support/scrape_sample.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace telvanor::metrics {
namespace {

using headers = std::vector<std::pair<std::string, std::string>>;
// Compared as a whole list, so an extra header such as Vary, or another order, fails the test as
// surely as a wrong content type.
const headers scrape_headers = {{"Content-Type", "text/plain; version=0.0.4"}};

// getline drops each newline, and the one that ends the body adds no empty last line. An empty
// body gives no lines.
std::vector<std::string> lines_of(const std::string& body) {
    std::vector<std::string> lines;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each test gets a registry of its own, as a fresh process would have.
class ServeReq : public ::testing::Test {
protected:
    // The target comes first here because it is what the tests vary most, while the request itself
    // is filled method first. With the defaults the answer is uncompressed text.
    http::response serve(std::string target, std::string method = "GET",
                         std::string accept_encoding = "", std::string accept = "") {
        return serve_req_with(http::request{std::move(method), std::move(target),
                                            std::move(accept_encoding), std::move(accept)},
                              metrics_);
    }

    // Must stay above metrics_, which is built from it: members are constructed in declaration
    // order and destroyed in reverse.
    registry::registry registry_;
    self_metrics metrics_{registry_};
};

// The scheme, the authority and the query are set aside, then the path has to match character for
// character: no percent-decoding, no dot or slash clean-up, no case folding. A fragment is not cut
// off, so /metrics#top is not found. The method plays no part, as the BREW row shows.
TEST_F(ServeReq, RoutesByExactPathOfTheTarget) {
    const struct {
        const char* method;
        const char* target;
        unsigned status; // 200 with a content type: scrape; 200 without: health
        bool scrape;
    } cases[] = {
        {"GET", "/metrics", 200, true},
        {"GET", "/metrics?name=x&y", 200, true},
        {"GET", "/metrics?", 200, true},
        {"POST", "/metrics", 200, true},
        {"HEAD", "/metrics", 200, true},
        {"BREW", "/metrics", 200, true},
        {"GET", "http://example.test:9090/metrics", 200, true},
        {"GET", "http://example.test/metrics?q=1", 200, true},
        {"GET", "/health", 200, false},
        {"POST", "/health?deep=1", 200, false},
        {"GET", "https://example.test/health", 200, false},
        {"GET", "/", 404, false},
        {"GET", "", 404, false},
        {"GET", "?metrics", 404, false},
        {"GET", "http://example.test", 404, false},
        {"GET", "http://example.test?/metrics", 404, false},
        {"GET", "/metrics/", 404, false},
        {"GET", "/Metrics", 404, false},
        {"GET", "//metrics", 404, false},
        {"GET", "/health/", 404, false},
        {"GET", "/%6Detrics", 404, false},
        {"GET", "/./metrics", 404, false},
        {"GET", "/metrics#top", 404, false},
        {"GET", "metrics", 404, false},
        {"GET", "*", 404, false},
        {"GET", "http://example.test//metrics", 404, false},
    };
    // Running total of the scrape rows so far, a double like the counter's value. Checking it
    // after every row also proves that health and not-found rows leave the counter alone; it ends
    // at 8.
    double scrapes = 0;
    for (const auto& c : cases) {
        const http::response r = serve(c.target, c.method);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        scrapes += c.scrape ? 1 : 0;
        if (c.scrape) {
            EXPECT_EQ(r.headers, scrape_headers) << c.target;
            // Holds for the HEAD row too: the handler returns the full body whatever the method.
            EXPECT_NE(r.body.text(), "") << c.target;
        } else {
            EXPECT_EQ(r.headers, headers{}) << c.target;
            EXPECT_EQ(r.body.text(), "") << c.target;
        }
        EXPECT_EQ(metrics_.requests().value(), scrapes) << c.target;
    }
}

// Constructing self_metrics registers nothing; the first scrape does. That is why the registry is
// still empty after a health check and a miss, and why the family count is taken after a scrape
// and compared again later.
TEST_F(ServeReq, HealthAndNotFoundCreateNoMetric) {
    EXPECT_EQ(serve("/health").status, 200u);
    EXPECT_EQ(serve("/nothing").status, 404u);
    EXPECT_TRUE(registry_.gather().empty());
    serve("/metrics");
    const auto families = registry_.gather().size();
    serve("/health");
    serve("/nothing");
    EXPECT_EQ(registry_.gather().size(), families);
    EXPECT_EQ(metrics_.requests().value(), 1);
}

// The counter already reads 1 in the first body, since it is raised before the registry is
// gathered. The histogram still reads 0 because the scrape is timed after its body is built; the
// second body shows that first observation.
TEST_F(ServeReq, FirstScrapesShowCountsTimesAndPreviousSize) {
    const std::string first = serve("/metrics").body.text();
    EXPECT_EQ(test::sample_value(first, "http_requests_total{handler=\"all\"}"), "1");
    EXPECT_EQ(test::sample_value(first, "http_request_duration_seconds_count{handler=\"all\"}"),
              "0");
    EXPECT_EQ(test::sample_value(first, "http_request_duration_seconds_sum{handler=\"all\"}"), "0");
    // The size is known once the body is finished, so the gauge's family is absent from the first
    // body, not shown as 0.
    EXPECT_EQ(first.find("http_response_size_bytes"), std::string::npos);

    std::vector<std::string> bucket_bounds;
    const std::string bucket = "http_request_duration_seconds_bucket{handler=\"all\",le=\"";
    for (const std::string& line : lines_of(first)) {
        if (line.starts_with(bucket)) {
            // Cuts out the text between the prefix and the next quote: a line that goes on with
            // 0.005"} 0 yields 0.005. Bounds are compared as text, so their formatting and
            // ascending order are checked too.
            bucket_bounds.push_back(
                line.substr(bucket.size(), line.find('"', bucket.size()) - bucket.size()));
            EXPECT_TRUE(line.ends_with("\"} 0")) << line;
        }
    }
    EXPECT_EQ(bucket_bounds,
              (std::vector<std::string>{"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1",
                                        "2.5", "5", "10", "+Inf"}));

    const std::string second = serve("/metrics").body.text();
    EXPECT_EQ(test::sample_value(second, "http_requests_total{handler=\"all\"}"), "2");
    EXPECT_EQ(test::sample_value(second, "http_request_duration_seconds_count{handler=\"all\"}"),
              "1");
    EXPECT_EQ(test::sample_value(
                  second, "http_request_duration_seconds_bucket{handler=\"all\",le=\"+Inf\"}"),
              "1");
    // The gauge in the second body holds the first body's length; once the second scrape is over,
    // the gauge itself holds the second's.
    EXPECT_EQ(test::sample_value(second, "http_response_size_bytes{handler=\"all\"}"),
              std::to_string(first.size()));
    EXPECT_EQ(metrics_.body_size().value(), static_cast<double>(second.size()));
}

// The scrape before the registration makes the size gauge exist, so the next body has all four
// families. Order is by bytes: http_request_duration_seconds precedes http_requests_total because
// an underscore sorts before s.
TEST_F(ServeReq, BodyListsFamiliesByName) {
    serve("/metrics");
    registry_
        .register_histogram("ping_rtt_milliseconds", "The ping round trip time", {1}, {"target"})
        .with_labels({"::1"})
        .observe(0);
    std::vector<std::string> types;
    for (const std::string& line : lines_of(serve("/metrics").body.text())) {
        if (line.starts_with("# TYPE ")) {
            types.push_back(line);
        }
    }
    EXPECT_EQ(types, (std::vector<std::string>{
                         "# TYPE http_request_duration_seconds histogram",
                         "# TYPE http_requests_total counter",
                         "# TYPE http_response_size_bytes gauge",
                         "# TYPE ping_rtt_milliseconds histogram",
                     }));
}

// Checks the second body, so that the size gauge is covered as well. Output must be empty besides
// the zero status, so a mere warning fails the test.
TEST_F(ServeReq, ScrapeBodyPassesPromtool) {
    serve("/metrics");
    auto verdict = test::promtool_check(serve("/metrics").body.text());
    EXPECT_EQ(verdict.status, 0) << verdict.output;
    EXPECT_EQ(verdict.output, "");
}

// A gzip scrape is the same text, compressed, and counts and sizes itself as a plain one.
TEST_F(ServeReq, CompressesTheScrapeWhenTheClientAcceptsGzip) {
    auto& ping = registry_.register_histogram("ping_rtt_milliseconds", "The ping round trip time",
                                              {1, 2, 5}, {"target"});
    // Two hundred nearly identical series make the text long and repetitive enough for the tenfold
    // compression expected below.
    for (int i = 0; i < 200; ++i)
        ping.with_labels({"10.0.0." + std::to_string(i)}).observe(i % 7);
    const http::response plain = serve("/metrics");
    const http::response packed = serve("/metrics", "GET", "gzip, deflate, br");

    EXPECT_EQ(packed.status, 200u);
    EXPECT_EQ(packed.headers, (headers{{"Content-Type", "text/plain; version=0.0.4"},
                                       {"Content-Encoding", "gzip"},
                                       {"Vary", "Accept-Encoding"}}));
    const std::string unpacked = test::gunzip(packed.body.text());
    EXPECT_LT(packed.body.size() * 10, unpacked.size());
    // The two bodies differ only where the self-metrics moved on.
    EXPECT_EQ(test::sample_value(unpacked, R"(http_requests_total{handler="all"})"), "2");
    // The plain scrape ran just before, so the compressed body reports the plain body's size.
    // Swapping the two calls would break this and the count of 2.
    EXPECT_EQ(test::sample_value(unpacked, R"(http_response_size_bytes{handler="all"})"),
              std::to_string(plain.body.size()));
    // The ping family sorts last, so everything from its HELP line to the end of the body is its
    // own, free of the changing self-metrics. If the line were absent, substr would throw and fail
    // the test.
    auto ping_lines = [](const std::string& body) {
        return body.substr(body.find("# HELP ping_rtt_milliseconds"));
    };
    EXPECT_EQ(ping_lines(unpacked), ping_lines(plain.body.text()));
    // The gauge holds the length of the text, not of what went over the wire.
    EXPECT_EQ(metrics_.body_size().value(), static_cast<double>(unpacked.size()));

    for (const char* refused : {"", "gzip;q=0", "identity", "deflate, br"}) {
        const http::response r = serve("/metrics", "GET", refused);
        EXPECT_EQ(r.headers, scrape_headers) << refused;
        EXPECT_TRUE(r.body.text().starts_with("# HELP ")) << refused;
    }
    // Health and not found stay empty, whatever the client accepts.
    EXPECT_EQ(serve("/health", "GET", "gzip").body.text(), "");
    EXPECT_EQ(serve("/nothing", "GET", "gzip").headers, headers{});
}

// The process-wide objects: one registration each, in the default registry.
TEST(ServeReqProcess, ScrapesTheDefaultRegistry) {
    // Makes sure a size has been recorded, so the body of the second scrape is certain to contain
    // the gauge.
    serve_req(http::request{"GET", "/metrics", {}, {}});
    // The default registry is shared by the whole process, so the count may already have moved;
    // the test relies on the difference of one.
    const double before = HTTP_COUNTER().value();
    const http::response r = serve_req(http::request{"GET", "/metrics", {}, {}});
    EXPECT_EQ(HTTP_COUNTER().value(), before + 1);
    EXPECT_EQ(r.headers, scrape_headers);
    EXPECT_NE(test::sample_value(r.body.text(), "http_response_size_bytes{handler=\"all\"}"),
              std::nullopt);
    // Addresses are compared, not values: both ways of access must reach the same object, or
    // scrapes would update one metric and readers see another.
    EXPECT_EQ(&HTTP_COUNTER(), &default_self_metrics().requests());
    EXPECT_EQ(&HTTP_REQ_HISTOGRAM(), &default_self_metrics().request_seconds());
    EXPECT_EQ(&HTTP_BODY_GAUGE(), &default_self_metrics().body_size());
}

} // namespace
} // namespace telvanor::metrics

namespace telvanor::metrics {
namespace {

// Protobuf carries no q, which means 1, and so outranks OpenMetrics at 0.8 and 0.75, plain text at
// 0.5 and the wildcard at 0.1.
constexpr const char* prometheus_native_accept =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
    "encoding=delimited,application/openmetrics-text;version=1.0.0;q=0.8,"
    "application/openmetrics-text;version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

// The protobuf answer: its content type names exactly what was sent, it may be compressed like
// the text, and it holds the families the encoder writes; every other Accept gets the text
// answer with the headers of a server that reads no Accept.
TEST_F(ServeReq, AnswersInProtobufWhenAcceptPrefersIt) {
    // The native layout is given along with classic bounds, so each series has both kinds of
    // buckets for the encoder to write.
    auto& ping =
        registry_.register_histogram("ping_rtt_milliseconds", "The ping round trip time", {1, 2, 5},
                                     {"target"}, registry::native_layout{3, 0.5, 5000});
    for (int i = 0; i < 200; ++i)
        ping.with_labels({"10.0.0." + std::to_string(i)}).observe(i % 7);
    const std::string protobuf_type(exposition::protobuf_content_type);
    const struct {
        const char* accept;
        const char* accept_encoding;
        headers expected;
    } cases[] = {
        {prometheus_native_accept, "", {{"Content-Type", protobuf_type}, {"Vary", "Accept"}}},
        {prometheus_native_accept,
         "gzip",
         {{"Content-Type", protobuf_type},
          {"Content-Encoding", "gzip"},
          {"Vary", "Accept, Accept-Encoding"}}},
        {"text/plain", "", scrape_headers},
        {"*/*", "", scrape_headers},
        {"application/openmetrics-text;version=1.0.0", "", scrape_headers},
        {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
         "encoding=delimited;q=2",
         "", scrape_headers},
        {"text/plain",
         "gzip",
         {{"Content-Type", "text/plain; version=0.0.4"},
          {"Content-Encoding", "gzip"},
          {"Vary", "Accept-Encoding"}}},
    };
    for (const auto& c : cases) {
        const http::response r = serve("/metrics", "GET", c.accept_encoding, c.accept);
        EXPECT_EQ(r.headers, c.expected) << c.accept << " / " << c.accept_encoding;
        // The string_view makes this a comparison of characters; two const char pointers would be
        // compared by address.
        const std::string body = std::string_view(c.accept_encoding) == "gzip"
                                     ? test::gunzip(r.body.text())
                                     : r.body.text();
        // The gauge holds the length of the body as encoded, before any compression.
        EXPECT_EQ(metrics_.body_size().value(), static_cast<double>(body.size())) << c.accept;
        // Content-Type is the first header in every row, so it tells which format the body should
        // have.
        if (c.expected[0].second != protobuf_type) {
            EXPECT_TRUE(body.starts_with("# HELP http_request_duration_seconds ")) << c.accept;
            continue;
        }
        // The first family's message opens with its name; the last is the ping family, which
        // no scrape changes, exactly as the encoder writes it.
        std::size_t first = 0;
        // Each delimited message is preceded by its length as a varint, whose bytes have the high
        // bit set except the last. The loop stops on that last byte, so the message starts at
        // first + 1: a length of 300 is the bytes AC 02, first becomes 1 and the message begins at
        // 2.
        while (first < body.size() && (static_cast<unsigned char>(body[first]) & 0x80) != 0)
            ++first;
        // 0x0a is the tag of field 1 as a length-delimited value, and 0x1d is 29, the length of
        // the name. Hence 2 + 29 bytes are compared.
        EXPECT_EQ(body.substr(first + 1, 2 + 29), "\x0a\x1dhttp_request_duration_seconds")
            << c.accept;
        registry::snapshot families = registry_.gather();
        const registry::snapshot ping_family{families.back()};
        // Guards the use of back(): a family sorting after ping would otherwise be encoded as the
        // expected tail.
        ASSERT_EQ(ping_family[0].name, "ping_rtt_milliseconds");
        std::string expected_tail;
        test::encode_protobuf(ping_family, expected_tail);
        EXPECT_TRUE(body.ends_with(expected_tail)) << c.accept;
    }
}

// Accept decides the format, the query only whether a protobuf body keeps the classic buckets
// of the histograms that have native ones; the headers are those of the format alone.
TEST_F(ServeReq, QueryAsksForNativeOnlyHistogramsInProtobufAlone) {
    auto& ping =
        registry_.register_histogram("ping_rtt_milliseconds", "The ping round trip time", {1, 2, 5},
                                     {"target"}, registry::native_layout{3, 0.5, 5000});
    for (int i = 0; i < 20; ++i)
        ping.with_labels({"10.0.0." + std::to_string(i)}).observe(i % 7);
    // Gathered before any scrape, when ping is the one family registered. The scrapes below never
    // observe it, so both tails stay valid for every row.
    registry::snapshot families = registry_.gather();
    const registry::snapshot ping_family{families.back()};
    std::string both_tail, native_tail;
    test::encode_protobuf(ping_family, both_tail);
    test::encode_protobuf(ping_family, native_tail, exposition::histogram_layouts::native_only);

    enum class body { text, both, native_only };
    const char* const text_accept = "text/plain;version=0.0.4";
    const char* const protobuf_accept =
        "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
        "encoding=delimited";
    // Text has the default q of 1 and beats protobuf at 0.5, so histograms=native has nothing to
    // act on.
    const char* const text_preferred =
        "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
        "encoding=delimited;q=0.5,text/plain";
    const struct {
        const char* accept;
        const char* query;
        body gets;
    } cases[] = {
        {text_accept, "", body::text},
        {text_accept, "?histograms=native", body::text},
        {text_accept, "?histograms=classic", body::text},
        {text_accept, "?job=a&module=b", body::text},
        {text_accept, "?histograms=native%", body::text},
        {protobuf_accept, "", body::both},
        {protobuf_accept, "?histograms=native", body::native_only},
        {protobuf_accept, "?histograms=classic", body::both},
        {protobuf_accept, "?job=a&module=b", body::both},
        {protobuf_accept, "?histograms=native%", body::both},
        {prometheus_native_accept, "", body::both},
        {prometheus_native_accept, "?histograms=native", body::native_only},
        {prometheus_native_accept, "?job=a&histograms=native", body::native_only},
        {prometheus_native_accept, "?histograms=classic", body::both},
        {prometheus_native_accept, "?histograms=native&histograms=classic", body::both},
        {prometheus_native_accept, "?histograms=%zz", body::both},
        {text_preferred, "?histograms=native", body::text},
    };
    for (const auto& c : cases) {
        const std::string target = std::string("/metrics") + c.query;
        const http::response r = serve(target, "GET", "", c.accept);
        // The same Accept without the query gives the reference headers. This extra scrape moves
        // the self-metrics but not the ping family, which is what the tails compare.
        const http::response without_query = serve("/metrics", "GET", "", c.accept);
        SCOPED_TRACE(std::string(c.accept) + " " + target);
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.headers, without_query.headers);
        const std::string& text = r.body.text();
        switch (c.gets) {
        case body::text:
            EXPECT_TRUE(text.starts_with("# HELP http_request_duration_seconds "));
            EXPECT_NE(text.find("ping_rtt_milliseconds_bucket{target=\"10.0.0.9\",le=\"5\"} 1\n"),
                      std::string::npos);
            break;
        case body::both:
            EXPECT_TRUE(text.ends_with(both_tail));
            break;
        case body::native_only:
            EXPECT_TRUE(text.ends_with(native_tail));
            break;
        }
    }
}

} // namespace
} // namespace telvanor::metrics
