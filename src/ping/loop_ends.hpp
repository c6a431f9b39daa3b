#pragma once

#include "runtime/wake_signal.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>

namespace telvanor::ping {

// How the ping loops tell the scheduler that they ended: a channel of one slot, which keeps
// the end of the earliest-started loop among those ended so far. The loops' ends arrive on
// worker threads; the scheduler's wait is a wake_signal of its own, which the channel notifies
// only while the scheduler listens, so no end goes unseen and none touches the signal after the
// scheduler's frame is gone, however it goes. The channel holds no I/O object: loops that
// outlive the scheduler (they are detached, not cancelled) keep only plain memory alive.
class loop_ends {
public:
    struct end {
        std::size_t index;
        std::exception_ptr failure;
    };

    // Any thread.
    void note(std::size_t index, std::exception_ptr failure);

    // The first loop to end, or among several already ended the one started earliest. Waits
    // for ever when no loop ends. Cancelling the awaiting coroutine ends the wait with
    // operation_aborted. One waiter at a time.
    boost::asio::awaitable<end> first();

private:
    std::optional<end> taken_or_listen(runtime::wake_signal* listener);
    void stop_listening();

    std::mutex mutex_;
    std::optional<end> first_;
    runtime::wake_signal* listener_ = nullptr;
};

} // namespace telvanor::ping
