#include "echo/request_batch.hpp"
#include "fresh_network.hpp"
#include "ping/due_echoes.hpp"
#include "ping/ping_host.hpp"
#include "rtt_histogram.hpp"
#include "support/root.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace telvanor::ping {
namespace {

namespace asio = boost::asio;
using test::in_fresh_network;
using test::rtt_series;

std::uint64_t recorded_echoes(std::string_view target, std::string_view vantage) {
    auto series = rtt_series(target, vantage);
    return series ? series->histogram.count : 0;
}

std::shared_ptr<const host_record> host_of(const std::string& address, const char* vantage) {
    return std::make_shared<const host_record>(address, config::label_map{{"vantage", vantage}});
}

// Nothing goes out while the turn that sent the echoes goes on; once the thread is through with
// it, every request is written and each outcome task finds its loopback reply in at once, so
// one run of the executor records them all.
TEST(DueEchoes, EchoesOfOneTurnAreWrittenTogetherWhenTheTurnEnds) {
    TELVANOR_REQUIRE_ROOT();
    in_fresh_network(true, [] {
        asio::io_context context;
        auto client = echo::client::create(context.get_executor());
        auto due = std::make_shared<due_echoes>(context.get_executor());
        for (const std::string address : {"127.0.0.1", "::1"}) {
            echo::chain chain(client, asio::ip::make_address(address), echo_timeout);
            auto host = host_of(address, "one-turn");
            for (int i = 0; i < 3; ++i)
                due->add(chain.send(), host);
        }
        EXPECT_EQ(recorded_echoes("127.0.0.1", "one-turn"), 0u);
        EXPECT_EQ(recorded_echoes("::1", "one-turn"), 0u);
        EXPECT_EQ(context.poll_one(), 1u);
        EXPECT_EQ(recorded_echoes("127.0.0.1", "one-turn"), 3u);
        EXPECT_EQ(recorded_echoes("::1", "one-turn"), 3u);
    });
}

// A full batch does not wait for the turn's end: the echo that fills it writes it.
TEST(DueEchoes, AFullBatchIsWrittenAtOnce) {
    TELVANOR_REQUIRE_ROOT();
    in_fresh_network(true, [] {
        asio::io_context context;
        auto client = echo::client::create(context.get_executor());
        auto due = std::make_shared<due_echoes>(context.get_executor());
        echo::chain chain(client, asio::ip::make_address("127.0.0.1"), echo_timeout);
        auto host = host_of("127.0.0.1", "full-batch");
        for (std::size_t i = 0; i < echo::requests_per_write; ++i)
            due->add(chain.send(), host);
        EXPECT_EQ(recorded_echoes("127.0.0.1", "full-batch"),
                  echo::requests_per_write);
        context.poll();
    });
}

} // namespace
} // namespace telvanor::ping
