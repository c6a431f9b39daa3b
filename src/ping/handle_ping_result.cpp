/*
 * Turns the outcome of one echo into a trace line and a histogram sample, or into an exception.
 * The task suspends until the echo settles, then hands the result to record_outcome, which tests
 * for an error, then for a reply, and takes what remains as a timeout.
 */
#include "ping/handle_ping_result.hpp"

#include "log/log.hpp"
#include "ping/ping_histogram.hpp"

#include <boost/asio/deferred.hpp>
#include <fmt/format.h>
#include <utility>
#include <variant>

namespace telvanor::ping {

void record_outcome(const echo::outcome& outcome, const host_record& host) {
    // Throws before series() is reached, so a host whose echoes have all failed has no series yet.
    if (auto* failure = std::get_if<error>(&outcome))
        throw failure->context(fmt::format("Couldn't ping {}", host.address()));
    if (auto* answer = std::get_if<echo::reply>(&outcome)) {
        auto milliseconds = whole_milliseconds(answer->round_trip);
        log::trace("telvanor::ping", "Received pong from {} after {} ms", host.address(),
                   milliseconds);
        host.series().observe(static_cast<double>(milliseconds));
        return;
    }
    log::trace("telvanor::ping", "Received no response from {} within timeout", host.address());
    host.series().observe(no_reply_milliseconds);
}

runtime::detached_task handle_ping_result(echo::pending pending,
                                          std::shared_ptr<const host_record> host) {
    auto outcome = co_await pending.async_wait(boost::asio::deferred);
    record_outcome(outcome, *host);
}

} // namespace telvanor::ping
