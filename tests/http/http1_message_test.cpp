/*
 * Checks the conversion between Beast's HTTP/1 messages and the program's own request and
 * response. On the way in, asked() builds a Beast request and the tests compare the fields that
 * from_http1 takes from it. On the way out, to_http1 gets a response together with the request it
 * answers, and wire() serialises the result, so the comparison covers header order, letter case
 * and framing byte for byte.
 */
#include "http/http1_message.hpp"

#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>
#include <sstream>

namespace telvanor::http {
namespace {

namespace beast_http = boost::beast::http;

http1_request asked(beast_http::verb method, unsigned version, const char* connection = nullptr) {
    http1_request r{method, "/metrics?x=1", version};
    // Null leaves the field out, so that the version's default persistence applies.
    if (connection)
        r.set(beast_http::field::connection, connection);
    return r;
}

std::string wire(const http1_response& r) {
    std::ostringstream out;
    out << r;
    return out.str();
}

// Shared by several tests; each passes a copy, response(hello), so this one stays intact.
const response hello{200, {{"Content-Type", "text/plain"}, {"X-Thing", "A"}}, "hello"};

TEST(Http1Message, HandsMethodAndTargetAsSent) {
    auto seen = from_http1(asked(beast_http::verb::post, 11));
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/metrics?x=1");
}

TEST(Http1Message, JoinsEveryAcceptEncodingField) {
    auto request = asked(beast_http::verb::get, 11);
    EXPECT_EQ(from_http1(request).accept_encoding, "");
    // insert adds a field beside those already there, where set would replace them.
    request.insert(beast_http::field::accept_encoding, "gzip;q=0");
    request.insert("Accept-Encoding", "br");
    EXPECT_EQ(from_http1(request).accept_encoding, "gzip;q=0, br");
}

TEST(Http1Message, JoinsEveryAcceptField) {
    auto request = asked(beast_http::verb::get, 11);
    EXPECT_EQ(from_http1(request).accept, "");
    request.insert(beast_http::field::accept, "application/vnd.google.protobuf;q=0.5");
    request.insert("accept", "text/plain");
    // A field whose name merely starts with the same word must not end up in the joined value.
    request.insert(beast_http::field::accept_encoding, "gzip");
    EXPECT_EQ(from_http1(request).accept, "application/vnd.google.protobuf;q=0.5, text/plain");
}

TEST(Http1Message, WritesHeaderNamesInLowerCaseWithTheLength) {
    EXPECT_EQ(wire(to_http1(response(hello), asked(beast_http::verb::get, 11))),
              "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nx-thing: A\r\n"
              "content-length: 5\r\n\r\nhello");
}

TEST(Http1Message, HeadGetsTheLengthButNoBody) {
    // The length still counts the 5 bytes of "hello", though nothing follows the blank line.
    EXPECT_EQ(wire(to_http1(response(hello), asked(beast_http::verb::head, 11))),
              "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nx-thing: A\r\n"
              "content-length: 5\r\n\r\n");
}

TEST(Http1Message, AnswersPersistenceInTheRequestsVersion) {
    struct persistence_case {
        unsigned version;
        const char* connection;
        const char* expected_head;
    };
    // HTTP/1.1 persists by default, so only "close" is spelled out in the answer; HTTP/1.0 closes
    // by default, so only "keep-alive" is.
    const persistence_case cases[] = {
        {11, nullptr, "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n"},
        {11, "close", "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
        {10, nullptr, "HTTP/1.0 404 Not Found\r\ncontent-length: 0\r\n\r\n"},
        {10, "keep-alive",
         "HTTP/1.0 404 Not Found\r\ncontent-length: 0\r\nconnection: keep-alive\r\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wire(to_http1(response{404, {}, {}},
                                asked(beast_http::verb::get, c.version, c.connection))),
                  c.expected_head)
            << c.version << " " << (c.connection ? c.connection : "-");
}

TEST(Http1Message, KeepsOnlyItsOwnContentLength) {
    // The handler's 99 is dropped and the 3 bytes of "abc" are counted instead; two lengths would
    // make the framing ambiguous.
    response claimed{200, {{"Content-Length", "99"}}, "abc"};
    EXPECT_EQ(wire(to_http1(std::move(claimed), asked(beast_http::verb::get, 11))),
              "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc");
}

} // namespace
} // namespace telvanor::http
