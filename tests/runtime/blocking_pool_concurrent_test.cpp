/*
 * Checks that work given to blocking_pool::run leaves the worker of the awaiting coroutine free,
 * runs at a lower priority, and hands its result or exception back to that coroutine. Each test
 * starts a runtime with one worker, spawns a coroutine there and waits for it on the test's own
 * thread through a future.
 */
#include "runtime/blocking_pool.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace telvanor::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Linux keeps a nice value for each thread, so asking with the thread id gives the calling
// thread's own. A higher value means a lower priority.
int this_threads_nice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

struct where {
    std::thread::id awaited_on;
    std::thread::id worked_on;
    std::thread::id resumed_on;
    int awaiting_nice = 0;
    int working_nice = 0;
};

// The worker has one thread. The work waits for a task that only that worker can run, so it
// finishes only if it does not hold the worker.
asio::awaitable<where> wait_for_the_worker(blocking_pool& pool, asio::any_io_executor worker) {
    where seen{std::this_thread::get_id(), {}, {}, this_threads_nice(), 0};
    std::promise<void> worker_ran;
    auto ran = worker_ran.get_future();
    // The work refers to locals of the coroutine. They stay alive because the coroutine is
    // suspended until the work has ended.
    seen.worked_on = co_await pool.run([&] {
        asio::post(worker, [&] { worker_ran.set_value(); });
        // This limit is shorter than the 120 s the test waits, so a held worker shows up as this
        // exception and not as a bare timeout.
        if (ran.wait_for(60s) != std::future_status::ready)
            throw std::runtime_error("the worker stayed held");
        seen.working_nice = this_threads_nice();
        return std::this_thread::get_id();
    });
    seen.resumed_on = std::this_thread::get_id();
    co_return seen;
}

asio::awaitable<int> fail_in_the_pool(blocking_pool& pool) {
    co_return co_await pool.run([]() -> int { throw std::runtime_error("no luck"); });
}

TEST(BlockingPoolConcurrent, WorkRunsBesideTheWorkersBelowTheirPriorityAndAnswersOnTheirThread) {
    runtime rt(1);
    const auto worker = rt.workers().next();
    auto seen =
        asio::co_spawn(worker, wait_for_the_worker(rt.blocking(), worker), asio::use_future);
    ASSERT_EQ(seen.wait_for(120s), std::future_status::ready);
    const where w = seen.get();
    EXPECT_NE(w.worked_on, w.awaited_on);
    EXPECT_EQ(w.resumed_on, w.awaited_on);
    EXPECT_GT(w.working_nice, w.awaiting_nice);
}

TEST(BlockingPoolConcurrent, WhatTheWorkThrowsReachesTheAwaitingTask) {
    runtime rt(1);
    auto result =
        asio::co_spawn(rt.workers().next(), fail_in_the_pool(rt.blocking()), asio::use_future);
    ASSERT_EQ(result.wait_for(120s), std::future_status::ready);
    EXPECT_THROW(result.get(), std::runtime_error);
}

} // namespace
} // namespace telvanor::runtime
