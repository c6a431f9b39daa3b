#pragma once

#include "echo/icmp_packet.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/generic/raw_protocol.hpp>
#include <variant>

namespace telvanor::echo {

using raw_socket = boost::asio::generic::raw_protocol::socket;

// A raw ICMP (IPv4) or ICMPv6 socket: close-on-exec, non-blocking, registered with `ex`'s
// readiness notification, neither bound nor connected. Its receive buffer is enlarged, because
// the replies to many hosts whose intervals tick together arrive in bursts. On failure, the
// operating-system error number.
std::variant<raw_socket, int> open_raw_socket(boost::asio::any_io_executor ex, ip_family family);

} // namespace telvanor::echo
