#include "http/http1_message.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace telvanor::http {

namespace beast_http = boost::beast::http;

namespace {

std::string lower(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

request from_http1(const http1_request& parsed) {
    return request{std::string(parsed.method_string()), std::string(parsed.target())};
}

http1_response to_http1(const response& answer, const http1_request& asked) {
    http1_response out;
    out.version(asked.version());
    out.result(answer.status);
    // Beast writes its own fields in canonical case; inserting by name keeps ours as given.
    for (const auto& [name, value] : answer.headers) {
        auto key = lower(name);
        if (key != "content-length")
            out.insert(key, value);
    }
    out.insert("content-length", std::to_string(answer.body.size()));
    bool keep_alive = asked.keep_alive();
    if (asked.version() < 11 && keep_alive)
        out.insert("connection", "keep-alive");
    else if (asked.version() >= 11 && !keep_alive)
        out.insert("connection", "close");
    if (asked.method() != beast_http::verb::head)
        out.body() = answer.body;
    return out;
}

} // namespace telvanor::http
