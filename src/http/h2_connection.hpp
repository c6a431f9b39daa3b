#pragma once

#include "http/message.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace telvanor::http {

// Serves one HTTP/2 connection whose first bytes (the preface at least) are in `buffer`.
// Every request stream is answered by a task of its own on `workers`.
//
// Contract: must run on a strand (its coroutine's executor); the connection's reader, its
// writer and the delivery of every stream's answer are serialised on it. Returns when the
// client is gone; the connection's writer may still be flushing the last frames.
boost::asio::awaitable<void> serve_h2(boost::asio::ip::tcp::socket socket,
                                      boost::beast::flat_buffer buffer, handler serve,
                                      boost::asio::any_io_executor workers);

} // namespace telvanor::http
