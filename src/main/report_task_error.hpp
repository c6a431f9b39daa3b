#pragma once

#include <boost/asio/awaitable.hpp>

namespace telvanor {

// Awaits `operation` and logs the error it ends with, once, at error level. Returns whether it
// failed. A cancelled operation (its awaiting coroutine was cancelled from outside) is not a
// failure of its own and is not logged.
boost::asio::awaitable<bool> report_task_error(boost::asio::awaitable<void> operation);

} // namespace telvanor
