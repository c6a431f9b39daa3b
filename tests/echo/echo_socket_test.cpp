#include "echo/echo_socket.hpp"
#include "echo/icmp_packet.hpp"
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

// A raw ICMP socket of the test's own, without its readiness loop, so that only the test's
// passes read it. Echoes go to 127.0.0.1, whose replies are in the socket by the time the write
// returns.
class EchoSocket : public testing::Test {
protected:
    void SetUp() override {
        TELVANOR_REQUIRE_ROOT();
        auto opened = echo_socket::open(context.get_executor(), ip_family::v4);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<echo_socket>>(opened))
            << std::get<int>(opened);
        socket = std::get<std::shared_ptr<echo_socket>>(opened);
    }
    void TearDown() override {
        if (socket)
            echo_socket::stop_reading(socket);
        context.poll();
    }

    // Enters an echo with a fresh tag and writes its request.
    std::shared_ptr<waiting_echo> send_echo() {
        auto echo = std::make_shared<waiting_echo>(context.get_executor(), clock::now() + 1h);
        auto tag = draw_echo_tag();
        socket->outstanding().enter(tag, echo);
        auto request = encode_echo_request(ip_family::v4, 7, 0, tag);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::sendto(socket->native_handle(), request.data(), request.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(request.size()));
        return echo;
    }

    bool readable_within(std::chrono::milliseconds limit) {
        pollfd fd{socket->native_handle(), POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(limit.count())) == 1;
    }

    // Drains until every echo is answered or nothing more arrives for a while: on a loaded
    // machine the system may deliver a loopback reply a little after the write.
    void drain_until_answered() {
        while (socket->outstanding().size() > 0 && readable_within(10s))
            socket->read_pass();
    }

    boost::asio::io_context context;
    std::shared_ptr<echo_socket> socket;
};

TEST_F(EchoSocket, APassAnswersTheRepliesInTheSocketAtOnce) {
    auto before = clock::now();
    auto echo = send_echo();
    drain_until_answered();
    auto news = echo->take_news();
    ASSERT_EQ(news.current, echo_news::state::answered);
    EXPECT_GE(news.received, before);
    EXPECT_LE(news.received, clock::now());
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

// Writers on several threads drain after every write while another thread drains as the
// readiness reader would: overlapping passes read each datagram once, so every echo is answered
// exactly once and none is left outstanding.
TEST_F(EchoSocket, ConcurrentPassesAnswerEveryEchoOnce) {
    constexpr int writers = 2, echoes_per_writer = 400;
    std::vector<std::vector<std::shared_ptr<waiting_echo>>> sent(writers);
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing.load())
            if (readable_within(1ms))
                socket->read_pass();
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < echoes_per_writer; ++i) {
                sent[w].push_back(send_echo());
                socket->read_pass();
            }
        });
    for (auto& t : threads)
        t.join();
    writing.store(false);
    reader.join();
    drain_until_answered();

    int answered = 0;
    for (auto& echoes_of_writer : sent)
        for (auto& echo : echoes_of_writer)
            answered += echo->take_news().current == echo_news::state::answered;
    EXPECT_EQ(answered, writers * echoes_per_writer);
    EXPECT_EQ(socket->outstanding().size(), 0u);
}

} // namespace
} // namespace telvanor::echo
