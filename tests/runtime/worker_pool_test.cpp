#include "runtime/thread_priority.hpp"
#include "runtime/worker_pool.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace telvanor::runtime {
namespace {

namespace asio = boost::asio;

// The pinging takes a worker to itself; the connections go to the others in turn, and a
// single worker is never taken out of the turn.
TEST(WorkerPool, AReservedWorkerLeavesTheTurnWhileAnotherRemains) {
    asio::io_context a, b, c;
    const worker_pool three({a.get_executor(), b.get_executor(), c.get_executor()});
    EXPECT_EQ(three.reserve(), asio::any_io_executor(a.get_executor()));
    std::vector<asio::any_io_executor> turn;
    for (int i = 0; i < 4; ++i)
        turn.push_back(three.next());
    EXPECT_EQ(turn, (std::vector<asio::any_io_executor>{b.get_executor(), c.get_executor(),
                                                        b.get_executor(), c.get_executor()}));
    EXPECT_EQ(three.reserve(), asio::any_io_executor(b.get_executor()));
    EXPECT_EQ(three.reserve(), asio::any_io_executor(c.get_executor())); // the last stays shared
    EXPECT_EQ(three.next(), asio::any_io_executor(c.get_executor()));

    const worker_pool one(a.get_executor());
    EXPECT_EQ(one.reserve(), asio::any_io_executor(a.get_executor()));
    EXPECT_EQ(one.next(), asio::any_io_executor(a.get_executor()));
}

int nice_of_this_thread() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// Three workers, each a thread running a context of its own, as the runtime's are.
class running_workers {
public:
    running_workers() {
        for (auto& context : contexts_)
            threads_.emplace_back([&context] { context.run(); });
    }
    ~running_workers() {
        for (auto& guard : guards_)
            guard.reset();
        for (auto& t : threads_)
            t.join();
    }
    std::vector<asio::any_io_executor> executors() {
        return {contexts_[0].get_executor(), contexts_[1].get_executor(),
                contexts_[2].get_executor()};
    }
    // The nice value of the thread that runs `worker`, read on that thread.
    static int nice_of(const asio::any_io_executor& worker) {
        std::promise<int> nice;
        asio::post(worker, [&nice] { nice.set_value(nice_of_this_thread()); });
        return nice.get_future().get();
    }

private:
    asio::io_context contexts_[3];
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guards_[3] = {
        asio::make_work_guard(contexts_[0]), asio::make_work_guard(contexts_[1]),
        asio::make_work_guard(contexts_[2])};
    std::vector<std::thread> threads_;
};

// When the processors are short, the reserved (pinging) worker keeps them from the workers that
// serve connections, by the same step from whatever priority the process runs at (the test's
// main thread is the process's; raising a nice value needs no privilege).
TEST(WorkerPool, TheWorkersLeftInTheTurnRunBelowTheReservedOne) {
    for (int process_lowered_by : {0, 3}) {
        SCOPED_TRACE(process_lowered_by);
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()),
                      nice_of_this_thread() + process_lowered_by);
        running_workers threads;
        const worker_pool pool(threads.executors());
        const int before = running_workers::nice_of(pool.next());
        const auto reserved = pool.reserve();
        EXPECT_EQ(running_workers::nice_of(reserved), before);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(running_workers::nice_of(pool.next()),
                      std::min(before + serving_worker_lowered_by, 19));
    }
}

} // namespace
} // namespace telvanor::runtime
