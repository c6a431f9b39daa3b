#pragma once

#include "ping/tick_grid.hpp"
#include "runtime/task_memory.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

namespace telvanor::ping {

// The timers the loops of one thread wake on: one per wake-up instant, which every loop that
// wakes then waits on. The ticks of thousands of hosts fall on a few hundred wake-ups a second
// (wake_for), so the thread's timer queue holds those few hundred, not a timer per host, and
// each wake-up takes all of its loops off it at once. A timer goes when the last loop that
// waited on it has woken, so none is destroyed while a wait is pending. The program runs each
// context on one thread, but a context run by several (as in tests) runs its loops on any of
// them, so the timers are looked up, waited on and erased under a lock that in the program is
// never contended.
class wake_timers {
public:
    explicit wake_timers(boost::asio::any_io_executor ex) : executor_(std::move(ex)) {}
    wake_timers(const wake_timers&) = delete; // the waits in flight refer to it
    wake_timers& operator=(const wake_timers&) = delete;

    // Waits until `at` (a deferred operation; its own operation in task memory).
    auto until(tick_clock::time_point at) {
        return boost::asio::async_initiate<const boost::asio::deferred_t,
                                           void(boost::system::error_code)>(
            [this, at](auto handler) {
                std::lock_guard lock(mutex_);
                auto timer = join(at);
                timer->second.timer.async_wait(
                    boost::asio::bind_allocator(runtime::task_memory_allocator<void>(),
                                                [this, timer, handler = std::move(handler)](
                                                    boost::system::error_code failure) mutable {
                                                    leave(timer);
                                                    std::move(handler)(failure);
                                                }));
            },
            boost::asio::deferred);
    }

    // How many wake-up instants loops wait for.
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }

private:
    struct shared_timer {
        explicit shared_timer(const boost::asio::any_io_executor& ex, tick_clock::time_point at)
            : timer(ex, at) {}
        boost::asio::steady_timer timer;
        std::size_t waiting = 0;
    };
    using timers = std::map<tick_clock::time_point, shared_timer>;

    // Under the lock.
    timers::iterator join(tick_clock::time_point at);
    // Takes the lock.
    void leave(timers::iterator timer);

    boost::asio::any_io_executor executor_;
    mutable std::mutex mutex_;
    timers timers_;
    timers::iterator last_joined_ = timers_.end();
};

} // namespace telvanor::ping
