#include "ping/handle_ping_result.hpp"

#include "log/log.hpp"
#include "ping/ping_histogram.hpp"
#include "ping/rtt_labels.hpp"

#include <fmt/format.h>
#include <utility>
#include <variant>

namespace telvanor::ping {

namespace {

void observe(std::string_view address, const label_map& labels, double milliseconds) {
    auto values = rtt_label_values(address, labels);
    PING_HISTOGRAM().with_labels(values).observe(milliseconds);
}

} // namespace

void record_outcome(const echo::outcome& outcome, std::string_view address,
                    const label_map& labels) {
    if (auto* failure = std::get_if<error>(&outcome))
        throw failure->context(fmt::format("Couldn't ping {}", address));
    if (auto* answer = std::get_if<echo::reply>(&outcome)) {
        auto milliseconds = whole_milliseconds(answer->round_trip);
        log::trace("telvanor::ping", "Received pong from {} after {} ms", address, milliseconds);
        observe(address, labels, static_cast<double>(milliseconds));
        return;
    }
    log::trace("telvanor::ping", "Received no response from {} within timeout", address);
    observe(address, labels, no_reply_milliseconds);
}

boost::asio::awaitable<void> handle_ping_result(echo::pending pending, std::string address,
                                                label_map labels) {
    auto outcome = co_await pending.wait();
    record_outcome(outcome, address, labels);
}

} // namespace telvanor::ping
