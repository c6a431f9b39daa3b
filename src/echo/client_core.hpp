#pragma once

#include "echo/icmp_packet.hpp"
#include "echo/outstanding_echoes.hpp"
#include "echo/raw_socket.hpp"
#include "echo/socket_drain.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <vector>

namespace telvanor::echo {

class reply_reader;

// What the client's copies, its readers and its pending echoes share: the sockets and the
// outstanding echoes. It lives while any of them holds it, so a pending echo keeps its socket
// open after the last client copy is gone.
class client_core {
public:
    client_core(boost::asio::any_io_executor ex, std::optional<raw_socket> ipv4,
                std::optional<raw_socket> ipv6);

    boost::asio::any_io_executor executor() const { return executor_; }
    // Nothing if this family's socket did not open.
    raw_socket* socket(ip_family family);
    // The reading of that socket; nothing if it did not open.
    socket_drain* drain(ip_family family);
    outstanding_echoes& outstanding() { return outstanding_; }

private:
    boost::asio::any_io_executor executor_;
    std::optional<raw_socket> ipv4_;
    std::optional<raw_socket> ipv6_;
    outstanding_echoes outstanding_;
    std::optional<socket_drain> ipv4_drain_;
    std::optional<socket_drain> ipv6_drain_;
};

// The client proper: what the copies of a client share. Its end stops the reading of replies.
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
};

} // namespace telvanor::echo
