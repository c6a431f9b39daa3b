#pragma once

#include "http/message.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace telvanor::http {

// Serves one accepted connection: HTTP/2 when its first bytes are the HTTP/2 preface,
// HTTP/1.x otherwise. Ends when the connection does; never throws.
//
// Contract: must run on a strand of `workers`, the executor the socket is bound to.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, handler serve,
                                              boost::asio::any_io_executor workers);

} // namespace telvanor::http
