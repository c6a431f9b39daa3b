#pragma once

#include "config/config.hpp"
#include "echo/echo_client.hpp"
#include "ping/due_echoes.hpp"
#include "ping/wake_timers.hpp"

#include <boost/asio/any_io_executor.hpp>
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

// What the loops that run on one thread share: the batch their due echoes' requests go out in
// together, and the timers they wake on. A loop given none makes its own.
struct pinging_thread {
    static pinging_thread on(const boost::asio::any_io_executor& ex);

    std::shared_ptr<due_echoes> due;
    std::shared_ptr<wake_timers> wake;
};

// The same, one of the loops that share `thread`; they all run on its executor. Its round trips
// are recorded at `resolution`.
boost::asio::awaitable<void>
ping_host(echo::client client, std::uint64_t interval_ms, boost::asio::ip::address address,
          config::label_map labels, pinging_thread thread,
          config::rtt_resolution resolution = config::rtt_resolution::milliseconds);

} // namespace telvanor::ping
