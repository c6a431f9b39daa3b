#include "echo/icmp_packet.hpp"
#include "echo/outstanding_echoes.hpp"
#include "echo/raw_socket.hpp"
#include "echo/socket_drain.hpp"
#include "support/root.hpp"

#include <arpa/inet.h>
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

// A raw ICMP socket of the test's own, read by a drain into its own outstanding echoes. Echoes
// go to 127.0.0.1, whose replies are in the socket by the time the write returns.
class SocketDrain : public testing::Test {
protected:
    void SetUp() override {
        TELVANOR_REQUIRE_ROOT();
        auto opened = open_raw_socket(context.get_executor(), ip_family::v4);
        ASSERT_TRUE(std::holds_alternative<raw_socket>(opened)) << std::get<int>(opened);
        socket.emplace(std::move(std::get<raw_socket>(opened)));
        drain.emplace(socket->native_handle(), ip_family::v4, echoes);
    }

    // Enters an echo with a fresh tag and writes its request.
    std::shared_ptr<waiting_echo> send_echo() {
        auto echo = std::make_shared<waiting_echo>(context.get_executor(), clock::now() + 1h);
        auto tag = draw_echo_tag();
        echoes.enter(tag, echo);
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
        while (echoes.size() > 0 && readable_within(10s))
            drain->drain();
    }

    boost::asio::io_context context;
    outstanding_echoes echoes;
    std::optional<raw_socket> socket;
    std::optional<socket_drain> drain;
};

TEST_F(SocketDrain, APassAnswersTheRepliesInTheSocketAtOnce) {
    auto before = clock::now();
    auto echo = send_echo();
    drain_until_answered();
    auto news = echo->take_news();
    ASSERT_EQ(news.current, echo_news::state::answered);
    EXPECT_GE(news.received, before);
    EXPECT_LE(news.received, clock::now());
    EXPECT_EQ(echoes.size(), 0u);
    // The pass left nothing behind: our own request, also read, was dropped.
    drain->drain();
    std::uint8_t byte;
    EXPECT_LT(::recv(socket->native_handle(), &byte, 1, 0), 0);
}

TEST_F(SocketDrain, AClosedDrainReadsNothing) {
    drain->close();
    auto echo = send_echo();
    ASSERT_TRUE(readable_within(10s));
    drain->drain();
    EXPECT_EQ(echo->take_news().current, echo_news::state::waiting);
    EXPECT_EQ(echoes.size(), 1u);
    EXPECT_TRUE(readable_within(0ms)); // the datagrams are still there
}

// Writers on several threads drain after every write while another thread drains as the
// readiness reader would: overlapping passes read each datagram once, so every echo is answered
// exactly once and none is left outstanding.
TEST_F(SocketDrain, ConcurrentPassesAnswerEveryEchoOnce) {
    constexpr int writers = 2, echoes_per_writer = 400;
    std::vector<std::vector<std::shared_ptr<waiting_echo>>> sent(writers);
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing.load())
            if (readable_within(1ms))
                drain->drain();
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < echoes_per_writer; ++i) {
                sent[w].push_back(send_echo());
                drain->drain();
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
    EXPECT_EQ(echoes.size(), 0u);
}

} // namespace
} // namespace telvanor::echo
