#include "captured_log.hpp"
#include "fresh_network.hpp"
#include "ping/handle_ping_result.hpp"
#include "ping/ping_host.hpp"
#include "rtt_histogram.hpp"
#include "support/root.hpp"
#include "support/substring_count.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

namespace telvanor::ping {
namespace {

namespace asio = boost::asio;
using test::bucket;
using test::in_fresh_network;
using test::rtt_series;
using test::run_until;

// How often the log captured so far holds `text`.
std::size_t logged(std::string_view text) {
    return telvanor::test::count_of(test::captured_log(), text);
}

// Each test pings under a "vantage" of its own, so that their series stay apart.

std::uint64_t recorded_echoes(std::string_view target, std::string_view vantage) {
    auto series = rtt_series(target, vantage);
    return series ? series->histogram.count : 0;
}

TEST(PingHost, LoopbackRepliesAreRecordedAsZeroMilliseconds) {
    TELVANOR_REQUIRE_ROOT();
    test::captured_log();
    in_fresh_network(true, [] {
        asio::io_context context;
        auto client = echo::client::create(context.get_executor());
        for (auto* host : {"127.0.0.1", "::1"})
            asio::co_spawn(
                context,
                ping_host(client, 10, asio::ip::make_address(host), {{"vantage", "loopback"}}),
                asio::detached);
        ASSERT_TRUE(run_until(context, [] {
            return recorded_echoes("127.0.0.1", "loopback") >= 20 &&
                   recorded_echoes("::1", "loopback") >= 20;
        }));
        for (auto* host : {"127.0.0.1", "::1"}) {
            auto series = rtt_series(host, "loopback");
            // A loaded (or sanitised) run may delay many replies past a millisecond, but a
            // loopback reply recorded in any unit finer than whole milliseconds would never
            // reach the 0.125 bucket.
            EXPECT_GE(bucket(*series, 0.125), 1u) << host;
            EXPECT_EQ(bucket(*series, 4000), series->histogram.count) << host;
        }
    });
    EXPECT_GE(logged("Received pong from 127.0.0.1 after 0 ms"), 1u);
    EXPECT_GE(logged("Received pong from ::1 after 0 ms"), 1u);
}

TEST(PingHost, EachLoopSendsItsFirstEchoAsItStarts) {
    TELVANOR_REQUIRE_ROOT();
    in_fresh_network(false, [] {
        // Loops started together, as the scheduler starts them. Each host's grid is fixed at
        // its loop's start; a first echo that waited for the timer would go out only once
        // every loop had started, and every grid after the first few would be overdue.
        asio::io_context context;
        auto client = echo::client::create(context.get_executor());
        constexpr std::size_t loops = 100;
        const config::label_map labels{{"vantage", "started-together"}};
        std::size_t started = 0;
        for (std::size_t i = 0; i < loops; ++i)
            asio::co_spawn(
                context,
                [&]() -> asio::awaitable<void> {
                    ++started;
                    co_await ping_host(client, 60'000, asio::ip::make_address("127.0.0.1"), labels);
                },
                asio::detached);
        while (started < loops) {
            ASSERT_EQ(context.run_one(), 1u);
            // Silent hosts: every echo sent stays outstanding.
            ASSERT_EQ(client.outstanding_count(), started);
        }
    });
}

TEST(PingHost, ASilentHostHasSeveralEchoesOutstanding) {
    TELVANOR_REQUIRE_ROOT();
    test::captured_log();
    in_fresh_network(false, [] {
        asio::io_context context;
        auto client = echo::client::create(context.get_executor());
        asio::co_spawn(
            context,
            ping_host(client, 500, asio::ip::make_address("127.0.0.1"), {{"vantage", "silent"}}),
            asio::detached);
        // One echo every 500 ms, each answered by its 3-second timeout only: six are under
        // way by the time the first one times out. A loop that waited would have one.
        EXPECT_TRUE(run_until(context, [&] { return client.outstanding_count() >= 6; }));
        ASSERT_TRUE(run_until(context, [] { return recorded_echoes("127.0.0.1", "silent") >= 2; }));
        auto series = rtt_series("127.0.0.1", "silent");
        EXPECT_EQ(bucket(*series, 4000), 0u);
        EXPECT_EQ(series->histogram.sum, 5000.0 * static_cast<double>(series->histogram.count));
    });
    EXPECT_GE(logged("Received no response from 127.0.0.1 within timeout"), 2u);
}

TEST(PingHost, AnEchoErrorIsLoggedAndThePingsGoOn) {
    TELVANOR_REQUIRE_ROOT();
    test::captured_log();
    in_fresh_network(true, [] {
        asio::io_context context;
        auto client = echo::client::create(context.get_executor(), {.ipv4 = true, .ipv6 = false});
        asio::co_spawn(
            context, ping_host(client, 10, asio::ip::make_address("::1"), {{"vantage", "no-ipv6"}}),
            asio::detached);
        EXPECT_TRUE(run_until(context, [] { return logged("Couldn't ping ::1") >= 3; }));
        EXPECT_FALSE(rtt_series("::1", "no-ipv6"));
    });
    EXPECT_GE(logged("    invalid procotol"), 3u);
}

TEST(PingHost, AZeroIntervalFailsAtOnce) {
    TELVANOR_REQUIRE_ROOT();
    in_fresh_network(true, [] {
        asio::io_context context;
        auto client = echo::client::create(context.get_executor());
        std::exception_ptr failure;
        bool ended = false;
        asio::co_spawn(context, ping_host(client, 0, asio::ip::make_address("127.0.0.1"), {}),
                       [&](std::exception_ptr e) {
                           failure = e;
                           ended = true;
                       });
        ASSERT_TRUE(run_until(context, [&] { return ended; }));
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const error& e) {
            EXPECT_EQ(e.message(),
                      "Couldn't ping 127.0.0.1 every 0 ms: the interval must be at least 1 ms");
        }
        EXPECT_EQ(client.outstanding_count(), 0u);
    });
}

} // namespace
} // namespace telvanor::ping
