/*
 * Checks which loop's end a coroutine waiting on loop_ends receives when ends are noted before or
 * during its wait. One thread both notes the ends and polls the context, so the coroutine advances
 * only inside a poll, and the order of notes and polls fixes what it sees.
 */
#include "ping/loop_ends.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace telvanor::ping {
namespace {

namespace asio = boost::asio;

// The scheduler's wait on a context of the test's own; `noted_first` are noted before it
// starts, `noted_while_waiting` once it waits.
struct ends_case {
    const char* name;
    std::vector<std::size_t> noted_first;
    std::vector<std::size_t> noted_while_waiting;
    std::size_t expected_index;
};

void PrintTo(const ends_case& c, std::ostream* out) {
    *out << c.name;
}

class LoopEnds : public testing::TestWithParam<ends_case> {};

TEST_P(LoopEnds, TheWaitTakesTheEarliestStartedLoopsEnd) {
    const auto& c = GetParam();
    asio::io_context context;
    loop_ends ends;
    for (auto index : c.noted_first)
        ends.note(index, std::make_exception_ptr(std::runtime_error("loop ended")));
    std::optional<loop_ends::end> first;
    // This exception is the coroutine's own; a loop's failure arrives inside `end`. A failed
    // assertion leaves only this handler, so `first` stays empty and the check after the polls
    // ends the test.
    asio::co_spawn(context, ends.first(), [&](std::exception_ptr failure, loop_ends::end end) {
        ASSERT_FALSE(failure);
        first = end;
    });
    context.poll();
    if (!c.noted_while_waiting.empty()) {
        EXPECT_FALSE(first) << "it ended with no loop ended";
        // All are noted before the next poll, so for {6, 1} the resumed wait must give 1 although
        // 6 was noted first.
        for (auto index : c.noted_while_waiting)
            ends.note(index, nullptr);
        context.poll();
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, c.expected_index);
    // Only ends noted before the wait carry an exception, and no case fills both lists.
    EXPECT_EQ(static_cast<bool>(first->failure), !c.noted_first.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopEnds,
                         testing::Values(ends_case{"EndedBeforeTheWait", {3}, {}, 3},
                                         ends_case{"SeveralEndedBeforeTheWait", {5, 2, 7}, {}, 2},
                                         ends_case{"EndedDuringTheWait", {}, {4}, 4},
                                         ends_case{"SeveralEndedDuringTheWait", {}, {6, 1}, 1}),
                         [](const testing::TestParamInfo<ends_case>& named) {
                             return std::string(named.param.name);
                         });

} // namespace
} // namespace telvanor::ping
