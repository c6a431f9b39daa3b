#include "http/http1_message.hpp"

#include "http/wire_headers.hpp"

namespace telvanor::http {

namespace beast_http = boost::beast::http;

namespace {

std::string joined_fields(const http1_request& parsed, beast_http::field name) {
    std::string joined;
    auto [first, last] = parsed.equal_range(name);
    for (auto field = first; field != last; ++field)
        join_field(joined, field->value());
    return joined;
}

} // namespace

request from_http1(const http1_request& parsed) {
    return request{std::string(parsed.method_string()), std::string(parsed.target()),
                   joined_fields(parsed, beast_http::field::accept_encoding),
                   joined_fields(parsed, beast_http::field::accept)};
}

http1_response to_http1(const response& answer, const http1_request& asked) {
    http1_response out;
    out.version(asked.version());
    out.result(answer.status);
    // Beast writes its own fields in canonical case; inserting by name keeps ours as given.
    for (const auto& [name, value] : wire_headers(answer))
        out.insert(name, value);
    bool keep_alive = asked.keep_alive();
    if (asked.version() < 11 && keep_alive)
        out.insert("connection", "keep-alive");
    else if (asked.version() >= 11 && !keep_alive)
        out.insert("connection", "close");
    // A view, not a copy: a scrape's body exists once, from the encoder to the socket.
    if (asked.method() != beast_http::verb::head)
        out.body() = {answer.body.text().data(), answer.body.size()};
    return out;
}

} // namespace telvanor::http
