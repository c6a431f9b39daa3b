#pragma once

#include "config/config.hpp"
#include "runtime/worker_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace telvanor::ping {

// The ping activity: one loop per configured host, all on one of the workers. Ends only when
// the first loop ends (with that loop's error), or at once with "Couldn't create pinger" or an
// interval that does not parse. With no hosts it waits until cancelled. Cancelling it ends the
// wait with operation_aborted and leaves the loops running, detached.
boost::asio::awaitable<void> start_pinging_hosts(const config::Config& config,
                                                 runtime::worker_pool workers);

} // namespace telvanor::ping
