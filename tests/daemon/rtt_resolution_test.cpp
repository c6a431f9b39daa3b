#include "support/fake_host.hpp"
#include "support/process.hpp"
#include "support/root.hpp"
#include "support/scrape_sample.hpp"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>

namespace telvanor::main {
namespace {

using namespace std::chrono_literals;
using test::child_process;
using test::temp_file;

// The daemon's rtt_resolution as a scrape and its trace log show it: round trips of real echoes
// to loopback and to a fake host that holds its replies, in whole milliseconds or with
// microseconds.

std::string config(unsigned short port, const std::string& resolution_line,
                   const std::string& host) {
    return "listener = \"127.0.0.1:" + std::to_string(port) + "\"\n" + resolution_line +
           "[hosts.\"" + host + "\"]\ninterval = \"50\"\n";
}

// The body of one scrape, or nothing if it failed: the daemon may not listen yet, and the
// callers ask again until their bound.
std::string scrape(unsigned short port) {
    std::string command =
        "curl -s --max-time 20 http://127.0.0.1:" + std::to_string(port) + "/metrics";
    std::string body;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            body.append(buffer, n);
        if (::pclose(pipe) != 0)
            body.clear();
    }
    return body;
}

std::string series(const std::string& host, const std::string& suffix, const std::string& le = "") {
    return "ping_rtt_milliseconds_" + suffix +
           "{device=\"\",expected=\"up\",interface=\"\",priority=\"notice\",target=\"" + host +
           "\",team=\"\",vantage=\"\"" + (le.empty() ? "" : ",le=\"" + le + "\"") + "}";
}

// The histogram of one host as a scrape shows it: the count, the sum and the cumulative
// buckets asked for.
struct host_histogram {
    double count = 0;
    double sum = 0;
    std::string sum_text;
    double bucket_0125 = 0;
    double bucket_025 = 0;
    double bucket_05 = 0;
};

std::optional<host_histogram> read_histogram(const std::string& body, const std::string& host) {
    auto number = [&](const std::string& name) -> std::optional<std::string> {
        return test::sample_value(body, name);
    };
    auto count = number(series(host, "count"));
    auto sum = number(series(host, "sum"));
    auto b0125 = number(series(host, "bucket", "0.125"));
    auto b025 = number(series(host, "bucket", "0.25"));
    auto b05 = number(series(host, "bucket", "0.5"));
    if (!count || !sum || !b0125 || !b025 || !b05)
        return std::nullopt;
    return host_histogram{std::stod(*count), std::stod(*sum),  *sum,
                          std::stod(*b0125), std::stod(*b025), std::stod(*b05)};
}

// Scrapes until the host's series has counted `echoes` outcomes (bounded: 30 s).
std::optional<host_histogram> after_echoes(unsigned short port, const std::string& host,
                                           double echoes, std::string& body) {
    for (int i = 0; i < 300; ++i) {
        body = scrape(port);
        auto seen = read_histogram(body, host);
        if (seen && seen->count >= echoes)
            return seen;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

struct resolution_case {
    const char* name;
    std::string line; // the configuration's rtt_resolution line, if any
    bool microseconds;
};

void PrintTo(const resolution_case& c, std::ostream* out) {
    *out << c.name;
}

class RttResolution : public testing::TestWithParam<resolution_case> {};

// Loopback echoes take some microseconds: whole milliseconds record them all as 0, so the sum
// stays 0 and every bucket counts them; microseconds record each one above 0 and below 0.125.
TEST_P(RttResolution, LoopbackRoundTripsAtTheConfiguredResolution) {
    TELVANOR_REQUIRE_ROOT();
    const auto& c = GetParam();
    auto port = test::free_tcp_port();
    temp_file file(config(port, c.line, "127.0.0.1"));
    child_process daemon({test::daemon_path(), "-vvvv", file.path()});
    std::string body;
    auto seen = after_echoes(port, "127.0.0.1", 5, body);
    ASSERT_TRUE(seen) << body << daemon.out() << daemon.err();
    EXPECT_EQ(seen->bucket_0125, seen->count) << body;
    if (c.microseconds) {
        EXPECT_GT(seen->sum, 0) << body;
        EXPECT_LT(seen->sum, 0.125 * seen->count) << body;
        EXPECT_NE(seen->sum, std::floor(seen->sum)) << body;
        EXPECT_TRUE(std::regex_search(
            daemon.out(), std::regex(R"(Received pong from 127\.0\.0\.1 after 0\.\d{3} ms\n)")))
            << daemon.out();
        EXPECT_EQ(daemon.out().find("Received pong from 127.0.0.1 after 0 ms"), std::string::npos);
    } else {
        EXPECT_EQ(seen->sum_text, "0") << body;
        EXPECT_NE(daemon.out().find("Received pong from 127.0.0.1 after 0 ms\n"), std::string::npos)
            << daemon.out();
    }
    EXPECT_EQ(daemon.wait_for(0ms), std::nullopt) << daemon.out() << daemon.err();
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, RttResolution,
    testing::Values(resolution_case{"Absent", "", false},
                    resolution_case{"Milliseconds", "rtt_resolution = \"ms\"\n", false},
                    resolution_case{"Microseconds", "rtt_resolution = \"us\"\n", true}),
    [](const testing::TestParamInfo<resolution_case>& tested) { return tested.param.name; });

TEST(RttResolution, AnyOtherValueIsAConfigurationErrorNamingTheKeyAndTheValues) {
    struct bad_case {
        const char* value;
        const char* fault;
    };
    const bad_case cases[] = {
        {"\"ns\"", "invalid value: string \"ns\""},        {"\"\"", "invalid value: string \"\""},
        {"\"µs\"", "invalid value: string \"µs\""},        {"1", "invalid type: integer `1`"},
        {"0.001", "invalid type: floating point `0.001`"},
    };
    for (const auto& c : cases) {
        temp_file file(config(9, "rtt_resolution = " + std::string(c.value) + "\n", "127.0.0.1"));
        child_process daemon({test::daemon_path(), file.path()});
        ASSERT_EQ(daemon.wait_for(20s), 1) << c.value;
        EXPECT_EQ(daemon.err(), std::string("Error: Couldn't read config file!\n\nCaused by:\n"
                                            "    0: Couldn't parse config file\n"
                                            "    1: ") +
                                    c.fault +
                                    ", expected \"ms\" or \"us\" for key `rtt_resolution` at "
                                    "line 2 column 18\n")
            << c.value;
        EXPECT_EQ(daemon.out(), "") << c.value;
    }
}

// A host one switch away, as a fake host in a namespace of its own that holds each reply
// 300 µs: every round trip is recorded above 0.25 ms (never below the hold) and up to 0.5 ms,
// except those the host itself sent out late, past 450 µs.
TEST(RttResolution, AHostThatHoldsItsReplies300MicrosecondsIsRecordedBetween025And05) {
    TELVANOR_REQUIRE_ROOT();
    test::fake_host host;
    host.behave({test::reply_style::echo, 300us});
    const std::string address = host.ipv4().to_string();
    auto port = test::free_tcp_port();
    temp_file file(config(port, "rtt_resolution = \"us\"\n", address));
    child_process daemon({test::daemon_path(), file.path()});
    std::string body;
    auto seen = after_echoes(port, address, 10, body);
    ASSERT_TRUE(seen) << body << daemon.out() << daemon.err();
    std::size_t late = 0;
    std::string holds;
    for (const auto& request : host.requests()) {
        if (!request.answered_after)
            continue;
        holds += std::to_string(request.answered_after->count() / 1000) + " µs ";
        if (*request.answered_after >= 450us)
            ++late;
    }
    EXPECT_EQ(seen->bucket_025, 0) << body << holds;
    EXPECT_LT(static_cast<double>(late), seen->count) << holds;
    EXPECT_GE(seen->bucket_05, seen->count - static_cast<double>(late)) << body << holds;
    EXPECT_GT(seen->sum, 0.25 * seen->count) << body;
    EXPECT_NE(seen->sum, std::floor(seen->sum)) << body;
    EXPECT_EQ(daemon.wait_for(0ms), std::nullopt) << daemon.out() << daemon.err();
}

} // namespace
} // namespace telvanor::main
