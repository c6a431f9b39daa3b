#include "runtime/worker_pool.hpp"

#include "runtime/thread_priority.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace telvanor::runtime {

worker_pool::worker_pool(std::vector<boost::asio::any_io_executor> workers)
    : turns_(std::make_shared<turns>()) {
    turns_->workers = std::move(workers);
}

boost::asio::any_io_executor worker_pool::next() const {
    const std::size_t reserved = turns_->reserved.load(std::memory_order_acquire);
    const std::size_t shared = turns_->workers.size() - reserved;
    auto turn = turns_->turn.fetch_add(1, std::memory_order_relaxed);
    return turns_->workers[reserved + turn % shared];
}

std::vector<boost::asio::any_io_executor> worker_pool::reserve(std::size_t count) const {
    std::size_t reserved = turns_->reserved.load(std::memory_order_acquire);
    for (;;) {
        const std::size_t taken = std::min(count, turns_->workers.size() - 1 - reserved);
        if (taken == 0 || count == 0)
            return {next()};
        if (turns_->reserved.compare_exchange_weak(reserved, reserved + taken,
                                                   std::memory_order_acq_rel)) {
            for (std::size_t i = reserved + taken; i < turns_->workers.size(); ++i)
                boost::asio::post(turns_->workers[i], [] {
                    lower_this_threads_priority(serving_worker_lowered_by, "a serving worker");
                });
            return {turns_->workers.begin() + static_cast<std::ptrdiff_t>(reserved),
                    turns_->workers.begin() + static_cast<std::ptrdiff_t>(reserved + taken)};
        }
    }
}

} // namespace telvanor::runtime
