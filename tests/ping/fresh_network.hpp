#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>

namespace telvanor::ping::test {

// Runs `body` on a thread of its own inside a new network namespace with its loopback
// interface up, so that the echoes of a test reach no other test and no other program.
// Threads that `body` starts inherit the namespace. With `answer_echoes` false the namespace
// answers no echo request, IPv4 or IPv6: every loopback host is silent. Needs root.
void in_fresh_network(bool answer_echoes, const std::function<void()>& body);

// Runs `context` until `done` holds (checked between short runs) or `limit` passes; returns
// whether `done` held. The limit is a safety net against hangs, not a measurement.
bool run_until(boost::asio::io_context& context, const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(60));

} // namespace telvanor::ping::test
