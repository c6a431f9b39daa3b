#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <type_traits>
#include <vector>

namespace telvanor::runtime {

// Where the activities start their tasks: the worker threads' contexts, in turn. Each worker
// thread runs a context of its own, and a task starts what it starts (outcome tasks, streams)
// on its own context, so a ping loop with its echoes, or a connection with its streams, stays
// on one thread: none of their handlers crosses to another thread's queue, no thread wakes
// another for them, and their memory is freed by the thread that allocated it. Spreading the
// tasks in turn keeps the threads about equally loaded. Copies share the turn.
class worker_pool {
public:
    // A pool of one context (which may be run by several threads), as in tests.
    template <typename Executor>
    requires std::is_convertible_v<Executor, boost::asio::any_io_executor>
    worker_pool(Executor only)
        : worker_pool(std::vector{boost::asio::any_io_executor(std::move(only))}) {}
    explicit worker_pool(std::vector<boost::asio::any_io_executor> workers);

    // The context the next task starts on. Any thread.
    boost::asio::any_io_executor next() const;

    // A context for tasks that want a worker to themselves: it is taken out of the turn, so
    // next() hands it nothing more, as long as another worker is left for the turn; the last
    // one stays shared. The workers left in the turn then run below it (see
    // thread_priority.hpp): a scrape's hundreds of megabytes written to a socket must not take
    // the processor from the reserved worker. Any thread.
    boost::asio::any_io_executor reserve() const;

private:
    struct turns {
        std::vector<boost::asio::any_io_executor> workers;
        std::atomic<std::size_t> turn{0};
        std::atomic<std::size_t> reserved{0}; // the first `reserved` workers are out of the turn
    };
    std::shared_ptr<turns> turns_;
};

} // namespace telvanor::runtime
