#pragma once

#include "echo/icmp_packet.hpp"
#include "echo/outstanding_echoes.hpp"
#include "echo/raw_socket.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace telvanor::echo {

class reply_reader;

// What the client's copies, its readers and its pending echoes share: the sockets and the
// outstanding echoes. It lives while any of them holds it, so a pending echo keeps its socket
// open after the last client copy is gone.
class client_core {
public:
    // The sockets are registered with `readers`, the context of the reader thread.
    client_core(boost::asio::any_io_executor ex, std::shared_ptr<boost::asio::io_context> readers,
                std::optional<raw_socket> ipv4, std::optional<raw_socket> ipv6);

    boost::asio::any_io_executor executor() const { return executor_; }
    const std::shared_ptr<boost::asio::io_context>& reader_context() const { return readers_; }
    // Nothing if this family's socket did not open.
    raw_socket* socket(ip_family family);
    outstanding_echoes& outstanding() { return outstanding_; }

    // Takes in one datagram read from `family`'s socket at `received`: completes the echo
    // whose tag it answers.
    void take_datagram(ip_family family, std::span<const std::uint8_t> datagram,
                       std::chrono::steady_clock::time_point received);

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<boost::asio::io_context> readers_; // outlives the sockets registered with it
    std::optional<raw_socket> ipv4_;
    std::optional<raw_socket> ipv6_;
    outstanding_echoes outstanding_;
};

// The client proper: what the copies of a client share. Its end stops the readers.
//
// The readers run on a thread of their own, not on the workers: a reply is taken in, and its
// receive instant read, as soon as it arrives. On the workers it would wait behind whatever
// they have queued, and when the intervals of thousands of hosts tick together that is
// thousands of sends, which would add milliseconds to every loopback round trip. The thread
// is detached and ends by itself once the readers have stopped and nothing else waits on the
// sockets; it holds the context, so the context outlives its last handler.
class client_life {
public:
    explicit client_life(std::shared_ptr<client_core> core);
    client_life(const client_life&) = delete;
    client_life& operator=(const client_life&) = delete;
    ~client_life();

    const std::shared_ptr<client_core>& core() const { return core_; }

private:
    std::shared_ptr<client_core> core_;
    std::vector<std::shared_ptr<reply_reader>> readers_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_reading_;
};

} // namespace telvanor::echo
