#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>

namespace telvanor::runtime {

// A timer used as an event: one task waits, any thread wakes it.
//
// Protocol. notify() marks the signal and cancels the timer, both under `mutex_`; a wait
// starts under the same mutex and, if the signal is marked, is cancelled at once and takes the
// mark. So a notification that comes before the wait is not lost, and one that comes during
// it ends it; either way the wait completes with operation_aborted, and the waiter then looks
// at whatever state the notifier changed before notifying. A wait also ends, with success,
// at the deadline given at construction, and never by itself when none was. Every operation
// on the timer is made under the mutex; the completion runs on the executor given at
// construction.
class wake_signal {
public:
    using clock = boost::asio::steady_timer::clock_type;

    explicit wake_signal(const boost::asio::any_io_executor& ex,
                         clock::time_point deadline = clock::time_point::max());

    // Any thread.
    void notify();

    // Completes with operation_aborted when notified (at once if notified since the last
    // wait), with success at the deadline. One wait at a time.
    template <typename Token> auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) {
                std::lock_guard lock(mutex_);
                timer_.async_wait(std::move(handler));
                if (notified_) {
                    notified_ = false;
                    timer_.cancel();
                }
            },
            token);
    }

private:
    std::mutex mutex_;
    bool notified_ = false;
    boost::asio::steady_timer timer_;
};

} // namespace telvanor::runtime
