#pragma once

#include "http/message.hpp"
#include "runtime/worker_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace telvanor::http {

// Accepts connections on `acceptor` for ever and serves each in a task of its own on the
// next of the `workers`, HTTP/1.x or HTTP/2 with prior knowledge, every request answered by
// `serve`. A failed accept that concerns only that connection is skipped; any other (out of
// descriptors, memory or buffers) pauses accepting for a second. Ends only by cancellation,
// with the operation_aborted system error; connections already accepted go on.
boost::asio::awaitable<void> run_server(boost::asio::ip::tcp::acceptor& acceptor, handler serve,
                                        runtime::worker_pool workers);

} // namespace telvanor::http
