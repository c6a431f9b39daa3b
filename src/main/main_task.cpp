#include "main/main_task.hpp"

#include "config/setup_app.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "metrics/server.hpp"
#include "ping/scheduler.hpp"
#include "runtime/report_task_error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

namespace telvanor::main {

namespace asio = boost::asio;

namespace {

// `ping_ended` lives in run_activities' frame, which outlives both activities. Both run on the
// main thread, so a plain flag is enough to tell the metrics activity not to start.
asio::awaitable<bool> ping_activity(const activity& ping, bool& ping_ended) {
    bool failed = co_await runtime::report_task_error(ping());
    ping_ended = true;
    co_return failed;
}

asio::awaitable<bool> metrics_activity(const activity& metrics, const bool& ping_ended) {
    if (ping_ended)
        co_return false;
    co_return co_await runtime::report_task_error(metrics());
}

} // namespace

asio::awaitable<bool> run_activities(activity ping, activity metrics) {
    auto main = co_await asio::this_coro::executor;
    bool ping_ended = false;
    // Operations launch in argument order on this one thread, so the ping activity runs up to
    // its first wait before the metrics activity begins.
    auto [order, ping_exception, ping_failed, metrics_exception, metrics_failed] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(main, ping_activity(ping, ping_ended), asio::deferred),
            asio::co_spawn(main, metrics_activity(metrics, ping_ended), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // The loser's exception is its cancellation; only the winner's result counts.
    if (order[0] == 0)
        co_return ping_exception ? true : ping_failed;
    co_return metrics_exception ? true : metrics_failed;
}

asio::awaitable<int> main_task(std::span<const std::string> args, runtime::worker_pool workers,
                               runtime::blocking_pool& blocking) {
    config::Config config;
    try {
        config = config::setup_app(args);
    } catch (...) {
        std::string message = "Error: " + render(current_error()) + "\n";
        std::fputs(message.c_str(), stderr);
        co_return 1;
    }
    if (config.hosts.empty())
        log::warn("telvanor::ping", "no hosts are configured: nothing will be pinged");
    bool failed = co_await run_activities(
        [&] { return ping::start_pinging_hosts(config, workers); },
        [&] { return metrics::start_serving_metrics(config, workers, blocking); });
    co_return failed ? 1 : 0;
}

} // namespace telvanor::main
