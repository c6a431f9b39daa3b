#include "echo/echo_tag.hpp"

#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace telvanor::echo {
namespace {

TEST(EchoTag, EveryDrawIsNew) {
    std::set<echo_tag> seen;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(draw_echo_tag()).second);
}

// Each thread reads batches of its own: threads that start together draw different tags, and
// a thread draws new ones past the end of its first batch.
TEST(EchoTag, ThreadsDrawTheirOwnTagsAcrossBatches) {
    constexpr int threads = 4, per_thread = 600;
    std::vector<std::vector<echo_tag>> drawn(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&drawn, t] {
            for (int i = 0; i < per_thread; ++i)
                drawn[t].push_back(draw_echo_tag());
        });
    for (auto& w : workers)
        w.join();
    std::set<echo_tag> seen;
    for (const auto& tags : drawn)
        seen.insert(tags.begin(), tags.end());
    EXPECT_EQ(seen.size(), std::size_t{threads * per_thread});
    EXPECT_EQ(seen.count(echo_tag{}), 0u); // no wiped bytes handed out
}

TEST(EchoTag, BytesAndIdentifiersCoverTheirRange) {
    // Every byte value turns up among many tags, and identifiers are not confined to a few
    // values.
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
