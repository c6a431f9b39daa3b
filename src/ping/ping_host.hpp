#pragma once

#include "config/config.hpp"
#include "echo/echo_client.hpp"
#include "ping/due_echoes.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace telvanor::ping {

// How long each echo waits for its reply.
inline constexpr std::chrono::seconds echo_timeout{3};

// Pings `address` every `interval_ms` milliseconds, on a fixed grid from the first echo, which
// goes out at once; overdue ticks follow back to back. Never waits for a reply: each echo's
// outcome goes to a detached handle_ping_result task started on this loop's thread, which shares
// the host's address text and labels with the loop. Never returns; throws at once for an interval
// of 0.
boost::asio::awaitable<void> ping_host(echo::client client, std::uint64_t interval_ms,
                                       boost::asio::ip::address address, config::label_map labels);
// The same, its echoes' requests written together with those of the other loops that share
// `due` (due_echoes); the loop alone has one of its own.
boost::asio::awaitable<void> ping_host(echo::client client, std::uint64_t interval_ms,
                                       boost::asio::ip::address address, config::label_map labels,
                                       std::shared_ptr<due_echoes> due);

} // namespace telvanor::ping
