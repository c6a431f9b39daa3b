/*
 * Starts the real daemon on a throwaway config and judges it from outside, by its exit status, its
 * two output streams and whether its metrics port accepts connections. Each test takes a free
 * port, puts it into the config, and waits for an exit or a log line before it checks anything
 * else. Three tests expect the daemon to give up with one error record; the last expects it to
 * keep running and serve both loopback addresses.
 */
#include "support/process.hpp"
#include "support/root.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <regex>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace telvanor::ping {
namespace {

using namespace std::chrono_literals;
using test::child_process;
using test::port_accepts;
using test::temp_file;

// The pinging activity's failures, as the whole program shows them: one error record on
// standard output, nothing on standard error, status 1, and, when the scheduler fails before
// its first wait, a metrics port that was never opened.

std::string config(unsigned short port, const std::string& hosts) {
    return "listener = \"127.0.0.1:" + std::to_string(port) + "\"\n[hosts]\n" + hosts;
}

// Standard output is exactly one error record whose message (possibly several lines) is
// `message`.
void expect_one_error_record(const std::string& out, const std::string& message) {
    // `[^]*` matches newlines too, where `.` would stop at the end of a line. Multi-line messages
    // therefore fit, and a second record would land in the captured text and fail the comparison.
    static const std::regex record(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[ERROR\] ([^]*)\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(out, match, record)) << out;
    EXPECT_EQ(match[1].str(), message);
}

TEST(Pinging, ABadIntervalEndsTheProgramBeforeTheMetricsPortOpens) {
    TELVANOR_REQUIRE_ROOT();
    struct bad_case {
        const char* interval;
        const char* message;
    };
    // Spaces are not trimmed and a minus sign is no digit, so both get the same message as a unit
    // suffix. The last value is 2^64, one more than an unsigned 64-bit integer holds.
    const bad_case cases[] = {
        {"250ms", "invalid digit found in string"},
        {" 250", "invalid digit found in string"},
        {"-250", "invalid digit found in string"},
        {"", "cannot parse integer from empty string"},
        {"18446744073709551616", "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        auto port = test::free_tcp_port();
        temp_file file(config(port, "\"127.0.0.1\" = {}\n\"127.0.0.2\" = { interval = \"" +
                                        std::string(c.interval) + "\" }\n"));
        child_process daemon({test::daemon_path(), file.path()});
        // A timeout yields no status, which also differs from 1, so a daemon that hangs fails here
        // too.
        ASSERT_EQ(daemon.wait_for(30s), 1) << c.interval;
        expect_one_error_record(daemon.out(), c.message);
        EXPECT_EQ(daemon.err(), "");
        EXPECT_FALSE(port_accepts(port)) << c.interval;
    }
}

// In the child, before exec: no raw-network capability, now or after exec.
void drop_raw_network() {
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
        // For root, exec grants again whatever the bounding or inheritable set still holds. So the
        // bounding set is cut above and the inheritable bit goes here with the two others;
        // clearing only the effective and permitted bits would not outlast exec.
        for (auto& d : data) {
            d.effective &= ~(1u << CAP_NET_RAW);
            d.permitted &= ~(1u << CAP_NET_RAW);
            d.inheritable &= ~(1u << CAP_NET_RAW);
        }
        ::syscall(SYS_capset, &header, data);
    }
}

TEST(Pinging, WithoutRawSocketsItCannotCreateThePinger) {
    TELVANOR_REQUIRE_ROOT();
    auto port = test::free_tcp_port();
    temp_file file(config(port, "\"127.0.0.1\" = {}\n"));
    child_process daemon({test::daemon_path(), file.path()}, drop_raw_network);
    ASSERT_EQ(daemon.wait_for(30s), 1);
    expect_one_error_record(
        daemon.out(),
        "Couldn't create pinger\n"
        "\n"
        "Caused by:\n"
        "    0: io error: Os { code: 1, kind: PermissionDenied, message: \"Operation not "
        "permitted\" }\n"
        "    1: Operation not permitted (os error 1)");
    EXPECT_EQ(daemon.err(), "");
    EXPECT_FALSE(port_accepts(port));
}

TEST(Pinging, AZeroIntervalEndsTheProgramWithTheLoopError) {
    TELVANOR_REQUIRE_ROOT();
    auto port = test::free_tcp_port();
    // The parser accepts a leading plus, so this value gets past it as 0 and is refused only
    // later, unlike "-250" above.
    temp_file file(config(port, "\"127.0.0.1\" = { interval = \"+0\" }\n"));
    child_process daemon({test::daemon_path(), file.path()});
    ASSERT_EQ(daemon.wait_for(30s), 1);
    expect_one_error_record(
        daemon.out(), "Couldn't ping 127.0.0.1 every 0 ms: the interval must be at least 1 ms");
    EXPECT_EQ(daemon.err(), "");
}

TEST(Pinging, LoopbackHostsArePingedAndExposed) {
    TELVANOR_REQUIRE_ROOT();
    auto port = test::free_tcp_port();
    // The IPv6 address is spelled out in full here, but the log and the metrics are expected to
    // show it as ::1.
    temp_file file(config(port, "\"127.0.0.1\" = { interval = \"100\", severity = \"critical\" }\n"
                                "\"0:0:0:0:0:0:0:0001\" = { interval = \"100\" }\n"));
    child_process daemon({test::daemon_path(), "-vvvv", file.path()});
    ASSERT_TRUE(daemon.wait_for_output("Received pong from 127.0.0.1 after ", 30s)) << daemon.out();
    ASSERT_TRUE(daemon.wait_for_output("Received pong from ::1 after ", 30s)) << daemon.out();
    std::string scrape =
        "curl -sS --max-time 20 http://127.0.0.1:" + std::to_string(port) + "/metrics";
    std::string body;
    // If the pipe cannot be opened, `body` stays empty and the searches below fail; otherwise
    // pclose returns the exit status of curl.
    if (FILE* pipe = ::popen(scrape.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            body.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0);
    }
    EXPECT_NE(body.find("# TYPE ping_rtt_milliseconds histogram\n"), std::string::npos) << body;
    // The configured severity comes out as the `priority` label, and labels left unset, such as
    // `team`, appear as empty strings.
    EXPECT_NE(body.find("ping_rtt_milliseconds_bucket{device=\"\",expected=\"up\",interface=\"\","
                        "priority=\"critical\",target=\"127.0.0.1\",team=\"\",vantage=\"\","
                        "le=\"+Inf\"}"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("target=\"::1\""), std::string::npos) << body;
    EXPECT_EQ(daemon.wait_for(0ms), std::nullopt) << daemon.out() << daemon.err();
}

} // namespace
} // namespace telvanor::ping
