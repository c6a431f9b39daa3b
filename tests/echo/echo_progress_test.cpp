#include "echo/echo_progress.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;
using write_result = echo_progress::write_result;

// Instants as milliseconds after an arbitrary origin; the deadline is at 3000.
const clock::time_point origin = clock::time_point{} + 1h;
const std::chrono::system_clock::time_point real_origin =
    std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
clock::time_point at(std::chrono::microseconds since) {
    return origin + since;
}
const clock::time_point deadline = at(3000ms);

// The news an echo's task takes in.
echo_news waiting() {
    return {};
}
// Answered by a reply read at `read`, unstamped, so that its receive instant is the read.
echo_news answered(std::chrono::microseconds read) {
    echo_news news;
    news.current = echo_news::state::answered;
    news.received.read = {at(read), real_origin + read};
    return news;
}
// The same, with the request's transmit stamp at `sent`, read a millisecond later.
echo_news answered_stamped(std::chrono::microseconds read, std::chrono::microseconds sent) {
    echo_news news = answered(read);
    news.sent = {{at(sent + 1ms), real_origin + sent + 1ms}, real_origin + sent};
    return news;
}
echo_news ended(echo_news::state end) {
    echo_news news;
    news.current = end;
    return news;
}
echo_news writable() {
    echo_news news;
    news.writable = true;
    return news;
}
echo_news batch_written(std::chrono::microseconds start, echo_news news = {}) {
    news.batched = echo_news::batch_write::written;
    news.batch_start = at(start);
    return news;
}
echo_news batch_refused() {
    echo_news news;
    news.batched = echo_news::batch_write::refused;
    return news;
}

// What a step must be; for a reply, also its round trip.
struct expected {
    enum kind { write, wait, unreadable, reply, no_reply, error } step;
    std::chrono::microseconds round_trip{};
};
expected reply_of(std::chrono::microseconds round_trip) {
    return {expected::reply, round_trip};
}

// One event of an echo's life: its own write, its queueing in a batch, or a look at its news at
// `now`, with the step that look must come to.
struct event {
    enum { wrote, queued, next } what;
    write_result result{};
    std::chrono::microseconds time{};
    echo_news news{};
    expected step{};
};
event wrote(write_result result, std::chrono::microseconds started) {
    return {event::wrote, result, started, {}, {}};
}
event queued() {
    return {event::queued, {}, {}, {}, {}};
}
event next(echo_news news, std::chrono::microseconds now, expected step) {
    return {event::next, {}, now, news, step};
}

expected::kind kind_of(const echo_step& step) {
    if (std::holds_alternative<write_now>(step))
        return expected::write;
    if (std::holds_alternative<await_news>(step))
        return expected::wait;
    if (std::holds_alternative<unreadable>(step))
        return expected::unreadable;
    const auto& known = std::get<outcome>(step);
    if (std::holds_alternative<reply>(known))
        return expected::reply;
    if (std::holds_alternative<no_reply>(known))
        return expected::no_reply;
    return expected::error;
}

struct progress_case {
    std::string name;
    std::vector<event> events;
};

void PrintTo(const progress_case& c, std::ostream* out) {
    *out << c.name;
}

class EchoProgress : public testing::TestWithParam<progress_case> {};

TEST_P(EchoProgress, ComesToItsSteps) {
    echo_progress progress(deadline);
    int look = 0;
    for (const auto& e : GetParam().events) {
        switch (e.what) {
        case event::wrote:
            ASSERT_TRUE(progress.wants_write()) << "before look " << look;
            progress.wrote(e.result, at(e.time));
            break;
        case event::queued:
            ASSERT_TRUE(progress.wants_write());
            progress.queued();
            break;
        case event::next: {
            auto step = progress.next(e.news, at(e.time));
            ASSERT_EQ(kind_of(step), e.step.step) << "look " << look;
            if (e.step.step == expected::reply) {
                EXPECT_EQ(std::get<reply>(std::get<outcome>(step)).round_trip, e.step.round_trip)
                    << "look " << look;
            }
            ++look;
            break;
        }
        }
    }
}

const expected write{expected::write};
const expected wait{expected::wait};
const expected failure{expected::error};
const expected none{expected::no_reply};

INSTANTIATE_TEST_SUITE_P(
    Steps, EchoProgress,
    testing::Values(
        progress_case{"AFreshEchoAsksForItsWrite", {next(waiting(), 0ms, write)}},
        progress_case{"WrittenItWaitsUntilTheDeadline",
                      {wrote(write_result::written, 0ms), next(waiting(), 10ms, wait),
                       next(waiting(), 2999ms, wait), next(waiting(), 3000ms, none)}},
        progress_case{
            "AReplyCountsFromTheWritesStart",
            {wrote(write_result::written, 5ms), next(answered(17ms), 20ms, reply_of(12ms))}},
        progress_case{"TheTransmitStampStartsTheRoundTrip",
                      {wrote(write_result::written, 0ms),
                       next(answered_stamped(10ms, 2ms), 11ms, reply_of(8ms))}},
        progress_case{
            "AReplyReadBeforeTheDeadlineWinsOverTheClock",
            {wrote(write_result::written, 0ms), next(answered(2999ms), 3500ms, reply_of(2999ms))}},
        progress_case{"AReplyReadAtTheDeadlineIsNoReply",
                      {wrote(write_result::written, 0ms), next(answered(3000ms), 3000ms, none)}},
        progress_case{"ABlockedWriteWaitsForWritabilityAndStartsAtTheWriteThatSucceeds",
                      {wrote(write_result::would_block, 0ms), next(waiting(), 1ms, wait),
                       next(writable(), 50ms, write), wrote(write_result::written, 50ms),
                       next(answered(60ms), 61ms, reply_of(10ms))}},
        progress_case{"WritabilityAfterTheWriteChangesNothing",
                      {wrote(write_result::written, 0ms), next(writable(), 1ms, wait)}},
        progress_case{"ABlockedWriteStillEndsAtTheDeadline",
                      {wrote(write_result::would_block, 0ms), next(waiting(), 3000ms, none)}},
        progress_case{"AFailedWriteIsAnErrorForGood",
                      {wrote(write_result::failed, 0ms), next(waiting(), 1ms, failure),
                       next(answered(2ms), 3ms, failure)}},
        progress_case{"ABatchedRequestCountsFromTheBatchsStart",
                      {queued(), next(batch_written(4ms, answered(9ms)), 10ms, reply_of(5ms))}},
        progress_case{"ABatchedRequestWaitsLikeAnyOther",
                      {queued(), next(batch_written(4ms), 5ms, wait),
                       next(answered(9ms), 10ms, reply_of(5ms))}},
        progress_case{"ARefusedRequestIsWrittenOnItsOwn",
                      {queued(), next(batch_refused(), 1ms, write),
                       wrote(write_result::written, 2ms), next(answered(5ms), 6ms, reply_of(3ms))}},
        progress_case{"AQueuedRequestTheBatchSaysNothingOfIsAnError",
                      {queued(), next(waiting(), 1ms, failure), next(answered(2ms), 3ms, failure)}},
        progress_case{"ADisplacedEchoIsAnError",
                      {wrote(write_result::written, 0ms),
                       next(ended(echo_news::state::displaced), 1ms, failure)}},
        progress_case{"UnreadableRepliesEndTheEcho",
                      {wrote(write_result::written, 0ms),
                       next(ended(echo_news::state::unreadable), 1ms, {expected::unreadable})}}),
    [](const testing::TestParamInfo<progress_case>& named) { return named.param.name; });

// An echo that could not be sent ends with its own error at every look, whatever news comes.
TEST(EchoProgressFailedAtSend, EveryStepIsItsError) {
    echo_progress progress(error("invalid procotol"));
    EXPECT_FALSE(progress.wants_write());
    ASSERT_NE(progress.failure(), nullptr);
    for (const auto& news : {waiting(), answered(1ms), writable()}) {
        auto step = progress.next(news, at(1ms));
        ASSERT_EQ(kind_of(step), expected::error);
        EXPECT_EQ(std::get<error>(std::get<outcome>(step)).message(), "invalid procotol");
    }
}

} // namespace
} // namespace telvanor::echo
