#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace telvanor::http {

// What a request handler sees of a request; the rest of the request is the server's business.
struct request {
    std::string method;
    std::string target;          // as sent: origin form ("/metrics?x"), or absolute form
    std::string accept_encoding; // every Accept-Encoding field, joined by ", "; empty if none
};

struct response {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Answers one request, in the task that serves its connection (HTTP/1) or its stream
// (HTTP/2). May throw telvanor::error: on HTTP/1 the connection is then closed without a
// response, on HTTP/2 only that stream is reset with INTERNAL_ERROR.
using handler = std::function<boost::asio::awaitable<response>(request)>;

// A handler for answers that need no waiting: `serve` runs in the connection's or stream's
// own task.
handler at_once(std::function<response(const request&)> serve);

} // namespace telvanor::http
