#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace telvanor::http {

// The usual text form of a socket address: "127.0.0.1:9090", "[::1]:9090", and for a scoped
// IPv6 address "[fe80::1%2]:80" (the numeric scope id, written only when it is not zero).
std::string format_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);

} // namespace telvanor::http
