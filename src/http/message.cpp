/*
 * Joins repeated header fields, turns a plain function into a handler coroutine, and runs handlers
 * so that a throw becomes an empty result.
 */
#include "http/message.hpp"

namespace telvanor::http {

namespace {

boost::asio::awaitable<response> answer(std::function<response(const request&)> serve,
                                        request asked) {
    co_return serve(asked);
}

} // namespace

void join_field(std::string& joined, std::string_view value) {
    if (!joined.empty())
        joined.append(", ");
    joined.append(value);
}

boost::asio::awaitable<std::optional<response>> answer_of(handler serve, request asked) {
    // Covers both the call that makes the task and the wait for it, so a throw from either yields
    // nothing.
    try {
        co_return co_await serve(std::move(asked));
    } catch (...) {
        co_return std::nullopt;
    }
}

handler at_once(std::function<response(const request&)> serve) {
    return [serve = std::move(serve)](request asked) {
        return answer(serve, std::move(asked)); // a copy: the task may outlive this handler
    };
}

} // namespace telvanor::http
