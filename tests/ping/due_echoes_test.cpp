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
#include <ostream>
#include <string>
#include <vector>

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

// The echoes of one turn, added to one batch: nothing goes out while the turn that sent them
// goes on, unless they fill a batch, which the echo that fills it writes at once. Once the
// thread is through with the turn, every request is written and each outcome task finds its
// loopback reply in at once, so one run of the executor records them all.
struct turn_case {
    const char* vantage;
    std::vector<std::string> addresses;
    std::size_t echoes_per_address;
    std::size_t recorded_before_the_turn_ends; // per address
};

void PrintTo(const turn_case& c, std::ostream* out) {
    *out << c.vantage;
}

class DueEchoes : public testing::TestWithParam<turn_case> {};

TEST_P(DueEchoes, AreWrittenTogetherWhenTheTurnEndsOrTheBatchIsFull) {
    TELVANOR_REQUIRE_ROOT();
    const auto& c = GetParam();
    in_fresh_network(true, [&] {
        asio::io_context context;
        auto client = echo::client::create(context.get_executor());
        auto due = std::make_shared<due_echoes>(context.get_executor());
        for (const auto& address : c.addresses) {
            echo::chain chain(client, asio::ip::make_address(address), echo_timeout);
            auto host = host_of(address, c.vantage);
            for (std::size_t i = 0; i < c.echoes_per_address; ++i)
                due->add(chain.send(), host);
        }
        for (const auto& address : c.addresses)
            EXPECT_EQ(recorded_echoes(address, c.vantage), c.recorded_before_the_turn_ends)
                << address;
        EXPECT_EQ(context.poll_one(), 1u);
        for (const auto& address : c.addresses)
            EXPECT_EQ(recorded_echoes(address, c.vantage), c.echoes_per_address) << address;
        context.poll();
    });
}

INSTANTIATE_TEST_SUITE_P(Turns, DueEchoes,
                         testing::Values(turn_case{"one-turn", {"127.0.0.1", "::1"}, 3, 0},
                                         turn_case{"full-batch",
                                                   {"127.0.0.1"},
                                                   echo::requests_per_write,
                                                   echo::requests_per_write}),
                         [](const testing::TestParamInfo<turn_case>& named) {
                             return named.param.vantage == std::string("one-turn")
                                        ? "EchoesOfOneTurnAreWrittenTogether"
                                        : "AFullBatchIsWrittenAtOnce";
                         });

} // namespace
} // namespace telvanor::ping
