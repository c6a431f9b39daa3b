#pragma once

#include "config/config.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/worker_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace telvanor::metrics {

// The metrics activity: binds the configured listener (a failure is a fatal stop), logs
// "Listening on {}", and serves every accepted connection on one of the workers. Scrapes run
// on `blocking`, so that a large one holds up no worker's ping loops; `blocking` must outlive
// every connection. Never ends in normal operation.
boost::asio::awaitable<void> start_serving_metrics(const config::Config& config,
                                                   runtime::worker_pool workers,
                                                   runtime::blocking_pool& blocking);

} // namespace telvanor::metrics
