#include "echo/icmp_packet.hpp"
#include "echo_socket_fixture.hpp"
#include "support/root.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

TEST_F(EchoSocket, APassAnswersTheRepliesInTheSocketAtOnce) {
    auto before = clock::now();
    auto echo = send_echo();
    drain_until_answered();
    auto news = echo->take_news();
    ASSERT_EQ(news.current, echo_news::state::answered);
    EXPECT_GE(news.received.read.steady, before);
    EXPECT_LE(news.received.read.steady, clock::now());
    // The kernel stamped its arrival, before it was read.
    ASSERT_TRUE(news.received.stamped);
    EXPECT_LE(*news.received.stamped, news.received.read.realtime);
    EXPECT_EQ(socket->outstanding().size(), 0u);
    // The pass left nothing behind.
    socket->read_pass();
    std::uint8_t byte;
    EXPECT_LT(::recv(socket->native_handle(), &byte, 1, 0), 0);
}

// Our own request to a local address never reaches the socket: the kernel queues echo replies
// only. (Other programs' replies may turn up as well; they are replies too.)
TEST_F(EchoSocket, OnlyEchoRepliesAreQueued) {
    auto echo = send_echo();
    std::vector<std::uint8_t> types;
    while (readable_within(300ms)) {
        std::array<std::uint8_t, echo_socket::read_buffer_size> datagram{};
        ssize_t n = ::recv(socket->native_handle(), datagram.data(), datagram.size(), 0);
        ASSERT_GT(n, 0);
        auto message = find_icmp_message(ip_family::v4, std::span(datagram.data(), std::size_t(n)));
        ASSERT_TRUE(message);
        types.push_back((*message)[0]);
    }
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(std::count(types.begin(), types.end(), 0), std::ssize(types))
        << testing::PrintToString(types);
}

TEST_F(EchoSocket, AStoppedSocketReadsNothing) {
    echo_socket::stop_reading(socket);
    auto echo = send_echo();
    ASSERT_TRUE(readable_within(10s));
    socket->read_pass();
    EXPECT_EQ(echo->take_news().current, echo_news::state::waiting);
    EXPECT_EQ(socket->outstanding().size(), 1u);
    EXPECT_TRUE(readable_within(0ms)); // the datagrams are still there
}

} // namespace
} // namespace telvanor::echo
