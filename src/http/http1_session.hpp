#pragma once

#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace telvanor::http {

// Serves HTTP/1.0 and HTTP/1.1 requests on `socket` one after another, in order, until the
// client closes the connection, a request cannot be parsed, the handler throws (the
// connection is then closed without a response) or a request asks to close. `buffer` holds
// the bytes already read from the socket.
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket socket,
                                         boost::beast::flat_buffer buffer, handler serve);

} // namespace telvanor::http
