#include "runtime/wake_signal.hpp"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace telvanor::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The waiter sleeps only after looking at the count; a notification that slips in between
// must still wake it, or the waiter sleeps for ever and never sees the last count.
TEST(WakeSignalConcurrent, LosesNoWakeUpFromAnotherThread) {
    constexpr int notifications = 20'000;
    asio::io_context context;
    wake_signal wake(context.get_executor());
    std::atomic<int> sent{0};
    int seen = 0;
    std::function<void()> wait_for_more = [&] {
        seen = sent.load();
        if (seen == notifications)
            return;
        wake.async_wait([&](boost::system::error_code) { wait_for_more(); });
    };
    wait_for_more();
    std::thread notifier([&] {
        for (int i = 0; i < notifications; ++i) {
            sent.fetch_add(1);
            wake.notify();
        }
    });
    // Returns once the waiter has seen every notification, or after the limit if one was lost.
    context.run_for(30s);
    notifier.join();
    EXPECT_EQ(seen, notifications);
}

} // namespace
} // namespace telvanor::runtime
