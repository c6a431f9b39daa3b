#include "runtime/blocking_pool.hpp"

#include "error/error.hpp"
#include "runtime/thread_priority.hpp"

#include <algorithm>
#include <latch>
#include <pthread.h>

namespace telvanor::runtime {

namespace {

// A thread that has had no work for this long counts as idle.
constexpr auto idle_after = std::chrono::seconds(1);

// Runs the pool's work until the context stops, calling `when_idle` once after each stretch
// of work that is followed by a second without any.
void serve(boost::asio::io_context& context, const std::function<void()>& when_idle) {
    bool worked = false;
    while (!context.stopped()) {
        if (context.run_one_for(idle_after) > 0) {
            worked = true;
        } else if (worked) {
            if (when_idle)
                when_idle();
            worked = false;
        }
    }
}

} // namespace

blocking_pool::blocking_pool(unsigned threads, std::function<void()> when_idle)
    : thread_count_(std::max(threads, 1u)), when_idle_(std::move(when_idle)) {}

blocking_pool::~blocking_pool() {
    shutdown();
}

boost::asio::any_io_executor blocking_pool::executor() {
    std::lock_guard lock(mutex_);
    if (threads_.empty() && !stopped_) {
        keep_running_.emplace(context_.get_executor());
        // Every thread is ready, its priority lowered, before the first work is handed out.
        std::latch ready(thread_count_);
        try {
            for (unsigned i = 0; i < thread_count_; ++i) {
                threads_.emplace_back([this, &ready] {
                    lower_this_threads_priority(blocking_work_lowered_by, "a scrape thread");
                    ready.count_down();
                    serve(context_, when_idle_);
                });
                pthread_setname_np(threads_.back().native_handle(), "telvanor-block");
            }
        } catch (...) {
            ready.count_down(static_cast<std::ptrdiff_t>(thread_count_ - threads_.size()));
            ready.wait();
            // The threads that did start serve; with none, the work waits for ever, so say so.
            if (threads_.empty())
                rethrow_with_context("Couldn't start a thread for blocking work");
            return context_.get_executor();
        }
        ready.wait();
    }
    return context_.get_executor();
}

void blocking_pool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        keep_running_.reset();
        context_.stop();
        threads.swap(threads_);
    }
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

} // namespace telvanor::runtime
