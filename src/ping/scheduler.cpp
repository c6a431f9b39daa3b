#include "ping/scheduler.hpp"

#include "echo/echo_client.hpp"
#include "error/error.hpp"
#include "ping/interval.hpp"
#include "ping/ping_host.hpp"
#include "runtime/wake_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace telvanor::ping {

namespace asio = boost::asio;

namespace {

struct loop_end {
    std::size_t index;
    std::exception_ptr failure;
};

// How the loops tell the scheduler that they ended. A loop's completion handler runs on a
// worker thread: under `mutex` it keeps its end if it is the earliest-started one so far and,
// while the scheduler listens, wakes it; the scheduler looks at `first` before every wait, so
// no end goes unseen. The scheduler stops listening when its frame goes, however it goes, so
// no handler touches its signal afterwards. The record holds no I/O object: loops that outlive
// the scheduler (they are detached, not cancelled) keep only plain memory alive.
struct loop_ends {
    std::mutex mutex;
    std::optional<loop_end> first;
    runtime::wake_signal* listener = nullptr; // the scheduler's signal while it listens
    asio::any_io_executor scheduler;
};

// The first loop to end, or among several already ended the one started earliest. Waits for
// ever when no loop was started. Cancelling the awaiting coroutine ends the wait with
// operation_aborted.
asio::awaitable<loop_end> first_loop_end(std::shared_ptr<loop_ends> ends) {
    runtime::wake_signal wake(ends->scheduler);
    struct stop_listening {
        loop_ends& ends;
        ~stop_listening() {
            std::lock_guard lock(ends.mutex);
            ends.listener = nullptr;
        }
    } guard{*ends};
    for (;;) {
        {
            std::lock_guard lock(ends->mutex);
            if (ends->first)
                co_return *ends->first;
            ends->listener = &wake;
        }
        co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
        if ((co_await asio::this_coro::cancellation_state).cancelled() !=
            asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);
    }
}

void note_loop_end(const std::shared_ptr<loop_ends>& ends, std::size_t index,
                   std::exception_ptr failure) {
    std::lock_guard lock(ends->mutex);
    if (!ends->first || index < ends->first->index)
        ends->first = loop_end{index, failure};
    if (ends->listener)
        ends->listener->notify();
}

// One loop per host, started on `pinger` in the order of the hosts table, each reporting its
// end under its start index; each loop gets its own copy of its labels, and all of them share
// one pinging_thread (they write their requests together and wake on shared timers). Throws the
// parser's error for an interval that does not parse; the loops started before it run on.
void start_loops(const config::Config& config, const echo::client& client,
                 const asio::any_io_executor& pinger, const std::shared_ptr<loop_ends>& ends) {
    const auto thread = pinging_thread::on(pinger);
    std::size_t index = 0;
    for (const auto& [address, labels] : config.hosts) {
        auto interval = ping::interval_of(labels);
        asio::co_spawn(
            pinger, ping::ping_host(client, interval, address, labels, thread),
            [ends, index](std::exception_ptr failure) { note_loop_end(ends, index, failure); });
        ++index;
    }
}

} // namespace

// Every loop, with its echoes, runs on the worker that holds the raw sockets. Each family's
// socket is then written by one thread only: on loopback the kernel holds a raw socket's lock
// for the whole round trip (the reply is made and delivered inside the sender's write), so a
// second writing thread sleeps on it and is woken for each echo, and two pinging workers cost
// more CPU per echo than one (bench/RESULTS.md). That worker is reserved: connections go to
// the others, if any.
asio::awaitable<void> start_pinging_hosts(const config::Config& config,
                                          runtime::worker_pool workers) {
    const asio::any_io_executor pinger = workers.reserve();
    std::optional<echo::client> client;
    try {
        client = echo::client::create(pinger);
    } catch (...) {
        rethrow_with_context("Couldn't create pinger");
    }

    auto ends = std::make_shared<loop_ends>();
    ends->scheduler = co_await asio::this_coro::executor;
    start_loops(config, *client, pinger, ends);

    auto first = co_await first_loop_end(ends);
    if (first.failure)
        std::rethrow_exception(first.failure);
}

} // namespace telvanor::ping
