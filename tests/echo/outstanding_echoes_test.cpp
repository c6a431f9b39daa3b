#include "echo/outstanding_echoes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

class OutstandingEchoes : public testing::Test {
protected:
    std::shared_ptr<waiting_echo> new_echo() {
        return std::make_shared<waiting_echo>(context.get_executor(), clock::now() + 1h);
    }
    echo_tag tag(std::uint8_t first) {
        echo_tag t{};
        t[0] = first;
        return t;
    }

    boost::asio::io_context context;
    outstanding_echoes echoes;
};

TEST_F(OutstandingEchoes, AReplyAnswersItsEchoOnce) {
    auto a = new_echo(), b = new_echo();
    echoes.enter(tag(1), a);
    echoes.enter(tag(2), b);
    auto at = clock::now();
    EXPECT_TRUE(echoes.answer(tag(1), at));
    EXPECT_FALSE(echoes.answer(tag(1), at + 1s)); // a duplicate finds nothing
    EXPECT_EQ(echoes.size(), 1u);
    auto news = a->take_news();
    EXPECT_EQ(news.current, echo_news::state::answered);
    EXPECT_EQ(news.received, at);
    EXPECT_EQ(b->take_news().current, echo_news::state::waiting);
}

TEST_F(OutstandingEchoes, ASecondEchoWithTheSameTagDisplacesTheFirst) {
    auto first = new_echo(), second = new_echo();
    echoes.enter(tag(7), first);
    echoes.enter(tag(7), second);
    EXPECT_EQ(echoes.size(), 1u);
    EXPECT_EQ(first->take_news().current, echo_news::state::displaced);
    // The displaced echo's release leaves its successor in place.
    echoes.remove(tag(7), first.get());
    EXPECT_EQ(echoes.size(), 1u);
    EXPECT_TRUE(echoes.answer(tag(7), clock::now()));
    EXPECT_EQ(second->take_news().current, echo_news::state::answered);
}

TEST_F(OutstandingEchoes, ReleasedEchoesIgnoreLaterReplies) {
    auto a = new_echo();
    echoes.enter(tag(3), a);
    echoes.remove(tag(3), a.get());
    EXPECT_EQ(echoes.size(), 0u);
    EXPECT_FALSE(echoes.answer(tag(3), clock::now()));
    EXPECT_EQ(a->take_news().current, echo_news::state::waiting);
}

// News recorded before the wait starts must not be lost: the wait ends at once although the
// deadline is an hour away.
TEST_F(OutstandingEchoes, NewsBeforeTheWaitEndsTheWait) {
    auto a = new_echo();
    echoes.enter(tag(4), a);
    echoes.answer(tag(4), clock::now());
    bool woken = false;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            try {
                co_await a->async_wait_news(boost::asio::use_awaitable);
            } catch (const boost::system::system_error&) {
            }
            woken = true;
        },
        boost::asio::detached);
    context.run_for(30s);
    EXPECT_TRUE(woken);
    EXPECT_EQ(a->take_news().current, echo_news::state::answered);
}

TEST_F(OutstandingEchoes, ClosingMakesEveryEchoUnreadableAndKeepsNone) {
    auto before = new_echo(), answered = new_echo();
    echoes.enter(tag(5), before);
    echoes.enter(tag(6), answered);
    EXPECT_TRUE(echoes.answer(tag(6), clock::now()));
    echoes.close();
    EXPECT_EQ(before->take_news().current, echo_news::state::unreadable);
    EXPECT_EQ(answered->take_news().current, echo_news::state::answered);
    // An echo entered after the close learns at once that no reply will be read.
    auto after = new_echo();
    echoes.enter(tag(8), after);
    EXPECT_EQ(after->take_news().current, echo_news::state::unreadable);
    EXPECT_EQ(echoes.size(), 0u);
    EXPECT_FALSE(echoes.answer(tag(8), clock::now()));
}

} // namespace
} // namespace telvanor::echo
