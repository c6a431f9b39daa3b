#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace telvanor::http {

// A listening socket on `address`: close-on-exec, SO_REUSEADDR, backlog 128, non-blocking and
// registered with `executor`'s I/O context. IPV6_V6ONLY keeps the system default. Throws
// telvanor::error "error creating server listener" caused by the system error.
boost::asio::ip::tcp::acceptor open_listener(const boost::asio::any_io_executor& executor,
                                             const boost::asio::ip::tcp::endpoint& address);

// open_listener, or a fatal stop: "error binding to {address}: {the error's chain}".
boost::asio::ip::tcp::acceptor bind_listener(const boost::asio::any_io_executor& executor,
                                             const boost::asio::ip::tcp::endpoint& address);

} // namespace telvanor::http
