/*
 * Checks what detect_protocol concludes from the first bytes of a connection. A proper prefix of
 * the HTTP/2 preface leaves the question open, the whole preface means HTTP/2, and a byte that
 * departs from it means HTTP/1 at once, letter case included.
 */
#include "http/protocol_detect.hpp"

#include <gtest/gtest.h>
#include <string>

namespace telvanor::http {
namespace {

struct detect_case {
    std::string received;
    detected_protocol expected;
};

TEST(ProtocolDetect, DecidesFromTheBytesSoFar) {
    // The preface is 24 bytes long: 23 of them still need more, while 23 and an "X" fail on the
    // last byte.
    const std::string preface(http2_preface);
    const detect_case cases[] = {
        {"", detected_protocol::need_more},
        {"P", detected_protocol::need_more},
        {"PRI * HTTP/2.0\r\n", detected_protocol::need_more},
        {preface.substr(0, 23), detected_protocol::need_more},
        {preface, detected_protocol::http2},
        {preface + "\x00\x00\x12\x04", detected_protocol::http2},
        {"G", detected_protocol::http1},
        {"GET / HTTP/1.1\r\n\r\n", detected_protocol::http1},
        {"POST /metrics HTTP/1.0\r\n", detected_protocol::http1},
        {"PRI * HTTP/1.1\r\n", detected_protocol::http1},
        {preface.substr(0, 23) + "X", detected_protocol::http1},
        {"pri * HTTP/2.0\r\n\r\nSM\r\n\r\n", detected_protocol::http1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_protocol(c.received), c.expected) << testing::PrintToString(c.received);
}

} // namespace
} // namespace telvanor::http
