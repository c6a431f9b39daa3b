#include "runtime/wake_signal.hpp"

namespace telvanor::runtime {

wake_signal::wake_signal(const boost::asio::any_io_executor& ex, clock::time_point deadline)
    : timer_(ex, deadline) {}

void wake_signal::notify() {
    std::lock_guard lock(mutex_);
    // A wait under way takes the mark as it completes; none under way, the next one does.
    if (timer_.cancel() == 0)
        notified_ = true;
}

} // namespace telvanor::runtime
