/*
 * Turns the end of one echo into a log line and a histogram sample: a detached task waits for the
 * outcome, then record_outcome sorts it into error, reply or timeout.
 */
#include "ping/handle_ping_result.hpp"

#include "log/log.hpp"
#include "ping/ping_histogram.hpp"

#include <boost/asio/deferred.hpp>
#include <cstdint>
#include <fmt/format.h>
#include <utility>
#include <variant>

namespace telvanor::ping {

void record_outcome(const echo::outcome& outcome, const host_record& host) {
    // Thrown before any observe, so a failed echo leaves no sample in the host's series.
    if (auto* failure = std::get_if<error>(&outcome))
        throw failure->context(fmt::format("Couldn't ping {}", host.address()));
    if (auto* answer = std::get_if<echo::reply>(&outcome)) {
        const double milliseconds = recorded_milliseconds(answer->round_trip, host.resolution());
        // The log shows what is recorded, with every digit of the resolution.
        if (host.resolution() == config::rtt_resolution::milliseconds)
            log::trace("telvanor::ping", "Received pong from {} after {} ms", host.address(),
                       static_cast<std::uint64_t>(milliseconds));
        else
            log::trace("telvanor::ping", "Received pong from {} after {:.3f} ms", host.address(),
                       milliseconds);
        host.series().observe(milliseconds);
        return;
    }
    log::trace("telvanor::ping", "Received no response from {} within timeout", host.address());
    // A timeout is a sample too: one reply, one timeout and one error add two observations, not
    // one or three.
    host.series().observe(no_reply_milliseconds);
}

// Both parameters are taken by value so that the coroutine's frame owns them across the wait:
// due_echoes::send_all clears its own entries right after starting these tasks.
runtime::detached_task handle_ping_result(echo::pending pending,
                                          std::shared_ptr<const host_record> host) {
    auto outcome = co_await pending.async_wait(boost::asio::deferred);
    record_outcome(outcome, *host);
}

} // namespace telvanor::ping
