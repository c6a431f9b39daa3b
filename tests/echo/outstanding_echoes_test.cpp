#include "echo/outstanding_echoes.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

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

// News recorded before the wait starts must not be lost: the wait ends at once although the
// deadline is an hour away.
TEST_F(OutstandingEchoes, NewsBeforeTheWaitEndsTheWait) {
    auto a = new_echo();
    echoes.enter(tag(4), a);
    echoes.take(tag(4))->answer({{clock::now()}});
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

// One step of a case: an echo (by its place among the case's echoes) entered under a tag or
// released from it, a reply to a tag that finds an echo or not, the table closed, or a check
// of the table's size or of an echo's news.
struct step {
    enum class kind { enter, release, reply, close, size, news } what;
    std::uint8_t tag = 0;
    std::size_t echo = 0;
    bool found = false;
    std::size_t size = 0;
    echo_news::state news = echo_news::state::waiting;
};

step enter_as(std::uint8_t tag, std::size_t echo) {
    return {.what = step::kind::enter, .tag = tag, .echo = echo};
}
step release(std::uint8_t tag, std::size_t echo) {
    return {.what = step::kind::release, .tag = tag, .echo = echo};
}
step reply_to(std::uint8_t tag, bool found) {
    return {.what = step::kind::reply, .tag = tag, .found = found};
}
step close_table() {
    return {.what = step::kind::close};
}
step size_is(std::size_t size) {
    return {.what = step::kind::size, .size = size};
}
step news_is(std::size_t echo, echo_news::state news) {
    return {.what = step::kind::news, .echo = echo, .news = news};
}

struct echoes_case {
    const char* name;
    std::vector<step> steps;
};

void PrintTo(const echoes_case& c, std::ostream* out) {
    *out << c.name;
}

class OutstandingEchoesCases : public OutstandingEchoes,
                               public testing::WithParamInterface<echoes_case> {};

// Each reply comes a second after the one before, so that an answered echo's news can be
// checked for the time of the reply that found it.
TEST_P(OutstandingEchoesCases, AnswersReleasesAndClosesAsTheStepsSay) {
    const auto& steps = GetParam().steps;
    std::size_t echoes_count = 0;
    for (const auto& s : steps)
        echoes_count = std::max(echoes_count, s.echo + 1);
    std::vector<std::shared_ptr<waiting_echo>> made;
    for (std::size_t i = 0; i < echoes_count; ++i)
        made.push_back(new_echo());
    std::map<std::uint8_t, std::size_t> holder;
    std::map<std::size_t, clock::time_point> answered_at;
    auto at = clock::now();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (s.what) {
        case step::kind::enter:
            echoes.enter(tag(s.tag), made[s.echo]);
            holder[s.tag] = s.echo;
            break;
        case step::kind::release:
            echoes.remove(tag(s.tag), made[s.echo].get());
            break;
        case step::kind::reply:
            at += 1s;
            {
                auto taken = echoes.take(tag(s.tag));
                EXPECT_EQ(taken != nullptr, s.found);
                if (taken)
                    taken->answer({{at}});
                if (s.found)
                    answered_at[holder[s.tag]] = at;
                break;
            }
        case step::kind::close:
            echoes.close();
            break;
        case step::kind::size:
            EXPECT_EQ(echoes.size(), s.size);
            break;
        case step::kind::news: {
            auto news = made[s.echo]->take_news();
            EXPECT_EQ(news.current, s.news);
            if (s.news == echo_news::state::answered) {
                EXPECT_EQ(news.received.read.steady, answered_at[s.echo]);
            }
            break;
        }
        }
    }
}

using state = echo_news::state;

INSTANTIATE_TEST_SUITE_P(
    Steps, OutstandingEchoesCases,
    testing::Values(
        echoes_case{"AReplyAnswersItsEchoOnce",
                    {enter_as(1, 0), enter_as(2, 1), reply_to(1, true),
                     reply_to(1, false), // a duplicate finds nothing
                     size_is(1), news_is(0, state::answered), news_is(1, state::waiting)}},
        echoes_case{"ASecondEchoWithTheSameTagDisplacesTheFirst",
                    {enter_as(7, 0), enter_as(7, 1), size_is(1), news_is(0, state::displaced),
                     release(7, 0), // the displaced echo's release leaves its successor in place
                     size_is(1), reply_to(7, true), news_is(1, state::answered)}},
        echoes_case{"ReleasedEchoesIgnoreLaterReplies",
                    {enter_as(3, 0), release(3, 0), size_is(0), reply_to(3, false),
                     news_is(0, state::waiting)}},
        echoes_case{"ClosingMakesEveryEchoUnreadableAndKeepsNone",
                    {enter_as(5, 0), enter_as(6, 1), reply_to(6, true), close_table(),
                     news_is(0, state::unreadable), news_is(1, state::answered),
                     // an echo entered after the close learns at once that no reply will be read
                     enter_as(8, 2), news_is(2, state::unreadable), size_is(0),
                     reply_to(8, false)}}),
    [](const testing::TestParamInfo<echoes_case>& tested) { return tested.param.name; });

} // namespace
} // namespace telvanor::echo
