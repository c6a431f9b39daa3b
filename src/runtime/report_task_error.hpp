#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>

namespace telvanor::runtime {

// Awaits `operation` and logs the error it ends with, once, at error level. Returns whether it
// failed. A cancelled operation (its awaiting coroutine was cancelled from outside) is not a
// failure of its own and is not logged.
boost::asio::awaitable<bool> report_task_error(boost::asio::awaitable<void> operation);

// The same report for a detached task (detached_task), made for tasks so many that a frame of
// report_task_error around each would count: logs `failure`, if any, once. Such a task is
// never cancelled from outside, so every failure is its own.
void report_task_failure(std::exception_ptr failure);

} // namespace telvanor::runtime
