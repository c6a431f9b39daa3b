#pragma once

#include "echo/echo_client.hpp"
#include "ping/host_record.hpp"
#include "runtime/detached_task.hpp"

#include <memory>

namespace telvanor::ping {

// Logs one echo's outcome at trace level and records it in the host's series of
// PING_HISTOGRAM: a reply as its milliseconds at the host's resolution (whole, or with three
// decimals), no reply as 5000. An echo error is thrown as "Couldn't ping {address}" over the
// echo's error, and nothing is recorded.
void record_outcome(const echo::outcome& outcome, const host_record& host);

// Awaits the echo, then records its outcome as above: a task of its own, started by the call,
// once per echo sent; an error it ends with is logged by report_task_failure.
runtime::detached_task handle_ping_result(echo::pending pending,
                                          std::shared_ptr<const host_record> host);

} // namespace telvanor::ping
