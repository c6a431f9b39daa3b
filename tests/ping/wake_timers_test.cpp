#include "ping/wake_timers.hpp"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace telvanor::ping {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct WakeTimers : testing::Test {
    asio::io_context context;
    wake_timers timers{context.get_executor()};
    std::vector<boost::system::error_code> woken;

    void wait(tick_clock::time_point at) {
        timers.until(at)([this](boost::system::error_code failure) { woken.push_back(failure); });
    }
};

TEST_F(WakeTimers, LoopsWakingAtOneInstantShareOneTimerThatGoesOnceAllWoke) {
    const auto soon = tick_clock::now() + 5ms;
    for (int i = 0; i < 100; ++i)
        wait(soon);
    wait(soon + 4ms);
    EXPECT_EQ(timers.size(), 2u);
    context.run();
    EXPECT_GE(tick_clock::now(), soon + 4ms);
    EXPECT_EQ(woken, std::vector<boost::system::error_code>(101));
    EXPECT_EQ(timers.size(), 0u);
}

// A loop woken at an overdue instant can wait for that same instant again while the others
// woken with it have yet to run: the timer must stay for it, not be cancelled under it.
TEST_F(WakeTimers, AWaitJoinedWhileItsInstantIsBeingWokenStillWakes) {
    const auto past = tick_clock::now() - 1s;
    timers.until(past)([this, past](boost::system::error_code failure) {
        woken.push_back(failure);
        wait(past);
    });
    wait(past);
    context.run();
    EXPECT_EQ(woken, std::vector<boost::system::error_code>(3));
    EXPECT_EQ(timers.size(), 0u);
}

} // namespace
} // namespace telvanor::ping
