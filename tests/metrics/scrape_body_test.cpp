#include "metrics/scrape_body.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace telvanor::metrics {
namespace {

const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Whether each page that holds part of [from, to) of `buffer` is in memory.
std::vector<bool> resident_pages(const std::string& buffer, std::size_t from, std::size_t to) {
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    auto first = (begin + from) & ~(page - 1);
    auto last = begin + to;
    std::vector<unsigned char> in_core((last - first + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(first), last - first, in_core.data()) != 0)
        return {};
    return {in_core.begin(), in_core.end()};
}

bool all_of(const std::vector<bool>& pages, bool value) {
    return !pages.empty() && std::all_of(pages.begin(), pages.end(),
                                         [value](bool resident) { return resident == value; });
}

// A kept body buffer, written up to its whole room by an earlier, larger body, is trimmed to
// the body last written into it: the pages past it (the terminating null's page aside) go
// back to the system, the characters in use and the room stay.
TEST(ScrapeBodyMemory, ReleasingUnusedRoomKeepsExactlyThePagesInUse) {
    const std::size_t room = 9 * 1024 * 1024;
    const std::size_t in_use_cases[] = {
        0, 1, page - 1, page, 3 * 1024 * 1024 + 100, 4 * 1024 * 1024 - 1, room - 2 * page};
    for (std::size_t in_use : in_use_cases) {
        std::string buffer;
        reserve_large(buffer, room);
        const std::size_t capacity = buffer.capacity();
        ASSERT_GE(capacity, room);
        buffer.assign(capacity, 'x');
        buffer.resize(in_use);

        release_unused_room(buffer);

        EXPECT_EQ(buffer.capacity(), capacity) << in_use;
        EXPECT_EQ(buffer.find_first_not_of('x'), std::string::npos) << in_use;
        EXPECT_EQ(buffer.c_str()[in_use], '\0') << in_use;
        EXPECT_TRUE(all_of(resident_pages(buffer, 0, in_use + 1), true)) << in_use;
        auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
        std::size_t released_from = ((begin + in_use + 1 + page - 1) & ~(page - 1)) - begin;
        std::size_t released_to = ((begin + capacity + 1) & ~(page - 1)) - begin;
        if (released_to > released_from + page) {
            EXPECT_TRUE(all_of(resident_pages(buffer, released_from, released_to), false))
                << in_use;
        }

        // The released room is usable again, and reads as written.
        buffer.append(capacity - in_use, 'y');
        EXPECT_EQ(buffer.size(), capacity);
        EXPECT_EQ(buffer.find_first_not_of('y', in_use), std::string::npos) << in_use;
    }
}

std::string body_with_room(std::size_t room) {
    std::string body;
    body.reserve(room);
    body.assign(1000, 'x');
    return body;
}

// The kept buffer is process-wide: every case starts with none kept.
class ScrapeBody : public ::testing::Test {
protected:
    void SetUp() override { (void)take_body_buffer(0); }
};

TEST_F(ScrapeBody, ALargeBodyGivenBackIsTheNextBufferTakenEmptyWithItsRoom) {
    std::string sent = body_with_room(2 * large_body);
    const char* memory = sent.data();
    give_back_body(std::move(sent));

    std::string next = take_body_buffer(large_body);
    EXPECT_TRUE(next.empty());
    EXPECT_GE(next.capacity(), 2 * large_body);
    EXPECT_EQ(next.data(), memory);
    // Taken means not kept: a concurrent scrape gets memory of its own.
    EXPECT_LT(take_body_buffer(0).capacity(), large_body);
}

TEST_F(ScrapeBody, ATakenBufferHasTheRoomAskedFor) {
    give_back_body(body_with_room(2 * large_body));
    EXPECT_GE(take_body_buffer(5 * large_body).capacity(), 5 * large_body);
    EXPECT_GE(take_body_buffer(3 * large_body).capacity(), 3 * large_body);
}

TEST_F(ScrapeBody, SmallBodiesAreNotKept) {
    give_back_body(body_with_room(large_body / 2));
    EXPECT_LT(take_body_buffer(0).capacity(), large_body);
}

TEST_F(ScrapeBody, OfTwoLargeBodiesTheLargerIsKeptWhicheverComesBackFirst) {
    for (bool larger_first : {true, false}) {
        SCOPED_TRACE(larger_first ? "larger first" : "smaller first");
        std::string larger = body_with_room(3 * large_body);
        const char* larger_memory = larger.data();
        std::string smaller = body_with_room(2 * large_body);
        if (larger_first) {
            give_back_body(std::move(larger));
            give_back_body(std::move(smaller));
        } else {
            give_back_body(std::move(smaller));
            give_back_body(std::move(larger));
        }
        EXPECT_EQ(take_body_buffer(0).data(), larger_memory);
    }
}

// The response body hands its memory back only once nothing carries it any more.
TEST_F(ScrapeBody, ASealedBodyIsGivenBackWhenItsLastHolderLetsGo) {
    std::string text = body_with_room(2 * large_body);
    const char* memory = text.data();
    http::body body = seal_body(std::move(text));
    EXPECT_EQ(body.text(), std::string(1000, 'x'));
    std::shared_ptr<const std::string> frame = body.share();
    body = http::body();
    EXPECT_LT(take_body_buffer(0).capacity(), large_body);

    frame.reset();
    EXPECT_EQ(take_body_buffer(0).data(), memory);
}

} // namespace
} // namespace telvanor::metrics
