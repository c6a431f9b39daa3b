/*
 * Carries loop ends from the threads they happen on to one waiting coroutine. note() fills the
 * slot and wakes the listener under one mutex; first() checks the slot, registers and sleeps in
 * turn until the check yields an end.
 */
#include "ping/loop_ends.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace telvanor::ping {

namespace asio = boost::asio;

void loop_ends::note(std::size_t index, std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    // Ends noted as 4, 2, 3 leave 2 in the slot.
    if (!first_ || index < first_->index)
        first_ = end{index, failure};
    if (listener_)
        listener_->notify();
}

std::optional<loop_ends::end> loop_ends::taken_or_listen(runtime::wake_signal* listener) {
    std::lock_guard lock(mutex_);
    if (!first_)
        listener_ = listener;
    return first_;
}

void loop_ends::stop_listening() {
    std::lock_guard lock(mutex_);
    listener_ = nullptr;
}

// An end noted after the slot was looked at marks the signal, so the wait that follows
// completes at once.
asio::awaitable<loop_ends::end> loop_ends::first() {
    runtime::wake_signal wake(co_await asio::this_coro::executor);
    // Declared after wake, so it unregisters the signal before wake is destroyed.
    struct listening {
        loop_ends& ends;
        ~listening() { ends.stop_listening(); }
    } guard{*this};
    for (;;) {
        if (auto ended = taken_or_listen(&wake))
            co_return *ended;
        co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
        // as_tuple returns the wait's error instead of throwing it, so cancellation is read from
        // the coroutine's state.
        if ((co_await asio::this_coro::cancellation_state).cancelled() !=
            asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);
    }
}

} // namespace telvanor::ping
