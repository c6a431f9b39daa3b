#include "echo/echo_tag.hpp"
#include "echo/random_source.hpp"

#include <gtest/gtest.h>
#include <set>

namespace telvanor::echo {
namespace {

TEST(ChaCha20, MatchesTheBlockFunctionTestVector) {
    std::array<std::uint32_t, 8> key{0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                     0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c};
    std::array<std::uint32_t, 3> nonce{0x09000000, 0x4a000000, 0x00000000};
    std::array<std::uint32_t, 16> expected{0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                           0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                           0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                           0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    EXPECT_EQ(chacha20_block(key, 1, nonce), expected);
}

TEST(EchoTag, EveryDrawIsNew) {
    std::set<echo_tag> seen;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(draw_echo_tag()).second);
}

TEST(EchoTag, BytesAndIdentifiersCoverTheirRange) {
    // Low bits of each output: every byte value turns up among many tags, and identifiers are
    // not confined to a few values.
    std::set<std::uint8_t> byte_values;
    for (int i = 0; i < 500; ++i)
        for (auto b : draw_echo_tag())
            byte_values.insert(b);
    EXPECT_EQ(byte_values.size(), 256u);
    std::set<std::uint16_t> identifiers;
    for (int i = 0; i < 200; ++i)
        identifiers.insert(draw_identifier());
    EXPECT_GT(identifiers.size(), 190u);
}

TEST(SequenceCounter, CountsFromZeroAndWrapsAfter65535) {
    sequence_counter fresh;
    EXPECT_EQ(fresh.take(), 0);
    EXPECT_EQ(fresh.take(), 1);
    EXPECT_EQ(fresh.take(), 2);
    sequence_counter late(65534);
    EXPECT_EQ(late.take(), 65534);
    EXPECT_EQ(late.take(), 65535);
    EXPECT_EQ(late.take(), 0);
    EXPECT_EQ(late.take(), 1);
}

} // namespace
} // namespace telvanor::echo
