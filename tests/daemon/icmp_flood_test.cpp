#include "support/fake_host.hpp"
#include "support/icmp_checksum.hpp"
#include "support/process.hpp"
#include "support/root.hpp"
#include "support/substring_count.hpp"

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace telvanor::ping {
namespace {

using namespace std::chrono_literals;
using test::child_process;
using test::temp_file;

// One ICMP message of the flood, made from what the daemon really sent (`seen`, the request
// of some earlier echo): an old reply again, a reply whose tag differs in one byte, a reply
// to echoes nobody sent, or a message of another type.
std::vector<std::uint8_t> flood_message(bool ipv6, const std::vector<std::uint8_t>& seen,
                                        std::size_t kind, std::mt19937& random) {
    std::vector<std::uint8_t> message = seen;
    const std::uint8_t reply = ipv6 ? 129 : 0;
    message[0] = reply;
    message[1] = 0;
    switch (kind % 4) {
    case 0: // the reply to an echo that is over
        break;
    case 1: // another tag under the same identifier and sequence number
        message[8 + random() % (message.size() - 8)] ^=
            static_cast<std::uint8_t>(1 + random() % 255);
        break;
    case 2: // a reply to somebody else's echo
        for (std::size_t i = 4; i < message.size(); ++i)
            message[i] = static_cast<std::uint8_t>(random());
        break;
    default: // destination unreachable, time exceeded or (IPv4) a timestamp request
        message[0] =
            ipv6 ? (random() % 2 ? 1 : 3) : std::array<std::uint8_t, 3>{3, 11, 13}[random() % 3];
        message[1] = static_cast<std::uint8_t>(random() % 4);
        break;
    }
    message[2] = message[3] = 0;
    if (!ipv6) { // the kernel fills in the ICMPv6 checksum
        auto sum = test::checksum_of(message.data(), message.size());
        message[2] = static_cast<std::uint8_t>(sum >> 8);
        message[3] = static_cast<std::uint8_t>(sum & 0xff);
    }
    return message;
}

// From inside the fake host: `count` messages per family towards the daemon, in runs of 100
// with a short pause after each, while the fake host answers the daemon's real echoes.
// Returns how many were sent.
std::size_t flood(const test::fake_host& host, std::size_t count) {
    std::size_t sent = 0;
    std::mt19937 random(11);
    int v4 = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    int v6 = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    EXPECT_GE(v4, 0);
    EXPECT_GE(v6, 0);
    sockaddr_in to4{};
    to4.sin_family = AF_INET;
    to4.sin_addr.s_addr = ::inet_addr(host.near_ipv4().to_string().c_str());
    sockaddr_in6 to6{};
    to6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, host.near_ipv6().to_string().c_str(), &to6.sin6_addr);

    std::vector<test::received_request> seen;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 100 == 0) {
            seen = host.requests();
            std::this_thread::sleep_for(10ms);
        }
        for (bool ipv6 : {false, true}) {
            const test::received_request* model = nullptr;
            for (auto it = seen.rbegin(); it != seen.rend() && !model; ++it)
                if (it->ipv6 == ipv6 && (random() % 4 == 0 || it + 1 == seen.rend()))
                    model = &*it;
            if (!model)
                continue;
            auto message = flood_message(ipv6, model->message, i, random);
            auto n = ipv6 ? ::sendto(v6, message.data(), message.size(), 0,
                                     reinterpret_cast<sockaddr*>(&to6), sizeof to6)
                          : ::sendto(v4, message.data(), message.size(), 0,
                                     reinterpret_cast<sockaddr*>(&to4), sizeof to4);
            sent += n == static_cast<ssize_t>(message.size());
        }
    }
    ::close(v4);
    ::close(v6);
    return sent;
}

// The value of a ping_rtt_milliseconds sample of `target` (name suffix and extra labels).
std::uint64_t rtt_sample(const std::string& body, const std::string& target,
                         const std::string& suffix, const std::string& le = "") {
    std::regex line("\nping_rtt_milliseconds_" + suffix + "\\{[^}]*target=\"" + target + "\"[^}]*" +
                    (le.empty() ? "" : ",le=\"" + le + "\"") + "\\} ([0-9]+)\n");
    std::smatch found;
    if (!std::regex_search(body, found, line))
        return ~std::uint64_t{0};
    return std::stoull(found[1].str());
}

std::size_t requests_of(const test::fake_host& host, bool ipv6) {
    std::size_t n = 0;
    for (const auto& r : host.requests())
        n += r.ipv6 == ipv6;
    return n;
}

// While the daemon pings a host, that host floods it with stale replies, replies with wrong
// tags, replies to echoes nobody sent and other ICMP messages. Every real echo is recorded
// once, with its round-trip time, and nothing else is recorded.
TEST(IcmpFlood, ForeignRepliesAndOtherMessagesChangeNoRecord) {
    TELVANOR_REQUIRE_ROOT();
    test::fake_host host;
    auto port = std::to_string(test::free_tcp_port());
    temp_file config("listener = \"127.0.0.1:" + port + "\"\n[hosts]\n\"" +
                     host.ipv4().to_string() + "\" = { interval = \"50\" }\n\"" +
                     host.ipv6().to_string() + "\" = { interval = \"50\" }\n");
    child_process daemon({test::daemon_path(), config.path()});
    ASSERT_TRUE(host.wait_for_requests(10, 60s));

    std::size_t flooded = 0;
    host.run_inside([&] { flooded = flood(host, 20000); });
    EXPECT_GE(flooded, 39000u);
    // The last echoes' replies arrive; the count of requests is then read first, so that a
    // request sent after it cannot make the records look more than the requests.
    std::this_thread::sleep_for(500ms);
    std::size_t sent4 = requests_of(host, false), sent6 = requests_of(host, true);
    child_process curl({"/usr/bin/env", "curl", "-s", "-S", "--max-time", "60",
                        "http://127.0.0.1:" + port + "/metrics"});
    ASSERT_EQ(curl.wait_for(120s), 0) << curl.err();
    std::string body = "\n" + curl.out();
    std::size_t sent4_after = requests_of(host, false), sent6_after = requests_of(host, true);

    for (auto [target, before, after] : {std::tuple{host.ipv4().to_string(), sent4, sent4_after},
                                         std::tuple{host.ipv6().to_string(), sent6, sent6_after}}) {
        SCOPED_TRACE(target);
        auto count = rtt_sample(body, target, "count");
        // Every echo answered before the scrape is recorded, none twice; the echoes of the
        // last ticks may still be under way.
        EXPECT_LE(count, after) << body;
        EXPECT_GE(count + 4, before) << body;
        // None of them waited for its deadline.
        EXPECT_EQ(rtt_sample(body, target, "bucket", "4000"), count) << body;
    }
    EXPECT_EQ(test::count_of(body, "\nping_rtt_milliseconds_count{"), 2u) << body;
    EXPECT_EQ(daemon.out(), "");
    EXPECT_FALSE(daemon.wait_for(0ms).has_value()) << daemon.err();
}

} // namespace
} // namespace telvanor::ping
