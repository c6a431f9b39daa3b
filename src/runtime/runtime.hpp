#pragma once

#include "runtime/blocking_pool.hpp"
#include "runtime/worker_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace telvanor::runtime {

namespace asio = boost::asio;

// The program's execution contexts. The main thread runs `main_context()`: the main task,
// with start-up, the ping scheduler and the accept loop. The worker threads, each on a context
// of its own, run every task those start (ping loops, outcome handlers, connections, reply
// readers), handed out by `workers()`. Workers start when the runtime is built. Work that would
// hold a worker for long goes to `blocking()`.
class runtime {
public:
    // `when_blocking_idle` is the blocking pool's idle call.
    explicit runtime(unsigned worker_threads, std::function<void()> when_blocking_idle = {});
    runtime(const runtime&) = delete;
    runtime& operator=(const runtime&) = delete;
    ~runtime();

    asio::io_context& main_context() noexcept { return main_; }
    const worker_pool& workers() const noexcept { return pool_; }
    blocking_pool& blocking() noexcept { return blocking_; }

    // Stops the workers wherever their tasks stand and waits for every worker thread, then for
    // the threads of blocking work.
    void shutdown();

private:
    using work_guard = asio::executor_work_guard<asio::io_context::executor_type>;

    // Declared before main_, so they outlive it: operations pending on the main context (an
    // accept) may hold objects of a worker's context (the socket being accepted).
    std::vector<std::unique_ptr<asio::io_context>> workers_;
    std::vector<work_guard> keep_workers_;
    worker_pool pool_;
    // Declared after the workers, so it goes first: finished work posts to a worker's context.
    blocking_pool blocking_;
    asio::io_context main_{1};
    std::vector<std::thread> threads_;
};

} // namespace telvanor::runtime
