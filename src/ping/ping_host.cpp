#include "ping/ping_host.hpp"

#include "error/error.hpp"
#include "ping/address_text.hpp"
#include "ping/due_echoes.hpp"
#include "ping/tick_grid.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <utility>

namespace telvanor::ping {

namespace asio = boost::asio;

namespace {

// Not part of the loop's coroutine, so that the echo being handed over takes no room in its
// frame.
void send_echo(echo::chain& chain, const std::shared_ptr<const host_record>& host,
               due_echoes& due) {
    due.add(chain.send(), host);
}

// One loop lives per host for the whole run, so its frame holds little more than what the
// waits need: the chain, the grid, the host and what it shares with the thread's other loops.
// A deferred wait needs no frame of its own, unlike use_awaitable's.
asio::awaitable<void> ping_on_grid(echo::chain chain, tick_clock::duration period,
                                   std::shared_ptr<const host_record> host, pinging_thread thread) {
    if (!thread.due)
        thread = pinging_thread::on(co_await asio::this_coro::executor);
    // The first tick is the loop's start, so its echo goes out here, not once the timers are
    // next looked at: loops started together would otherwise all start before any of them
    // sent, and their grids, fixed at their starts, would fall due faster than the thread can
    // send. Every later second's echoes would then be overdue, sent at the thread's full pace
    // rather than on their grids.
    auto tick = tick_clock::now();
    send_echo(chain, host, *thread.due);
    for (;;) {
        tick = next_due(tick, period);
        co_await thread.wake->until(wake_for(tick, period));
        send_echo(chain, host, *thread.due);
    }
}

asio::awaitable<void> refuse(error failure) {
    throw std::move(failure);
    co_return;
}

} // namespace

pinging_thread pinging_thread::on(const asio::any_io_executor& ex) {
    return {std::make_shared<due_echoes>(ex), std::make_shared<wake_timers>(ex)};
}

asio::awaitable<void> ping_host(echo::client client, std::uint64_t interval_ms,
                                asio::ip::address address, config::label_map labels) {
    return ping_host(std::move(client), interval_ms, address, std::move(labels), {});
}

asio::awaitable<void> ping_host(echo::client client, std::uint64_t interval_ms,
                                asio::ip::address address, config::label_map labels,
                                pinging_thread thread, config::rtt_resolution resolution) {
    if (interval_ms == 0)
        return refuse(
            error(fmt::format("Couldn't ping {} every 0 ms: the interval must be at least 1 ms",
                              address_text(address))));
    echo::chain chain(std::move(client), address, echo_timeout);
    return ping_on_grid(
        std::move(chain), period_of(interval_ms),
        std::make_shared<const host_record>(address_text(address), std::move(labels), resolution),
        std::move(thread));
}

} // namespace telvanor::ping
