#pragma once

#include "config/config.hpp"
#include "echo/echo_client.hpp"

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

namespace telvanor::ping {

// Logs one echo's outcome at trace level and records it in PING_HISTOGRAM under the host's
// label values: a reply as its whole milliseconds, no reply as 5000. An echo error is thrown
// as "Couldn't ping {address}" over the echo's error, and nothing is recorded.
void record_outcome(const echo::outcome& outcome, std::string_view address,
                    const label_map& labels);

// Awaits the echo, then records its outcome as above. Run as a detached task of its own,
// inside report_task_error, once per echo sent.
boost::asio::awaitable<void> handle_ping_result(echo::pending pending, std::string address,
                                                label_map labels);

} // namespace telvanor::ping
