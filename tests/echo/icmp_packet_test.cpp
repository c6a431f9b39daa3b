/*
 * Checks the ICMP echo encoder and the parsers that turn raw socket reads back into tags, using
 * byte vectors built in memory, so no socket or privilege is needed. A known tag goes into
 * requests and hand-built replies; the parser tests then follow a read inwards, from stripping the
 * IPv4 header, through the type and code check, to the tag itself. Small helpers build well-formed
 * messages, and the rejection cases mostly damage one of these in a single place, so that a
 * failure points to one rule.
 */
#include "echo/icmp_packet.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace telvanor::echo {
namespace {

using bytes = std::vector<std::uint8_t>;

// Gives each position its own value, 0xa0 upwards, so a shifted, reordered or truncated tag cannot
// compare equal to it.
echo_tag counting_tag() {
    echo_tag tag;
    for (std::size_t i = 0; i < tag.size(); ++i)
        tag[i] = static_cast<std::uint8_t>(0xa0 + i);
    return tag;
}

// The sum is of big-endian 16-bit words, complemented at the end: 0x0800 + 0x1234 + 0x0001 =
// 0x1a35, whose complement is 0xe5ca. Carries are added back in: 0xffff + 0xffff = 0x1fffe folds
// to 0xffff and gives 0. Empty input sums to 0 and so gives 0xffff.
TEST(InternetChecksum, KnownVectors) {
    struct {
        bytes input;
        std::uint16_t expected;
    } cases[] = {
        {{}, 0xffff},
        {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d}, // the RFC 1071 example
        {{0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01}, 0xe5ca}, // echo request, no data
        {{0x01}, 0xfeff},                                           // odd byte is a high byte
        {{0xff, 0xff, 0xff, 0xff}, 0x0000},                         // carries fold back in
        {{0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
          0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7},
         0xb861}, // a well-known IPv4 header
    };
    for (const auto& c : cases)
        EXPECT_EQ(internet_checksum(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(EchoRequest, HasTheFixedLayout) {
    auto request = encode_echo_request(ip_family::v4, 0xbeef, 0x0102, counting_tag());
    // Eight header bytes and a 24-byte tag. The assertion is fatal because the lines below index
    // the request and compare its tail against a whole tag.
    ASSERT_EQ(request.size(), 32u);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(request[4], 0xbe);
    EXPECT_EQ(request[5], 0xef);
    EXPECT_EQ(request[6], 0x01);
    EXPECT_EQ(request[7], 0x02);
    EXPECT_TRUE(std::equal(request.begin() + 8, request.end(), counting_tag().begin()));
    // A message that carries its own checksum sums to zero.
    EXPECT_EQ(internet_checksum(request), 0);
    // The checksum is computed with its own field at zero and stored high byte first. Comparing
    // the value adds to the zero sum above, which cannot tell 0x0000 from 0xffff in that field.
    bytes zeroed(request.begin(), request.end());
    zeroed[2] = zeroed[3] = 0;
    EXPECT_EQ(request[2] << 8 | request[3], internet_checksum(zeroed));
}

TEST(EchoRequest, Ipv6UsesType128) {
    auto request = encode_echo_request(ip_family::v6, 1, 2, counting_tag());
    EXPECT_EQ(request[0], 128);
    EXPECT_EQ(request[1], 0);
    // The sum covers the message alone. The encoder is given no addresses, so the pseudo-header
    // that ICMPv6 adds to its checksum cannot be part of it.
    EXPECT_EQ(internet_checksum(request), 0);
}

// Puts an IPv4 header of `header` bytes before the message; total length, checksum and addresses
// stay zero. `header` must be a multiple of 4 from 20 to 60, since the low half of the first byte
// counts 4-byte words: 24 gives 0x46, while 64 would spill into the version.
bytes ipv4_datagram(std::size_t header, bytes message, std::uint8_t protocol = 1) {
    bytes d(header + message.size(), 0);
    d[0] = static_cast<std::uint8_t>(0x40 | header / 4);
    d[9] = protocol;
    for (std::size_t i = 20; i < header; ++i)
        d[i] = 1; // no-operation options
    std::copy(message.begin(), message.end(), d.begin() + static_cast<std::ptrdiff_t>(header));
    return d;
}

TEST(FindIcmpMessage, SkipsTheIpv4HeaderWithItsOptions) {
    bytes message{0, 0, 0, 0, 0, 1, 0, 2, 0xaa};
    // No options, one word of them, and the longest header the length field can express (15
    // words). Option bytes are nonzero, so a parser that skipped a fixed 20 bytes would return a
    // message starting with ones.
    struct {
        std::size_t header;
    } cases[] = {{20}, {24}, {60}};
    for (auto c : cases) {
        bytes datagram = ipv4_datagram(c.header, message);
        auto found = find_icmp_message(ip_family::v4, datagram);
        ASSERT_TRUE(found) << c.header;
        EXPECT_EQ(bytes(found->begin(), found->end()), message) << c.header;
    }
}

TEST(FindIcmpMessage, RejectsWhatIsNoIpv4IcmpDatagram) {
    bytes message(8, 0);
    bytes wrong_version = ipv4_datagram(20, message);
    // Changes the version to 6 but keeps the length of five words.
    wrong_version[0] = 0x65;
    bytes header_beyond_datagram = ipv4_datagram(20, {});
    // Claims six words, 24 bytes, in a datagram of 20.
    header_beyond_datagram[0] = 0x46;
    struct {
        const char* name;
        bytes datagram;
    } cases[] = {
        {"empty", {}},
        {"shorter than a header", bytes(19, 0x45)},
        {"version 6", wrong_version},
        {"header length beyond the datagram", header_beyond_datagram},
        {"protocol UDP", ipv4_datagram(20, message, 17)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(find_icmp_message(ip_family::v4, c.datagram)) << c.name;
}

TEST(FindIcmpMessage, Ipv6ReadsAreTheMessage) {
    // A raw ICMPv6 socket delivers no IPv6 header, so nothing is skipped. Four bytes are enough
    // here; the minimum of eight is enforced by echo_reply_data.
    bytes read{129, 0, 0, 0};
    auto found = find_icmp_message(ip_family::v6, read);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 4u);
}

TEST(EchoReplyData, AcceptsOnlyEchoRepliesOfCodeZero) {
    struct {
        const char* name;
        ip_family family;
        bytes message;
        // Empty bytes mean an accepted reply that carries no data; nullopt means the message is
        // rejected.
        std::optional<bytes> data;
    } cases[] = {
        {"IPv4 reply", ip_family::v4, {0, 0, 9, 9, 1, 2, 3, 4, 0xaa, 0xbb}, bytes{0xaa, 0xbb}},
        {"IPv4 reply without data", ip_family::v4, {0, 0, 9, 9, 1, 2, 3, 4}, bytes{}},
        {"IPv6 reply", ip_family::v6, {129, 0, 9, 9, 1, 2, 3, 4, 0xcc}, bytes{0xcc}},
        {"IPv4 request", ip_family::v4, {8, 0, 9, 9, 1, 2, 3, 4, 0xaa}, std::nullopt},
        {"IPv6 request", ip_family::v6, {128, 0, 9, 9, 1, 2, 3, 4, 0xaa}, std::nullopt},
        {"IPv6 type on IPv4", ip_family::v4, {129, 0, 9, 9, 1, 2, 3, 4}, std::nullopt},
        {"IPv4 type on IPv6", ip_family::v6, {0, 0, 9, 9, 1, 2, 3, 4}, std::nullopt},
        {"code 1", ip_family::v4, {0, 1, 9, 9, 1, 2, 3, 4}, std::nullopt},
        {"unreachable", ip_family::v4, {3, 0, 9, 9, 1, 2, 3, 4}, std::nullopt},
        {"seven bytes", ip_family::v4, {0, 0, 9, 9, 1, 2, 3}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto data = echo_reply_data(c.family, c.message);
        // Ends the test on a mismatch, so c.data holds a value whenever data does.
        ASSERT_EQ(data.has_value(), c.data.has_value()) << c.name;
        if (data) {
            EXPECT_EQ(bytes(data->begin(), data->end()), *c.data) << c.name;
        }
    }
}

// The checksum bytes are a fixed 0x1234, not computed from the content, so replies built here are
// accepted without a matching checksum.
bytes echo_message(std::uint8_t type, std::uint8_t code, const bytes& data) {
    bytes m(8 + data.size());
    const std::uint8_t header[] = {type, code, 0x12, 0x34, 0xbe, 0xef, 0x00, 0x07};
    std::copy(std::begin(header), std::end(header), m.begin());
    std::copy(data.begin(), data.end(), m.begin() + 8);
    return m;
}

bytes tag_bytes() {
    auto tag = counting_tag();
    return bytes(tag.begin(), tag.end());
}

// Works on its own copy, so one base reply can serve many cases and calls can be nested; at()
// throws if the offset lies outside the bytes.
bytes with(bytes b, std::size_t at, std::uint8_t value) {
    b.at(at) = value;
    return b;
}

bytes appended(bytes b, std::uint8_t value) {
    b.push_back(value);
    return b;
}

// The whole rule from what a socket read to the tag it answers, as a reader applies it.
TEST(ReplyTag, AcceptsExactlyTheEchoRepliesCarryingOneTag) {
    bytes tag = tag_bytes();
    bytes short_tag(tag.begin(), tag.end() - 1);
    // Offsets used in the cases: type at 20, code at 21, checksum at 22, identifier at 24,
    // sequence at 26 and tag from 28, 52 bytes in all. Setting bytes 24 and 27 to 9 thus makes the
    // identifier 0x09ef and the sequence 9, and the reply still counts because the tag alone
    // identifies the echo.
    bytes v4_reply = ipv4_datagram(20, echo_message(0, 0, tag));
    bytes v6_reply = echo_message(129, 0, tag);
    struct {
        const char* name;
        ip_family family;
        bytes read;
        bool answers;
    } cases[] = {
        {"IPv4 reply", ip_family::v4, v4_reply, true},
        {"IPv4 reply after options", ip_family::v4, ipv4_datagram(28, echo_message(0, 0, tag)),
         true},
        {"IPv4 reply, other identifier and sequence", ip_family::v4,
         with(with(v4_reply, 24, 9), 27, 9), true},
        {"IPv4 reply, wrong checksum and total length", ip_family::v4,
         with(with(v4_reply, 22, 0), 3, 200), true},
        {"IPv6 reply", ip_family::v6, v6_reply, true},
        {"our own IPv4 request", ip_family::v4, ipv4_datagram(20, echo_message(8, 0, tag)), false},
        {"our own IPv6 request", ip_family::v6, echo_message(128, 0, tag), false},
        {"IPv4 reply with a byte more", ip_family::v4, appended(v4_reply, 0), false},
        {"IPv4 reply with a byte less", ip_family::v4,
         ipv4_datagram(20, echo_message(0, 0, short_tag)), false},
        {"IPv6 reply with a byte more", ip_family::v6, appended(v6_reply, 0), false},
        {"IPv4 reply of code 1", ip_family::v4, with(v4_reply, 21, 1), false},
        {"IPv4 datagram of UDP", ip_family::v4, with(v4_reply, 9, 17), false},
        {"IPv4 header of version 6", ip_family::v4, with(v4_reply, 0, 0x65), false},
        {"IPv4 header longer than the read", ip_family::v4,
         with(ipv4_datagram(20, bytes(4, 0)), 0, 0x47), false},
        {"IPv6 reply read on the IPv4 socket", ip_family::v4, v6_reply, false},
        {"IPv4 reply read on the IPv6 socket", ip_family::v6, v4_reply, false},
        {"unreachable quoting a request", ip_family::v4, ipv4_datagram(20, echo_message(3, 0, tag)),
         false},
        {"empty read", ip_family::v4, {}, false},
        {"empty IPv6 read", ip_family::v6, {}, false},
    };
    for (const auto& c : cases) {
        auto found = reply_tag(c.family, c.read);
        ASSERT_EQ(found.has_value(), c.answers) << c.name;
        if (found) {
            EXPECT_EQ(*found, counting_tag()) << c.name;
        }
    }
}

} // namespace
} // namespace telvanor::echo
