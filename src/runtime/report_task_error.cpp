/*
 * Logs errors that end a task, either by awaiting the operation or from an exception already
 * caught; a cancelled task's error is passed on instead.
 */
#include "runtime/report_task_error.hpp"

#include "error/error.hpp"
#include "log/log.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telvanor::runtime {

namespace asio = boost::asio;

asio::awaitable<bool> report_task_error(asio::awaitable<void> operation) {
    // Kept for later because co_await isn't allowed inside a catch handler.
    std::exception_ptr failure;
    try {
        co_await std::move(operation);
        co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        std::rethrow_exception(failure);
    report_task_failure(failure);
    co_return true;
}

void report_task_failure(std::exception_ptr failure) {
    if (!failure)
        return;
    try {
        // Rethrown so that current_error runs while the exception is being handled.
        std::rethrow_exception(failure);
    } catch (...) {
        log::error("telvanor::task", "{}", render(current_error()));
    }
}

} // namespace telvanor::runtime
