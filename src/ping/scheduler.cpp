#include "ping/scheduler.hpp"

#include "echo/echo_client.hpp"
#include "error/error.hpp"
#include "ping/interval.hpp"
#include "ping/ping_host.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace telvanor {

namespace asio = boost::asio;

namespace {

// How the loops tell the scheduler that they ended. Each loop's completion handler runs on a
// worker thread and sends (start index, exception) into a channel whose buffer holds one
// message per loop, so the send never blocks and never fails; the channel then hands the
// message to the scheduler on its own executor. The handlers share the channel, so it
// outlives a scheduler that has stopped listening: loops still running at that point are
// detached, not cancelled, and their later endings land in the buffer unread.
using loop_ends = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                              std::size_t, std::exception_ptr)>;

struct loop_end {
    std::size_t index;
    std::exception_ptr failure;
};

// The first loop to end, or among several already ended the one started earliest. Waits for
// ever when no loop was started. Cancelling the awaiting coroutine ends the wait with
// operation_aborted.
asio::awaitable<loop_end> first_loop_end(loop_ends& ends) {
    auto [ec, index, failure] = co_await ends.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec)
        throw boost::system::system_error(asio::error::operation_aborted);
    loop_end first{index, failure};
    while (ends.try_receive([&](boost::system::error_code, std::size_t i, std::exception_ptr e) {
        if (i < first.index)
            first = {i, e};
    })) {
    }
    co_return first;
}

// One loop per host, started on `workers` in the order of a copy of the hosts table, each
// reporting its end under its start index. Throws the parser's error for an interval that does
// not parse; the loops started before it run on.
void start_loops(const Config& config, const echo::client& client, asio::any_io_executor workers,
                 const std::shared_ptr<loop_ends>& ends) {
    auto hosts = config.hosts;
    std::size_t index = 0;
    for (auto& [address, labels] : hosts) {
        auto interval = ping::interval_of(labels);
        asio::co_spawn(workers, ping::ping_host(client, interval, address, std::move(labels)),
                       [ends, index](std::exception_ptr failure) {
                           ends->try_send(boost::system::error_code(), index, failure);
                       });
        ++index;
    }
}

} // namespace

asio::awaitable<void> start_pinging_hosts(const Config& config, asio::any_io_executor workers) {
    std::optional<echo::client> client;
    try {
        client = echo::client::create(workers);
    } catch (...) {
        rethrow_with_context("Couldn't create pinger");
    }

    auto ends = std::make_shared<loop_ends>(co_await asio::this_coro::executor,
                                            std::max<std::size_t>(config.hosts.size(), 1));
    start_loops(config, *client, workers, ends);

    auto first = co_await first_loop_end(*ends);
    if (first.failure)
        std::rethrow_exception(first.failure);
}

} // namespace telvanor
