#include "ping/ping_host.hpp"

#include "error/error.hpp"
#include "main/report_task_error.hpp"
#include "ping/address_text.hpp"
#include "ping/handle_ping_result.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <memory>
#include <string>

namespace telvanor::ping {

namespace asio = boost::asio;
using clock = asio::steady_timer::clock_type;

namespace {

// Saturates instead of overflowing: an interval of centuries simply never ticks again.
clock::duration period_of(std::uint64_t interval_ms) {
    constexpr auto max_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock::duration::max()).count());
    if (interval_ms >= max_ms)
        return clock::duration::max();
    return std::chrono::milliseconds(static_cast<std::int64_t>(interval_ms));
}

clock::time_point next_due(clock::time_point due, clock::duration period) {
    return clock::time_point::max() - due < period ? clock::time_point::max() : due + period;
}

} // namespace

asio::awaitable<void> ping_host(echo::client client, std::uint64_t interval_ms,
                                asio::ip::address address, label_map labels) {
    echo::chain chain(std::move(client), address);
    chain.set_timeout(echo_timeout);
    if (interval_ms == 0)
        throw error(fmt::format("Couldn't ping {} every 0 ms: the interval must be at least 1 ms",
                                address_text(address)));
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    const auto period = period_of(interval_ms);
    auto host = std::make_shared<const host_record>(address_text(address), std::move(labels));

    for (auto due = clock::now();; due = next_due(due, period)) {
        timer.expires_at(due);
        co_await timer.async_wait(asio::use_awaitable);
        asio::co_spawn(executor, report_task_error(handle_ping_result(chain.send(), host)),
                       asio::detached);
    }
}

} // namespace telvanor::ping
