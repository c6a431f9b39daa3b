/*
 * Hands out executors from one shared list: the front part is reserved, the rest is used in
 * rotation. Both counters are atomic and the list stays unchanged after construction, so no lock
 * is needed.
 */
#include "runtime/worker_pool.hpp"

#include "runtime/thread_priority.hpp"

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
    // With 4 workers, 1 of them reserved, turn 5 gives 1 + 5 % 3 = 3, the last worker.
    return turns_->workers[reserved + turn % shared];
}

boost::asio::any_io_executor worker_pool::reserve() const {
    std::size_t reserved = turns_->reserved.load(std::memory_order_acquire);
    while (reserved + 1 < turns_->workers.size()) {
        if (turns_->reserved.compare_exchange_weak(reserved, reserved + 1,
                                                   std::memory_order_acq_rel)) {
            // Posted because the priority call acts on the thread that runs it.
            for (std::size_t i = reserved + 1; i < turns_->workers.size(); ++i)
                boost::asio::post(turns_->workers[i], [] {
                    lower_this_threads_priority(serving_worker_lowered_by, "a serving worker");
                });
            return turns_->workers[reserved];
        }
    }
    return next();
}

} // namespace telvanor::runtime
