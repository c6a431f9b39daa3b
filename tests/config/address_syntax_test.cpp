/*
 * Checks the two address parsers against tables of accepted and refused spellings. Accepted text
 * is compared through the parsed address's own printed form, so the rows also fix how an address
 * is normalised. Each row's text is attached to its checks, to name the row that failed.
 */
#include "config/address_syntax.hpp"

#include <gtest/gtest.h>

namespace telvanor::config {
namespace {

struct ip_case {
    std::string text;
    std::optional<std::string> parsed; // the address's canonical text, or none
};

TEST(AddressSyntax, IpAddresses) {
    const ip_case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"::1", "::1"},
        {"::", "::"},
        {"2001:DB8:0::1", "2001:db8::1"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"fe80::1:2:3:4", "fe80::1:2:3:4"},
        {"01.2.3.4", std::nullopt},
        {"1.2.3.04", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"localhost", std::nullopt},
        {"", std::nullopt},
        {"[::1]", std::nullopt},
        {"fe80::1%2", std::nullopt},
        {"::ffff:192.0.2.01", std::nullopt},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
        {"12345::1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_ip_address(c.text);
        // ASSERT, not EXPECT: a mismatch must end the test here, since the next step dereferences
        // the expected text.
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->to_string(), *c.parsed) << c.text;
        }
    }
}

// Both name the same IPv4 host, but the parser must not fold the mapped form into the plain one.
TEST(AddressSyntax, IPv4AndMappedIPv6AreDifferentAddresses) {
    EXPECT_NE(*parse_ip_address("192.0.2.1"), *parse_ip_address("::ffff:192.0.2.1"));
}

// The last three fields matter only for valid rows; a refused row leaves them at their defaults
// and the loop skips them.
struct socket_case {
    std::string text;
    bool valid;
    std::string address = {};
    unsigned short port = 0;
    unsigned long scope = 0;
};

TEST(AddressSyntax, SocketAddresses) {
    const socket_case cases[] = {
        {"127.0.0.1:9898", true, "127.0.0.1", 9898},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"[::]:9898", true, "::", 9898},
        {"[::1]:65535", true, "::1", 65535},
        {"[fe80::1%3]:80", true, "fe80::1", 80, 3},
        {"127.0.0.1:65536", false},
        {"127.0.0.1:", false},
        {"127.0.0.1", false},
        {"127.0.0.1:-1", false},
        {"127.0.0.1:+80", false},
        {"localhost:9898", false},
        {"::1:9898", false}, // IPv6 without brackets
        {"[::1]", false},
        {"[127.0.0.1]:80", false},
        {"[fe80::1%eth0]:80", false},
        {"[fe80::1%]:80", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_socket_address(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->port(), c.port) << c.text;
        if (parsed->address().is_v6()) {
            EXPECT_EQ(parsed->address().to_v6().scope_id(), c.scope) << c.text;
            // An IPv6 address prints its scope as a suffix, so "[fe80::1%3]:80" would not give the
            // expected "fe80::1". The scope is compared on its own first, then cleared in a copy.
            auto plain = parsed->address().to_v6();
            plain.scope_id(0);
            EXPECT_EQ(plain.to_string(), c.address) << c.text;
        } else {
            EXPECT_EQ(parsed->address().to_string(), c.address) << c.text;
        }
    }
}

} // namespace
} // namespace telvanor::config
