#include "runtime/detached_task.hpp"
#include "runtime/task_memory.hpp"

#include <atomic>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

namespace telvanor::runtime {
namespace {

namespace asio = boost::asio;

struct marks_its_end {
    bool& ended;
    ~marks_its_end() { ended = true; }
};

detached_task wait_for_ever(asio::steady_timer& timer, bool& frame_ended) {
    marks_its_end mark{frame_ended};
    co_await timer.async_wait(asio::deferred);
}

// As an awaitable's frames go with its handler: nothing of the task is left behind (the
// sanitizer build would report it as a leak).
TEST(DetachedTask, ATaskWaitingWhenItsContextEndsEndsWithIt) {
    bool frame_ended = false;
    {
        asio::io_context context;
        asio::steady_timer timer(context, std::chrono::hours(1));
        wait_for_ever(timer, frame_ended);
        EXPECT_FALSE(frame_ended);
    }
    EXPECT_TRUE(frame_ended);
}

struct reuse_case {
    std::size_t freed;
    std::size_t asked;
    bool same_block;
};

class TaskMemoryReuse : public testing::TestWithParam<reuse_case> {};

// A kept block is handed out again only for a size of its class (64-byte steps up to 1 KiB).
TEST_P(TaskMemoryReuse, AFreedBlockServesTheNextAskOfItsSizeClass) {
    const reuse_case c = GetParam();
    void* freed = allocate_task_memory(c.freed);
    free_task_memory(freed, c.freed);
    void* next = allocate_task_memory(c.asked);
    EXPECT_EQ(next == freed, c.same_block);
    free_task_memory(next, c.asked);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TaskMemoryReuse,
                         testing::Values(reuse_case{64, 1, true}, reuse_case{64, 65, false},
                                         reuse_case{100, 128, true}, reuse_case{128, 129, false},
                                         reuse_case{1024, 961, true}));

// A block freed on another thread stays with that thread (until it ends): the allocating thread
// gets another.
TEST(TaskMemory, AFreedBlockStaysWithTheThreadThatFreedIt) {
    void* block = allocate_task_memory(200);
    std::promise<void> freed;
    std::promise<void> asked;
    std::thread other([&] {
        free_task_memory(block, 200);
        freed.set_value();
        asked.get_future().wait();
    });
    freed.get_future().wait();
    void* next = allocate_task_memory(200);
    asked.set_value();
    other.join();
    EXPECT_NE(next, block);
    free_task_memory(next, 200);
}

} // namespace
} // namespace telvanor::runtime
