#include "runtime/worker_pool.hpp"

namespace telvanor::runtime {

worker_pool::worker_pool(std::vector<boost::asio::any_io_executor> workers)
    : turns_(std::make_shared<turns>()) {
    turns_->workers = std::move(workers);
}

boost::asio::any_io_executor worker_pool::next() const {
    auto turn = turns_->turn.fetch_add(1, std::memory_order_relaxed);
    return turns_->workers[turn % turns_->workers.size()];
}

} // namespace telvanor::runtime
