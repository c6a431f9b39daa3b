/*
 * Drives run_activities with fake ping and metrics coroutines, and checks the result it reports
 * and what became of each activity. A run_case gives two behaviours; fake() turns each into an
 * activity that notes its progress in a trace, and run() plays both on an io_context of its own.
 * The traces are compared once run() has returned. Everything happens on one thread, so they need
 * no lock.
 */
#include "error/error.hpp"
#include "main/main_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <optional>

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
        // Expiry completes normally, while cancellation of the wait arrives here as an exception.
        // It is noted and passed on, so that the coroutine still ends as a cancelled one.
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
    // Never reached, but it makes this function a coroutine: the throw then happens when the
    // coroutine is resumed, not in the call that creates it.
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
    // Returns early once no work is left. An activity that waits an hour and is never cancelled
    // runs into the 20 s limit, leaving `failed` empty instead of hanging the test.
    main.run_for(20s);
    EXPECT_TRUE(failed.has_value()) << "run_activities did not end";
    return failed.value_or(false);
}

// How a fake activity goes: failing in its first advance, or waiting `delay` and then
// ending, with an error if `fails`.
struct behaviour {
    bool fails_at_once = false;
    std::chrono::milliseconds delay{};
    bool fails = false;
};

// The activity keeps references, so the behaviour and the trace must outlive run(). The coroutine
// itself is created only when the activity is called.
activity fake(const behaviour& b, trace& t) {
    return [&b, &t] { return b.fails_at_once ? fail_at_once(t) : wait_then(b.delay, t, b.fails); };
}

// What an activity's trace must show; an empty field is not checked.
struct expected_trace {
    std::optional<bool> started{}, cancelled{};
};

struct run_case {
    const char* name;
    behaviour ping, metrics;
    bool failed;
    expected_trace ping_seen{}, metrics_seen{};
};

// Found by GoogleTest through argument-dependent lookup, so a failure shows the case's name
// instead of its raw bytes.
void PrintTo(const run_case& c, std::ostream* out) {
    *out << c.name;
}

void expect_trace(const trace& t, const expected_trace& expected, const char* which) {
    if (expected.started) {
        EXPECT_EQ(t.started, *expected.started) << which << " started";
    }
    if (expected.cancelled) {
        EXPECT_EQ(t.cancelled, *expected.cancelled) << which << " cancelled";
    }
}

class RunActivities : public testing::TestWithParam<run_case> {};

TEST_P(RunActivities, EndsAndCancelsAsItsActivitiesGo) {
    const auto& c = GetParam();
    trace ping, metrics;
    EXPECT_EQ(run(fake(c.ping, ping), fake(c.metrics, metrics)), c.failed);
    expect_trace(ping, c.ping_seen, "ping");
    expect_trace(metrics, c.metrics_seen, "metrics");
}

constexpr behaviour fails_at_once{.fails_at_once = true};
constexpr behaviour runs_on{.delay = 1h};
constexpr behaviour fails_soon{.delay = 20ms, .fails = true};
constexpr behaviour ends_soon{.delay = 20ms};

// The 20 ms delays let the other activity start and suspend first, so it can be seen being
// cancelled. An activity that ends by its own timer shows cancelled = false even when it then
// fails.
const run_case run_cases[] = {
    {.name = "PingFailingInItsFirstAdvanceNeverStartsMetrics",
     .ping = fails_at_once,
     .metrics = runs_on,
     .failed = true,
     .ping_seen = {.started = true},
     .metrics_seen = {.started = false}},
    {.name = "PingFailingLaterCancelsRunningMetrics",
     .ping = fails_soon,
     .metrics = runs_on,
     .failed = true,
     .ping_seen = {.cancelled = false},
     .metrics_seen = {.started = true, .cancelled = true}},
    {.name = "MetricsFailingCancelsPing",
     .ping = runs_on,
     .metrics = fails_soon,
     .failed = true,
     .ping_seen = {.cancelled = true},
     .metrics_seen = {.cancelled = false}},
    {.name = "AnActivityEndingWithoutErrorIsNotAFailure",
     .ping = ends_soon,
     .metrics = runs_on,
     .failed = false,
     .metrics_seen = {.cancelled = true}},
};

// The names become part of the test names, so they must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RunActivities, testing::ValuesIn(run_cases),
                         [](const testing::TestParamInfo<run_case>& tested) {
                             return tested.param.name;
                         });

} // namespace
} // namespace telvanor::main
