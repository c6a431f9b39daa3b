#include "ping/scheduler.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telvanor {

namespace asio = boost::asio;

// Placeholder until pinging exists: waits for ever.
asio::awaitable<void> start_pinging_hosts(const Config&, asio::any_io_executor) {
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
}

} // namespace telvanor
