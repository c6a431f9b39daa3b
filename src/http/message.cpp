#include "http/message.hpp"

namespace telvanor::http {

namespace {

boost::asio::awaitable<response> answer(std::function<response(const request&)> serve,
                                        request asked) {
    co_return serve(asked);
}

} // namespace

handler at_once(std::function<response(const request&)> serve) {
    return [serve = std::move(serve)](request asked) {
        return answer(serve, std::move(asked)); // a copy: the task may outlive this handler
    };
}

} // namespace telvanor::http
