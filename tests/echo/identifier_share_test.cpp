/*
 * Checks that clients can split the 16-bit echo identifiers among themselves by the low bits. The
 * first test only draws identifiers and needs no socket. The second runs once per address family
 * as root: it opens two sockets with complementary shares, sends a request over loopback from one
 * of them, then reads both by hand to see where replies were queued.
 */
#include "echo/echo_socket.hpp"
#include "echo/echo_tag.hpp"
#include "echo/icmp_packet.hpp"
#include "support/root.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <variant>
#include <vector>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;

TEST(IdentifierShare, DrawsKeepTheShareInTheLowBitsAndChanceAbove) {
    const struct {
        identifier_share share;
    } cases[] = {{{0, 1}}, {{0, 2}}, {{1, 2}}, {{3, 4}}, {{5, 8}}, {{32767, 32768}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.share.index << " of " << c.share.count);
        std::set<std::uint16_t> drawn;
        // For share 5 of 8 the low three bits stay 101, so draws look like 5, 13 or 21.
        for (int i = 0; i < 200; ++i) {
            const std::uint16_t id = draw_identifier(c.share);
            EXPECT_EQ(id & c.share.mask(), c.share.index) << id;
            drawn.insert(id);
        }
        // Among 4,096 values, 200 draws repeat about five times on average, so more than 180
        // distinct ones leaves ample room for chance. A share of 32768 has just two values and
        // could never pass.
        if (c.share.count <= 16) { // 4,096 values or more to draw from
            EXPECT_GT(drawn.size(), 180u);
        }
    }
}

// Returns null after recording a failure, so callers must check the result before using it.
std::shared_ptr<echo_socket> open_socket(boost::asio::io_context& context, ip_family family,
                                         identifier_share share) {
    auto opened = echo_socket::open(context.get_executor(), family, share);
    if (auto* failed = std::get_if<int>(&opened)) {
        ADD_FAILURE() << "socket: " << std::strerror(*failed);
        return nullptr;
    }
    return std::get<std::shared_ptr<echo_socket>>(opened);
}

void send_to_loopback(const echo_socket& socket, ip_family family, std::uint16_t identifier) {
    const auto request = encode_echo_request(family, identifier, 0, draw_echo_tag());
    sockaddr_storage to{};
    socklen_t length = 0;
    if (family == ip_family::v4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&to);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    }
    // A failed assertion returns from this helper alone; the calling test goes on.
    ASSERT_EQ(::sendto(const_cast<echo_socket&>(socket).native_handle(), request.data(),
                       request.size(), 0, reinterpret_cast<const sockaddr*>(&to), length),
              static_cast<ssize_t>(request.size()));
}

// The identifiers of the echo replies the socket holds now or within `wait`. Other tests'
// loopback replies may turn up as well.
std::vector<std::uint16_t> queued_identifiers(echo_socket& socket, ip_family family,
                                              std::chrono::milliseconds wait) {
    std::vector<std::uint16_t> identifiers;
    pollfd fd{socket.native_handle(), POLLIN, 0};
    // A timeout (0) or a poll error (-1) ends the loop with whatever was gathered so far.
    while (::poll(&fd, 1, static_cast<int>(wait.count())) == 1) {
        std::array<std::uint8_t, echo_socket::read_buffer_size> datagram{};
        const ssize_t n = ::recv(socket.native_handle(), datagram.data(), datagram.size(), 0);
        if (n <= 0)
            break;
        // The identifier is in bytes 4 and 5, high byte first: 0x12 and 0x34 give 0x1234. Shorter
        // messages are skipped without ending the loop.
        if (auto message = find_icmp_message(family, std::span(datagram.data(), std::size_t(n))))
            if (message->size() >= 6)
                identifiers.push_back(
                    static_cast<std::uint16_t>((*message)[4] << 8 | (*message)[5]));
        // The full wait applies to the first datagram alone; after it, a pause of 200 ms ends the
        // collection.
        wait = 200ms;
    }
    return identifiers;
}

class SharedSockets : public testing::TestWithParam<ip_family> {};

// Two clients that split the identifiers: each socket queues only the replies to its share, so
// a reply costs the other no wake-up and no read.
TEST_P(SharedSockets, EachQueuesOnlyTheRepliesToItsShare) {
    TELVANOR_REQUIRE_ROOT();
    const ip_family family = GetParam();
    // The context is not run until the end of the test, so no handler of its own can take
    // datagrams before they are read by hand.
    boost::asio::io_context context;
    auto even = open_socket(context, family, {0, 2});
    auto odd = open_socket(context, family, {1, 2});
    ASSERT_TRUE(even && odd);

    const std::uint16_t ours = draw_identifier({1, 2});
    send_to_loopback(*odd, family, ours);
    // The socket that expects the reply is read first. Once the reply is there, a short wait is
    // enough to show whether the other socket got a copy.
    const auto at_odd = queued_identifiers(*odd, family, 10s);
    const auto at_even = queued_identifiers(*even, family, 300ms);

    EXPECT_NE(std::find(at_odd.begin(), at_odd.end(), ours), at_odd.end());
    for (auto id : at_odd)
        EXPECT_EQ(id % 2, 1) << id;
    // An empty list passes here, as it should when no other test's replies are about.
    for (auto id : at_even)
        EXPECT_EQ(id % 2, 0) << id;
    for (const auto& socket : {even, odd})
        echo_socket::stop_reading(socket);
    context.poll();
}

INSTANTIATE_TEST_SUITE_P(Families, SharedSockets, testing::Values(ip_family::v4, ip_family::v6),
                         [](const testing::TestParamInfo<ip_family>& family) {
                             return std::string(family.param == ip_family::v4 ? "IPv4" : "IPv6");
                         });

} // namespace
} // namespace telvanor::echo
