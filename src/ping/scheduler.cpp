#include "ping/scheduler.hpp"

#include "echo/echo_client.hpp"
#include "error/error.hpp"
#include "ping/interval.hpp"
#include "ping/loop_ends.hpp"
#include "ping/ping_host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace telvanor::ping {

namespace asio = boost::asio;

namespace {

// One loop per host, started on `pinger` in the order of the hosts table, each reporting its
// end under its start index; each loop gets its own copy of its labels, and all of them share
// one pinging_thread (they write their requests together and wake on shared timers) and the
// configuration's resolution. Throws the parser's error for an interval that does not parse;
// the loops started before it run on.
void start_loops(const config::Config& config, const echo::client& client,
                 const asio::any_io_executor& pinger, const std::shared_ptr<loop_ends>& ends) {
    const auto thread = pinging_thread::on(pinger);
    std::size_t index = 0;
    for (const auto& [address, labels] : config.hosts) {
        auto interval = ping::interval_of(labels);
        asio::co_spawn(
            pinger, ping::ping_host(client, interval, address, labels, thread, config.resolution),
            [ends, index](std::exception_ptr failure) { ends->note(index, failure); });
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
    start_loops(config, *client, pinger, ends);

    auto first = co_await ends->first();
    if (first.failure)
        std::rethrow_exception(first.failure);
}

} // namespace telvanor::ping
