#include "echo/echo_client.hpp"
#include "echo_test_runtime.hpp"
#include "support/root.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using test::echo_test_runtime;
using test::loopback;
using test::send_and_wait;

TEST(EchoLoopback, BothFamiliesGetTheirReplies) {
    TELVANOR_REQUIRE_ROOT();
    echo_test_runtime runtime;
    {
        auto c = client::create(runtime.executor());
        for (bool ipv6 : {false, true}) {
            chain ch(c, loopback(ipv6), 30s);
            for (int i = 0; i < 3; ++i) {
                auto result = runtime.run(send_and_wait(ch));
                ASSERT_TRUE(std::holds_alternative<reply>(result)) << ipv6 << " " << i;
                EXPECT_GT(std::get<reply>(result).round_trip, 0ns);
            }
        }
        EXPECT_EQ(c.outstanding_count(), 0u);
    }
}

TEST(EchoChain, KeepsTheTimeoutItWasOpenedWithUntilOneIsSet) {
    TELVANOR_REQUIRE_ROOT();
    echo_test_runtime runtime;
    {
        chain ch(client::create(runtime.executor()), loopback(false), 3s);
        auto p = ch.send();
        EXPECT_EQ(ch.timeout(), std::chrono::nanoseconds(3s));
        ch.set_timeout(1s);
        auto q = ch.send();
        EXPECT_EQ(ch.timeout(), std::chrono::nanoseconds(1s));
    }
}

TEST(EchoClient, AFamilyWithoutSocketFailsWithInvalidProtocol) {
    TELVANOR_REQUIRE_ROOT();
    echo_test_runtime runtime;
    {
        auto c = client::create(runtime.executor(), families{.ipv4 = true, .ipv6 = false});
        chain v6(c, loopback(true), 30s);
        auto p = v6.send();
        auto q = v6.send();
        EXPECT_EQ(c.outstanding_count(), 0u);
        auto result = runtime.run(p.wait());
        ASSERT_TRUE(std::holds_alternative<telvanor::error>(result));
        EXPECT_EQ(std::get<telvanor::error>(result).message(), "invalid procotol");
        EXPECT_TRUE(std::get<telvanor::error>(result).causes().empty());

        chain v4(c, loopback(false), 30s);
        EXPECT_TRUE(std::holds_alternative<reply>(runtime.run(send_and_wait(v4))));
    }
}

TEST(EchoClient, ReleasingAPendingEchoRemovesItFromTheOutstanding) {
    TELVANOR_REQUIRE_ROOT();
    echo_test_runtime runtime;
    {
        auto c = client::create(runtime.executor());
        chain ch(c, loopback(false), 30s);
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

} // namespace
} // namespace telvanor::echo
