#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvanor::http {

// What a request handler sees of a request; the rest of the request is the server's business.
struct request {
    std::string method;
    std::string target;          // as sent: origin form ("/metrics?x"), or absolute form
    std::string accept_encoding; // every Accept-Encoding field, joined by ", "; empty if none
    std::string accept;          // every Accept field, joined by ", "; empty if none
};

// Adds the value of one more field of a name to those received before it, in `joined`: a
// field sent several times means what its values joined by commas mean.
void join_field(std::string& joined, std::string_view value);

// The bytes of a response body, immutable and shared by whatever carries them to the client
// (an HTTP/1 write, the DATA frames of an HTTP/2 stream), so that they are never copied. Whoever
// makes a body decides what becomes of its memory once the last holder lets go: a plain
// string is simply freed; a producer with other plans passes its own shared pointer.
class body {
public:
    body() = default;
    body(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    body(const char* text) : body(std::string(text)) {}
    body(std::shared_ptr<const std::string> text) noexcept : text_(std::move(text)) {}

    const std::string& text() const noexcept { return text_ ? *text_ : nothing(); }
    std::size_t size() const noexcept { return text().size(); }
    bool empty() const noexcept { return text().empty(); }
    // For a holder that must keep the bytes alive beyond this handle.
    const std::shared_ptr<const std::string>& share() const noexcept { return text_; }

private:
    static const std::string& nothing() noexcept {
        static const std::string none;
        return none;
    }

    std::shared_ptr<const std::string> text_;
};

struct response {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    http::body body;
};

// Answers one request, in the task that serves its connection (HTTP/1) or its stream
// (HTTP/2). May throw telvanor::error: on HTTP/1 the connection is then closed without a
// response, on HTTP/2 only that stream is reset with INTERNAL_ERROR.
using handler = std::function<boost::asio::awaitable<response>(request)>;

// The handler's answer to `asked`, or nothing when it throws: the protocol then ends the
// request without a response, and only that request's connection (HTTP/1) or stream (HTTP/2).
boost::asio::awaitable<std::optional<response>> answer_of(handler serve, request asked);

// A handler for answers that need no waiting: `serve` runs in the connection's or stream's
// own task.
handler at_once(std::function<response(const request&)> serve);

} // namespace telvanor::http
