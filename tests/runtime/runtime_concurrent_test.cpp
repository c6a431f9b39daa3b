#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace telvanor::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct placement {
    std::mutex mutex;
    std::map<std::thread::id, int> tasks_per_thread;
    int children_elsewhere = 0;
    int children_done = 0;
    std::promise<void> all_done;
};

asio::awaitable<void> child(std::thread::id parent_thread, placement& seen, int expected) {
    std::lock_guard lock(seen.mutex);
    if (std::this_thread::get_id() != parent_thread)
        ++seen.children_elsewhere;
    if (++seen.children_done == expected)
        seen.all_done.set_value();
    co_return;
}

asio::awaitable<void> parent(placement& seen, int expected) {
    {
        std::lock_guard lock(seen.mutex);
        ++seen.tasks_per_thread[std::this_thread::get_id()];
    }
    asio::co_spawn(co_await asio::this_coro::executor,
                   child(std::this_thread::get_id(), seen, expected), asio::detached);
}

// Tasks handed out in turn are spread evenly over every worker thread, and what a task starts
// on its own executor runs on that task's thread: the ping loops and their echoes depend on
// both.
TEST(RuntimeConcurrent, TasksGoToEveryWorkerInTurnAndTheirOwnTasksStayOnTheirThread) {
    constexpr int tasks = 40;
    placement seen;
    auto done = seen.all_done.get_future();
    {
        runtime rt(2);
        for (int i = 0; i < tasks; ++i)
            asio::co_spawn(rt.workers().next(), parent(seen, tasks), asio::detached);
        ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    }
    std::lock_guard lock(seen.mutex);
    ASSERT_EQ(seen.tasks_per_thread.size(), 2u);
    for (const auto& [thread, count] : seen.tasks_per_thread)
        EXPECT_EQ(count, tasks / 2);
    EXPECT_EQ(seen.tasks_per_thread.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(seen.children_elsewhere, 0);
}

} // namespace
} // namespace telvanor::runtime
