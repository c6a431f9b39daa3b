#include "runtime/runtime.hpp"

#include "error/error.hpp"

#include <pthread.h>

namespace telvanor::runtime {

runtime::runtime(unsigned worker_threads)
    : workers_(static_cast<int>(worker_threads)), keep_workers_(workers_.get_executor()) {
    threads_.reserve(worker_threads);
    try {
        for (unsigned i = 0; i < worker_threads; ++i) {
            threads_.emplace_back([this] { workers_.run(); });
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
    keep_workers_.reset();
    workers_.stop();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

} // namespace telvanor::runtime
