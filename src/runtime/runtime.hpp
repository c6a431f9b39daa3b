#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace telvanor::runtime {

namespace asio = boost::asio;

// The program's two execution contexts. The main thread runs `main_context()`: the main task,
// with start-up, the ping scheduler and the accept loop. The worker threads run
// `worker_executor()`: every task those start (ping loops, outcome handlers, connections,
// reply readers). Workers start when the runtime is built.
class runtime {
public:
    explicit runtime(unsigned worker_threads);
    runtime(const runtime&) = delete;
    runtime& operator=(const runtime&) = delete;
    ~runtime();

    asio::io_context& main_context() noexcept { return main_; }
    asio::any_io_executor worker_executor() noexcept { return workers_.get_executor(); }

    // Stops the workers wherever their tasks stand and waits for every worker thread.
    void shutdown();

private:
    // Declared before main_, so it outlives it: operations pending on the main context (an
    // accept) may hold objects of the workers' context (the socket being accepted).
    asio::io_context workers_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_workers_;
    asio::io_context main_{1};
    std::vector<std::thread> threads_;
};

} // namespace telvanor::runtime
