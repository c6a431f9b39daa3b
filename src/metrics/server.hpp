#pragma once

#include "config/config.hpp"
#include "runtime/worker_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace telvanor::metrics {

// The metrics activity: binds the configured listener (a failure is a fatal stop), logs
// "Listening on {}", and serves every accepted connection on one of the workers. Never ends in
// normal operation.
boost::asio::awaitable<void> start_serving_metrics(const config::Config& config,
                                                   runtime::worker_pool workers);

} // namespace telvanor::metrics
