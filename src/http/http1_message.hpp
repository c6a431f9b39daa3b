#pragma once

#include "http/message.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

namespace telvanor::http {

using http1_request = boost::beast::http::request<boost::beast::http::string_body>;
using http1_response = boost::beast::http::response<boost::beast::http::span_body<const char>>;

// What the handler sees of a parsed HTTP/1 request.
request from_http1(const http1_request& parsed);

// The wire form of `answer` to `asked`: the request's version; the fields of wire_headers;
// a view of `answer`'s body, which must outlive the write, or no body for HEAD; a connection
// header only where the version's default persistence does not match the request's wish.
http1_response to_http1(const response& answer, const http1_request& asked);

} // namespace telvanor::http
