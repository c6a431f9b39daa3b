#include "echo/echo_client.hpp"
#include "echo_test_runtime.hpp"
#include "support/fake_host.hpp"
#include "support/icmp_checksum.hpp"
#include "support/root.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using bytes = std::vector<std::uint8_t>;

// A message with a correct checksum sums to 0xffff; for ICMPv6 the pseudo-header of source,
// destination, length and next header 58 is part of the sum.
bool checksum_valid(const test::received_request& r, const boost::asio::ip::address& from,
                    const boost::asio::ip::address& to) {
    std::uint32_t sum = test::word_sum(r.message.data(), r.message.size());
    if (r.ipv6) {
        auto s = from.to_v6().to_bytes(), d = to.to_v6().to_bytes();
        sum += test::word_sum(s.data(), s.size()) + test::word_sum(d.data(), d.size());
        sum += std::uint32_t(r.message.size()) + 58;
    }
    return test::folded(sum) == 0xffff;
}

std::uint16_t be16(const bytes& m, std::size_t at) {
    return std::uint16_t(m[at] << 8 | m[at + 1]);
}

TEST(EchoWireFormat, RequestsCarryTheChainsNumbersAndAFreshTag) {
    TELVANOR_REQUIRE_ROOT();
    test::fake_host host;
    test::echo_test_runtime runtime;
    {
        auto c = client::create(runtime.executor());
        for (bool ipv6 : {false, true}) {
            auto to = ipv6 ? host.ipv6() : host.ipv4();
            auto from = ipv6 ? host.near_ipv6() : host.near_ipv4();
            chain ch(c, to, 30s);
            auto before = host.requests().size();
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(std::holds_alternative<reply>(runtime.run(test::send_and_wait(ch))));
            auto all = host.requests();
            ASSERT_EQ(all.size(), before + 3);
            std::set<std::string> tags;
            for (std::size_t i = 0; i < 3; ++i) {
                const auto& r = all[before + i];
                SCOPED_TRACE(testing::Message() << (ipv6 ? "IPv6" : "IPv4") << " request " << i);
                EXPECT_EQ(r.ipv6, ipv6);
                ASSERT_EQ(r.message.size(), 32u);
                EXPECT_EQ(r.message[0], ipv6 ? 128 : 8);
                EXPECT_EQ(r.message[1], 0);
                EXPECT_TRUE(checksum_valid(r, from, to));
                EXPECT_EQ(be16(r.message, 4), be16(all[before].message, 4));
                EXPECT_EQ(be16(r.message, 6), i);
                tags.insert(std::string(r.message.begin() + 8, r.message.end()));
            }
            EXPECT_EQ(tags.size(), 3u);
        }
    }
}

// On the host's own loopback the request itself arrives on the client's raw socket too. With
// the kernel's echo replies switched off (as they are in the fake host's namespace) that looped
// request is all that arrives, and it must not pass for a reply.
TEST(EchoWireFormat, TheOwnRequestOnLoopbackIsNoReply) {
    TELVANOR_REQUIRE_ROOT();
    test::fake_host host;
    host.behave({test::reply_style::silent});
    test::echo_test_runtime runtime;
    {
        std::optional<client> c;
        host.run_inside([&] { c.emplace(client::create(runtime.executor())); });
        for (const char* address : {"127.0.0.1", "::1"}) {
            chain ch(*c, boost::asio::ip::make_address(address), 1s);
            auto before = host.requests().size();
            auto result = runtime.run(test::send_and_wait(ch));
            EXPECT_TRUE(std::holds_alternative<no_reply>(result)) << address;
            EXPECT_EQ(host.requests().size(), before + 1) << address;
        }
    }
}

// Inside the fake host's namespace, where nothing but the pair and loopback is reachable, the
// kernel refuses the write of a broadcast request (no SO_BROADCAST) before anything leaves.
TEST(EchoWireFormat, ARefusedWriteEndsWithInternalError) {
    TELVANOR_REQUIRE_ROOT();
    test::fake_host host;
    test::echo_test_runtime runtime;
    {
        std::optional<client> c;
        host.run_inside([&] { c.emplace(client::create(runtime.executor())); });
        chain ch(*c, boost::asio::ip::make_address("255.255.255.255"), 30s);
        {
            auto p = ch.send();
            auto result = runtime.run(p.wait());
            ASSERT_TRUE(std::holds_alternative<telvanor::error>(result));
            EXPECT_EQ(std::get<telvanor::error>(result).message(), "internal error");
            EXPECT_EQ(c->outstanding_count(), 1u); // until released
        }
        EXPECT_EQ(c->outstanding_count(), 0u);
    }
}

} // namespace
} // namespace telvanor::echo
