#include "ping/wake_timers.hpp"

namespace telvanor::ping {

// The loops a wake-up resumes all wait next for one later instant, one after another, so that
// instant is kept at hand rather than searched for each time.
wake_timers::timers::iterator wake_timers::join(tick_clock::time_point at) {
    if (last_joined_ == timers_.end() || last_joined_->first != at)
        last_joined_ = timers_.try_emplace(at, executor_, at).first;
    ++last_joined_->second.waiting;
    return last_joined_;
}

void wake_timers::leave(timers::iterator timer) {
    std::lock_guard lock(mutex_);
    if (--timer->second.waiting != 0)
        return;
    if (timer == last_joined_)
        last_joined_ = timers_.end();
    timers_.erase(timer);
}

} // namespace telvanor::ping
