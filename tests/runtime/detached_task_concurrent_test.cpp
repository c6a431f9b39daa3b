/*
 * Races the completion of an operation against the suspension of the task awaiting it, and checks
 * that each task goes on exactly once. Operations end either inline on the starting thread or on a
 * second thread running an io_context. The tasks report through shared atomic counters, which the
 * test reads after joining that thread.
 */
#include "runtime/detached_task.hpp"

#include <atomic>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

namespace telvanor::runtime {
namespace {

namespace asio = boost::asio;

// Completes with `value` at once, before the awaiting task could suspend, or from `elsewhere`,
// racing with its suspension.
auto answer(int value, std::optional<asio::io_context::executor_type> elsewhere) {
    // Being deferred, the operation starts only when it is awaited, so the handler called here is
    // that of the awaiting task.
    return asio::async_initiate<const asio::deferred_t, void(int)>(
        [value, elsewhere](auto handler) {
            if (elsewhere)
                asio::post(*elsewhere, [value, handler = std::move(handler)]() mutable {
                    std::move(handler)(value);
                });
            else
                std::move(handler)(value);
        },
        asio::deferred);
}

// Atomics can be neither copied nor moved, so the vector gets its full size at once and never
// grows.
struct resumptions {
    explicit resumptions(std::size_t tasks) : per_task(tasks) {}
    std::vector<std::atomic<int>> per_task;
    std::atomic<std::size_t> ended{0};
};

detached_task await_twice(std::size_t id, std::optional<asio::io_context::executor_type> elsewhere,
                          resumptions& seen) {
    const int first = co_await answer(static_cast<int>(id), elsewhere);
    const int second = co_await answer(first + 1, elsewhere);
    // For id 5, first is 5 and second is 6, so 1 is added. Relaxed order is enough, as the release
    // below pairs with the test's acquire load.
    seen.per_task[id].fetch_add(second - static_cast<int>(id), std::memory_order_relaxed);
    seen.ended.fetch_add(1, std::memory_order_release);
}

// A task resumed twice would count 2 or more; one never resumed would not count at all.
TEST(DetachedTaskConcurrent, EveryTaskGoesOnOnceWhetherItsOperationEndsBeforeOrAfterItWaits) {
    constexpr std::size_t tasks = 20000;
    asio::io_context elsewhere;
    // Keeps run() from returning while no completion happens to be queued.
    auto guard = asio::make_work_guard(elsewhere);
    std::thread other([&] { elsewhere.run(); });
    resumptions seen(tasks);
    for (std::size_t id = 0; id < tasks; ++id)
        await_twice(id, id % 3 == 0 ? std::nullopt : std::optional(elsewhere.get_executor()), seen);
    // The deadline turns a lost resumption into a failed assertion; without it the loop would
    // never end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.ended.load(std::memory_order_acquire) < tasks &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    guard.reset();
    other.join();
    ASSERT_EQ(seen.ended.load(), tasks);
    for (std::size_t id = 0; id < tasks; ++id)
        ASSERT_EQ(seen.per_task[id].load(), 1) << id;
}

} // namespace
} // namespace telvanor::runtime
