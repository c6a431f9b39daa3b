/*
 * Checks how the memory of response bodies is reused: give_back_body keeps a large string's
 * allocation, take_body_buffer hands it out empty, and shared_body gives its string back when the
 * last owner lets go. A reused buffer is recognised by its data pointer, a fresh one by its small
 * capacity.
 */
#include "http/body_buffers.hpp"

#include <gtest/gtest.h>

namespace telvanor::http {
namespace {

// The text is short whatever the room, so the tests vary capacity alone. It is still too long for
// a string's internal storage, so moving the string keeps its data pointer.
std::string body_with_room(std::size_t room) {
    std::string body;
    body.reserve(room);
    body.assign(1000, 'x');
    return body;
}

// The kept buffer is process-wide: every case starts with none kept.
class BodyBuffers : public ::testing::Test {
protected:
    void SetUp() override { (void)take_body_buffer(); }
};

TEST_F(BodyBuffers, ALargeBodyGivenBackIsTheNextBufferTakenEmptyWithItsRoom) {
    std::string sent = body_with_room(2 * large_body);
    const char* memory = sent.data();
    give_back_body(std::move(sent));

    std::string next = take_body_buffer();
    EXPECT_TRUE(next.empty());
    EXPECT_GE(next.capacity(), 2 * large_body);
    EXPECT_EQ(next.data(), memory);
    // Taken means no longer kept: a concurrent response gets memory of its own.
    EXPECT_LT(take_body_buffer().capacity(), large_body);
}

TEST_F(BodyBuffers, SmallBodiesAreNotKept) {
    give_back_body(body_with_room(large_body / 2));
    EXPECT_LT(take_body_buffer().capacity(), large_body);
}

TEST_F(BodyBuffers, OfTwoLargeBodiesTheLargerIsKeptWhicheverComesBackFirst) {
    for (bool larger_first : {true, false}) {
        SCOPED_TRACE(larger_first ? "larger first" : "smaller first");
        // Both strings are alive at the same time, so their pointers must differ.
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
        // Taking the buffer also leaves none kept for the second round.
        EXPECT_EQ(take_body_buffer().data(), larger_memory);
    }
}

TEST_F(BodyBuffers, ASharedBodyIsGivenBackWhenItsLastFrameIsSent) {
    std::shared_ptr<const std::string> body = shared_body(body_with_room(2 * large_body));
    const char* memory = body->data();
    std::shared_ptr<const std::string> frame = body;
    body.reset();
    // The frame still owns the body, so nothing may have come back yet.
    EXPECT_LT(take_body_buffer().capacity(), large_body);

    frame.reset();
    EXPECT_EQ(take_body_buffer().data(), memory);
}

} // namespace
} // namespace telvanor::http
