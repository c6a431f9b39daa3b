/*
 * Checks over real HTTP connections that the daemon describes the same metrics in protobuf as in
 * text. fetch runs curl and hands back lowercased headers and the body bytes. The test starts one
 * daemon, then for each mix of protocol and compression fetches the protobuf form and right after
 * it the text form, and gives both bodies to a decoder check. Reported differences in sample
 * values are accepted, and any other difference fails the test.
 */
#include "metrics/exposition_choice.hpp"
#include "support/process.hpp"
#include "support/protobuf_check.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace telvanor::metrics {
namespace {

using namespace std::chrono_literals;
using test::child_process;
using test::temp_file;

// Protobuf carries no q, which means 1, so it outranks the OpenMetrics and text entries at 0.8 and
// below.
constexpr const char* prometheus_native_accept =
    "Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
    "encoding=delimited,application/openmetrics-text;version=1.0.0;q=0.8,"
    "application/openmetrics-text;version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What curl received: the response's header block and its body, decompressed if it asked so.
struct received {
    std::string headers;
    std::string body;
};

received fetch(const std::string& url, std::vector<std::string> options) {
    const temp_file body("", "body");
    // The headers go to curl's standard output and the body to a file, so the two never mix.
    std::vector<std::string> argv{"/usr/bin/env", "curl", "-s", "-S", "--max-time",
                                  "60",           "-D",   "-",  "-o", body.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    child_process curl(argv);
    // A curl still running after 120 s has no exit code, and -1 turns that into a failure. The
    // expectation doesn't stop the test, so the caller still gets a result.
    EXPECT_EQ(curl.wait_for(120s).value_or(-1), 0) << curl.err();
    return {lower(curl.out()), file_bytes(body.path())};
}

// A scrape over HTTP/1.1 and HTTP/2, plain and compressed, with the Accept header that a
// Prometheus with native histograms sends: the protobuf body names the same families, help
// texts, types, labels and bounds as a text scrape just after it (only the endpoint's own
// values have moved on between the two).
TEST(ProtobufWire, CurlGetsTheProtobufBodyOverBothProtocols) {
    const std::string port = std::to_string(test::free_tcp_port());
    // With no hosts configured there are no ping targets, which leaves the endpoint's own metrics
    // to compare.
    const temp_file config("listener = \"127.0.0.1:" + port + "\"\n[hosts]\n");
    child_process daemon({test::daemon_path(), "-vv", config.path()});
    ASSERT_TRUE(daemon.wait_for_output("Listening on", 60s)) << daemon.err();
    const std::string url = "http://127.0.0.1:" + port + "/metrics";
    fetch(url, {}); // the first scrape creates the endpoint's own metrics
    fetch(url, {});

    const std::string content_type =
        lower("content-type: " + std::string(exposition::protobuf_content_type));
    for (const std::vector<std::string>& protocol :
         {std::vector<std::string>{}, std::vector<std::string>{"--http2-prior-knowledge"}}) {
        for (const bool compressed : {false, true}) {
            std::vector<std::string> options = protocol;
            if (compressed)
                options.push_back("--compressed");
            const std::string which =
                (protocol.empty() ? "HTTP/1.1" : "HTTP/2") + std::string(compressed ? " gzip" : "");
            // The Accept header goes in last so that cutting two entries below removes exactly it:
            // for HTTP/2 with gzip, four options become two, and the text scrape goes out with
            // curl's default Accept.
            options.push_back("-H");
            options.push_back(prometheus_native_accept);
            const received protobuf = fetch(url, options);
            options.resize(options.size() - 2);
            const received text = fetch(url, options);

            EXPECT_NE(protobuf.headers.find(content_type + "\r\n"), std::string::npos)
                << which << "\n"
                << protobuf.headers;
            // Compares both ways: gzip must be there when asked for and absent otherwise.
            EXPECT_EQ(protobuf.headers.find("content-encoding: gzip") != std::string::npos,
                      compressed)
                << which << "\n"
                << protobuf.headers;
            EXPECT_NE(text.headers.find("content-type: text/plain; version=0.0.4\r\n"),
                      std::string::npos)
                << which << "\n"
                << text.headers;
            const auto verdict = test::check_with_decoder(protobuf.body, text.body, {}, "");
            // Keeps an empty comparison from passing, since it would give the loop below no
            // differences to reject.
            EXPECT_NE(verdict.report.find("3 families, 3 series compared"), std::string::npos)
                << which << "\n"
                << verdict.report;
            std::istringstream report(verdict.report);
            for (std::string line; std::getline(report, line);) {
                if (line.find(" compared; ") != std::string::npos)
                    continue;
                // Values may differ; what the series are may not.
                const bool a_value = line.find(" value: ") != std::string::npos ||
                                     line.find(" buckets: ") != std::string::npos ||
                                     line.find(" sum: ") != std::string::npos ||
                                     line.find(" count: ") != std::string::npos;
                EXPECT_TRUE(a_value) << which << ": " << line;
            }
        }
    }
    // No exit code means the daemon is still running after all the scrapes.
    EXPECT_FALSE(daemon.wait_for(0ms).has_value()) << daemon.err();
}

} // namespace
} // namespace telvanor::metrics
