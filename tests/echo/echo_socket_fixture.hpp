#pragma once

#include "echo/echo_socket.hpp"
#include "echo/icmp_packet.hpp"
#include "support/loopback.hpp"
#include "support/root.hpp"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <variant>

namespace telvanor::echo {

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
        auto echo = std::make_shared<waiting_echo>(
            context.get_executor(), std::chrono::steady_clock::now() + std::chrono::hours(1));
        auto tag = draw_echo_tag();
        socket->outstanding().enter(tag, echo);
        auto request = encode_echo_request(ip_family::v4, 7, 0, tag);
        auto to = telvanor::test::loopback_address(0);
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
        while (socket->outstanding().size() > 0 && readable_within(std::chrono::seconds(10)))
            socket->read_pass();
    }

    boost::asio::io_context context;
    std::shared_ptr<echo_socket> socket;
};

} // namespace telvanor::echo
