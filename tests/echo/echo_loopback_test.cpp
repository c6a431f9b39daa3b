#include "echo/echo_client.hpp"
#include "echo_test_runtime.hpp"
#include "support/root.hpp"

#include <boost/asio/ip/address.hpp>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using test::echo_test_runtime;
using test::send_and_wait;

boost::asio::ip::address loopback(bool ipv6) {
    return boost::asio::ip::make_address(ipv6 ? "::1" : "127.0.0.1");
}

TEST(EchoLoopback, BothFamiliesGetTheirReplies) {
    TELVANOR_REQUIRE_ROOT();
    echo_test_runtime runtime;
    {
        auto c = client::create(runtime.executor());
        for (bool ipv6 : {false, true}) {
            chain ch(c, loopback(ipv6));
            ch.set_timeout(30s);
            for (int i = 0; i < 3; ++i) {
                auto result = runtime.run(send_and_wait(ch));
                ASSERT_TRUE(std::holds_alternative<reply>(result)) << ipv6 << " " << i;
                EXPECT_GT(std::get<reply>(result).round_trip, 0ns);
            }
        }
        EXPECT_EQ(c.outstanding_count(), 0u);
    }
}

TEST(EchoChain, ReportsTheTwoSecondDefaultFromTheFirstSendOn) {
    TELVANOR_REQUIRE_ROOT();
    echo_test_runtime runtime;
    {
        chain unset(client::create(runtime.executor()), loopback(false));
        EXPECT_FALSE(unset.timeout());
        auto p = unset.send();
        EXPECT_EQ(unset.timeout(), std::chrono::nanoseconds(2s));

        chain set(client::create(runtime.executor()), loopback(false));
        set.set_timeout(3s);
        EXPECT_EQ(set.timeout(), std::chrono::nanoseconds(3s));
        auto q = set.send();
        EXPECT_EQ(set.timeout(), std::chrono::nanoseconds(3s));
    }
}

TEST(EchoClient, AFamilyWithoutSocketFailsWithInvalidProtocol) {
    TELVANOR_REQUIRE_ROOT();
    echo_test_runtime runtime;
    {
        auto c = client::create(runtime.executor(), families{.ipv4 = true, .ipv6 = false});
        chain v6(c, loopback(true));
        v6.set_timeout(30s);
        auto p = v6.send();
        auto q = v6.send();
        EXPECT_EQ(c.outstanding_count(), 0u);
        auto result = runtime.run(p.wait());
        ASSERT_TRUE(std::holds_alternative<telvanor::error>(result));
        EXPECT_EQ(std::get<telvanor::error>(result).message(), "invalid procotol");
        EXPECT_TRUE(std::get<telvanor::error>(result).causes().empty());

        chain v4(c, loopback(false));
        v4.set_timeout(30s);
        EXPECT_TRUE(std::holds_alternative<reply>(runtime.run(send_and_wait(v4))));
    }
}

TEST(EchoClient, ReleasingAPendingEchoRemovesItFromTheOutstanding) {
    TELVANOR_REQUIRE_ROOT();
    echo_test_runtime runtime;
    {
        auto c = client::create(runtime.executor());
        chain ch(c, loopback(false));
        std::optional<pending> first = ch.send();
        auto second = ch.send();
        EXPECT_EQ(c.outstanding_count(), 2u);
        first.reset();
        EXPECT_EQ(c.outstanding_count(), 1u);
        pending moved = std::move(second);
        EXPECT_EQ(c.outstanding_count(), 1u);
        moved = ch.send();
        EXPECT_EQ(c.outstanding_count(), 1u);
    }
}

boost::asio::awaitable<outcome> await_pending(pending p) {
    co_return co_await p.wait();
}

// Several threads send and await echoes on chains of their own, all through one client, while
// its readers complete them on the runtime's threads.
TEST(EchoClientConcurrent, ManyThreadsPingLoopbackThroughOneClient) {
    TELVANOR_REQUIRE_ROOT();
    echo_test_runtime runtime(3);
    {
        auto c = client::create(runtime.executor());
        std::vector<std::thread> senders;
        std::atomic<int> replies{0};
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([&, t] {
                chain ch(c, loopback(t % 2 == 1));
                ch.set_timeout(60s);
                for (int round = 0; round < 10; ++round) {
                    std::vector<std::future<outcome>> outcomes;
                    for (int i = 0; i < 5; ++i)
                        outcomes.push_back(boost::asio::co_spawn(
                            runtime.executor(), await_pending(ch.send()), boost::asio::use_future));
                    for (auto& f : outcomes)
                        if (std::holds_alternative<reply>(f.get()))
                            ++replies;
                }
            });
        for (auto& s : senders)
            s.join();
        EXPECT_EQ(replies.load(), 4 * 10 * 5);
        EXPECT_EQ(c.outstanding_count(), 0u);
    }
}

} // namespace
} // namespace telvanor::echo
