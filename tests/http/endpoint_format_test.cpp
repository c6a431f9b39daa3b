/*
 * Checks that a TCP endpoint is written as address:port, with IPv6 addresses bracketed, compressed
 * and in lower case.
 */
#include "http/endpoint_format.hpp"

#include <gtest/gtest.h>

namespace telvanor::http {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

struct format_case {
    const char* address;
    unsigned short port;
    const char* expected;
};

TEST(EndpointFormat, WritesTheUsualTextForm) {
    // A scope id is part of the text when set, as in fe80::1%2, but 0 means no scope and
    // disappears.
    const format_case cases[] = {
        {"127.0.0.1", 0, "127.0.0.1:0"},
        {"0.0.0.0", 9090, "0.0.0.0:9090"},
        {"::1", 9090, "[::1]:9090"},
        {"::", 80, "[::]:80"},
        {"2001:DB8:0:0:0:0:0:1", 443, "[2001:db8::1]:443"},
        {"::ffff:192.0.2.1", 8080, "[::ffff:192.0.2.1]:8080"},
        {"fe80::1%2", 80, "[fe80::1%2]:80"},
        {"fe80::1%0", 80, "[fe80::1]:80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_endpoint(tcp::endpoint(make_address(c.address), c.port)), c.expected)
            << c.address;
}

} // namespace
} // namespace telvanor::http
