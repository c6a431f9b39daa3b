#include "error/error.hpp"
#include "main/main_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace telvanor::main {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What one fake activity did.
struct trace {
    bool started = false;
    bool cancelled = false;
};

asio::awaitable<void> wait_then(std::chrono::milliseconds delay, trace& t, bool fail) {
    t.started = true;
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (...) {
        t.cancelled = true;
        throw;
    }
    if (fail)
        throw error("activity failed");
}

asio::awaitable<void> fail_at_once(trace& t) {
    t.started = true;
    throw error("Couldn't create pinger");
    co_return;
}

bool run(activity ping, activity metrics) {
    asio::io_context main;
    std::optional<bool> failed;
    asio::co_spawn(main, run_activities(std::move(ping), std::move(metrics)),
                   [&](std::exception_ptr e, bool result) {
                       ASSERT_FALSE(e);
                       failed = result;
                   });
    main.run_for(20s);
    EXPECT_TRUE(failed.has_value()) << "run_activities did not end";
    return failed.value_or(false);
}

TEST(RunActivities, PingFailingInItsFirstAdvanceNeverStartsMetrics) {
    trace ping, metrics;
    EXPECT_TRUE(
        run([&] { return fail_at_once(ping); }, [&] { return wait_then(1h, metrics, false); }));
    EXPECT_TRUE(ping.started);
    EXPECT_FALSE(metrics.started);
}

TEST(RunActivities, PingFailingLaterCancelsRunningMetrics) {
    trace ping, metrics;
    EXPECT_TRUE(run([&] { return wait_then(20ms, ping, true); },
                    [&] { return wait_then(1h, metrics, false); }));
    EXPECT_TRUE(metrics.started);
    EXPECT_TRUE(metrics.cancelled);
    EXPECT_FALSE(ping.cancelled);
}

TEST(RunActivities, MetricsFailingCancelsPing) {
    trace ping, metrics;
    EXPECT_TRUE(run([&] { return wait_then(1h, ping, false); },
                    [&] { return wait_then(20ms, metrics, true); }));
    EXPECT_TRUE(ping.cancelled);
    EXPECT_FALSE(metrics.cancelled);
}

TEST(RunActivities, AnActivityEndingWithoutErrorIsNotAFailure) {
    trace ping, metrics;
    EXPECT_FALSE(run([&] { return wait_then(20ms, ping, false); },
                     [&] { return wait_then(1h, metrics, false); }));
    EXPECT_TRUE(metrics.cancelled);
}

} // namespace
} // namespace telvanor::main
