#include "runtime/runtime.hpp"

#include "error/error.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <pthread.h>

namespace telvanor::runtime {

namespace {

// Each context is run by one thread, but other threads post to it: a reply read on one thread
// completes an echo of another, and the accept loop hands connections over.
constexpr int one_thread = 1;

// A context opens its reactor's descriptors (epoll, an eventfd, a timerfd) when its first socket
// or timer is made. With many workers, most make theirs only when the accept loop hands them a
// connection, so once the process is out of descriptors that would throw in the accept loop
// and end the daemon. Making a timer here opens them at start, where a failure is reported.
std::vector<std::unique_ptr<asio::io_context>> worker_contexts(unsigned count) {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (unsigned i = 0; i < std::max(count, 1u); ++i) {
        contexts.push_back(std::make_unique<asio::io_context>(one_thread));
        asio::steady_timer opens_reactor(*contexts.back());
    }
    return contexts;
}

std::vector<asio::any_io_executor>
executors_of(const std::vector<std::unique_ptr<asio::io_context>>& contexts) {
    std::vector<asio::any_io_executor> executors;
    for (const auto& context : contexts)
        executors.push_back(context->get_executor());
    return executors;
}

} // namespace

runtime::runtime(unsigned worker_threads, std::function<void()> when_blocking_idle)
    : workers_(worker_contexts(worker_threads)), pool_(executors_of(workers_)),
      blocking_(static_cast<unsigned>(workers_.size()), std::move(when_blocking_idle)) {
    for (const auto& context : workers_)
        keep_workers_.emplace_back(context->get_executor());
    threads_.reserve(workers_.size());
    try {
        for (const auto& context : workers_) {
            threads_.emplace_back([&worker = *context] { worker.run(); });
            pthread_setname_np(threads_.back().native_handle(), "telvanor-worker");
        }
    } catch (...) {
        shutdown();
        rethrow_with_context("Couldn't start the worker threads");
    }
}

runtime::~runtime() {
    shutdown();
}

void runtime::shutdown() {
    for (auto& guard : keep_workers_)
        guard.reset();
    for (const auto& context : workers_)
        context->stop();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
    blocking_.shutdown();
}

} // namespace telvanor::runtime
