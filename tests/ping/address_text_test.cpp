/*
 * Parses each input with Boost.Asio, formats the resulting address through address_text and
 * compares that with the exact expected string. Since the input passes through the parser first,
 * its spelling is lost, and the output depends on the address value alone.
 */
#include "ping/address_text.hpp"

#include <gtest/gtest.h>

namespace telvanor::ping {
namespace {

struct address_case {
    const char* input;
    const char* text;
};

// Both strings are plain pointers to literals, which outlive the parameterised test instances that
// gtest keeps until the run ends.
class AddressText : public testing::TestWithParam<address_case> {};

TEST_P(AddressText, WritesTheCanonicalForm) {
    auto [input, text] = GetParam();
    // A malformed input would make make_address throw, so the test would fail before any
    // comparison. The streamed input identifies the failing case.
    EXPECT_EQ(address_text(boost::asio::ip::make_address(input)), text) << input;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressText,
    testing::Values(address_case{"127.0.0.1", "127.0.0.1"}, address_case{"0.0.0.0", "0.0.0.0"},
                    address_case{"255.255.255.255", "255.255.255.255"},
                    // Upper case and leading zeros from the configuration disappear.
                    address_case{"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
                    address_case{"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"}, // first of two runs
                    address_case{"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},   // longest run wins
                    address_case{"2001:db8:0:1:1:1:1:1",
                                 "2001:db8:0:1:1:1:1:1"}, // a lone zero stays
                    address_case{"1:0:0:0:0:0:0:0", "1::"}, address_case{"0:0:0:0:0:0:0:0", "::"},
                    address_case{"::1", "::1"}, address_case{"0:0:1::", "0:0:1::"},
                    address_case{"fe80::abcd:ef01", "fe80::abcd:ef01"},
                    address_case{"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
                    address_case{"::ffff:0:0", "::ffff:0.0.0.0"}, address_case{"::2", "::0.0.0.2"},
                    address_case{"::1:0", "::0.1.0.0"}, address_case{"::c000:201", "::192.0.2.1"},
                    // IPv4-translated and the like are ordinary addresses.
                    address_case{"::ffff:0:c000:201", "::ffff:0:c000:201"},
                    address_case{"0:0:0:0:1:ffff:c000:201", "::1:ffff:c000:201"}));

} // namespace
} // namespace telvanor::ping
