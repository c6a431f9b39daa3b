#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string_view>

namespace telvanor::config {

// IPv4 as four decimal numbers 0-255 without leading zeros, or IPv6 in its standard text
// form ("::" shorthand, trailing dotted IPv4 part), without brackets or scope id. No names.
std::optional<boost::asio::ip::address> parse_ip_address(std::string_view text);

// "a.b.c.d:port", or "[v6]:port" with an optional numeric scope id: "[v6%3]:port".
std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

} // namespace telvanor::config
