#pragma once

#include "config/config.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/worker_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <span>
#include <string>

namespace telvanor::main {

// Starts one of the two long-running activities.
using activity = std::function<boost::asio::awaitable<void>()>;

// Drives the two activities side by side, each inside report_task_error, until either ends,
// then cancels the other. The ping activity is advanced first: if it ends before its first
// wait, the metrics activity is never started, so the listener is never bound. Returns whether
// the activity that ended failed.
boost::asio::awaitable<bool> run_activities(activity ping, activity metrics);

// The whole program on the main thread: start-up, then the activities. Returns the exit
// status: 1 when start-up fails (after writing "Error: " and the rendering to standard error)
// or when the activity that ended did so with an error, else 0.
boost::asio::awaitable<int> main_task(std::span<const std::string> args,
                                      runtime::worker_pool workers,
                                      runtime::blocking_pool& blocking);

} // namespace telvanor::main
