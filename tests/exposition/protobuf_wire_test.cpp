/*
 * Runs each encoder call through two sinks, wire_size to count bytes and wire_writer to store
 * them, and compares the stored bytes with ones worked out by hand. The counting pass comes first
 * because its result sets the size of the buffer the second pass writes into. An expectation
 * therefore fails on a wrong byte and also on a count that differs from what was written.
 */
#include "exposition/protobuf_wire.hpp"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace telvanor::exposition {
namespace {

// Runs `put` once to size and once to write, as the encoder does: what it writes, or a note
// that the two passes disagree.
template <class Put> std::string sized_and_written(Put&& put) {
    wire_size size;
    put(size);
    // The 16 spare bytes let a write that runs a little past its counted size still land in the
    // string, so it is reported as a mismatch below.
    std::string out(size.size + 16, '\xee');
    wire_writer w{out.data()};
    put(w);
    const auto written = static_cast<std::size_t>(w.p - out.data());
    // The note takes the place of the bytes, so the comparison in the calling test fails and
    // prints both counts.
    if (written != size.size)
        return "sized " + std::to_string(size.size) + ", wrote " + std::to_string(written);
    out.resize(written);
    return out;
}

TEST(ProtobufWire, VarintsTakeSevenBitsAByteLowFirst) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // 300 is 2 * 128 + 44: the low seven bits, 0x2c, go first with the high bit set to say more
    // follows (0xac), then 0x02. Zero still takes one byte, and its string needs an explicit
    // length because a bare "\x00" literal would read as empty.
    const struct {
        std::uint64_t value;
        std::string bytes;
    } cases[] = {
        {0, std::string("\x00", 1)},
        {1, "\x01"},
        {127, "\x7f"},
        {128, "\x80\x01"},
        {300, "\xac\x02"},
        {16383, "\xff\x7f"},
        {16384, "\x80\x80\x01"},
        {(1ull << 35) - 1, "\xff\xff\xff\xff\x7f"},
        {1ull << 35, "\x80\x80\x80\x80\x80\x01"},
        {1ull << 63, "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"},
        {max, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sized_and_written([&](auto& out) { out.var(c.value); }), c.bytes) << c.value;
        EXPECT_EQ(varint_size(c.value), c.bytes.size()) << c.value;
    }
}

TEST(ProtobufWire, ZigzagInterleavesSigns) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // The largest value is made unsigned before it is doubled, since doubling it as a signed
    // integer would overflow.
    const struct {
        std::int64_t value;
        std::uint64_t zigzagged;
    } cases[] = {
        {0, 0},
        {-1, 1},
        {1, 2},
        {-2, 3},
        {2, 4},
        {highest, 2 * std::uint64_t(highest)},
        {lowest, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zigzag(c.value), c.zigzagged) << c.value;
}

// Every kind of field, nested messages among them, sized exactly as it is written.
TEST(ProtobufWire, SizesEveryFieldAsItIsWritten) {
    const std::string long_text(200, 'x');
    // The encoders are plain function pointers, so their lambdas cannot capture; the long text
    // reaches them as an argument.
    const struct {
        const char* what;
        std::string (*encode)(const std::string& text);
        std::string bytes;
    } cases[] = {
        {"varint field",
         [](const std::string&) {
             // A key is the field number shifted left by three, plus the wire type: 3 * 8 + 0 is
             // 0x18.
             return sized_and_written([](auto& o) { o.varint_field(3, 1); });
         },
         "\x18\x01"},
        {"double field",
         [](const std::string&) {
             return sized_and_written([](auto& o) { o.double_field(1, 1.0); });
         },
         std::string("\x09\x00\x00\x00\x00\x00\x00\xf0\x3f", 9)},
        {"string field",
         [](const std::string&) {
             return sized_and_written([](auto& o) { o.string_field(2, "ab"); });
         },
         "\x12\x02"
         "ab"},
        {"string of two-byte length",
         [](const std::string& text) {
             // 200 is 128 + 72, so its length takes two bytes, 0xc8 0x01.
             return sized_and_written([&](auto& o) { o.string_field(2, text); });
         },
         "\x12\xc8\x01" + long_text},
        {"message of known size",
         [](const std::string&) {
             // The caller states the length, 2, which must equal what the inner callback writes:
             // 0x08 0x05.
             return sized_and_written(
                 [](auto& o) { o.message(4, 2, [](auto& inner) { inner.varint_field(1, 5); }); });
         },
         "\x22\x02\x08\x05"},
        {"measured messages, one inside the other",
         [](const std::string& text) {
             // Both passes share these two variables, so they live outside the callback. The inner
             // body is 1 + 2 + 200 = 203 bytes (0xcb 0x01); the outer one is 3 for the varint
             // field, 3 for the inner key and length, and 203, so 209 (0xd1 0x01).
             std::size_t outer = 0, inner = 0;
             return sized_and_written([&](auto& o) {
                 o.measured_message(1, outer, [&](auto& m) {
                     m.varint_field(2, 300);
                     m.measured_message(3, inner, [&](auto& n) { n.string_field(1, text); });
                 });
             });
         },
         "\x0a\xd1\x01\x10\xac\x02\x1a\xcb\x01\x0a\xc8\x01" + long_text},
        {"piece",
         [](const std::string&) {
             return sized_and_written([](auto& o) {
                 // A piece goes out bare, with no key or length; its second callback returns the
                 // position just past its last byte.
                 o.piece([] { return 3; },
                         [](char* p) {
                             std::memcpy(p, "abc", 3);
                             return p + 3;
                         });
             });
         },
         "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.encode(long_text), c.bytes) << c.what;
}

} // namespace
} // namespace telvanor::exposition
