#include "runtime/wake_signal.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace telvanor::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What one wait ended with, after running the context for at most `limit`; nothing while it
// still sleeps. The wait may outlive the call, so what it writes is its own.
std::optional<boost::system::error_code> wait_once(asio::io_context& context, wake_signal& wake,
                                                   std::chrono::milliseconds limit) {
    auto ended = std::make_shared<std::optional<boost::system::error_code>>();
    wake.async_wait([ended](boost::system::error_code ec) { *ended = ec; });
    context.restart();
    context.run_for(limit);
    return *ended;
}

TEST(WakeSignal, EndsAWaitByNotificationBeforeOrDuringItAndAtTheDeadlineOtherwise) {
    asio::io_context context;
    {
        SCOPED_TRACE("notified before the wait");
        wake_signal wake(context.get_executor());
        wake.notify();
        EXPECT_EQ(wait_once(context, wake, 10s), asio::error::operation_aborted);
        // The mark is taken by that wait: the next one sleeps.
        EXPECT_EQ(wait_once(context, wake, 50ms), std::nullopt);
    }
    {
        SCOPED_TRACE("notified during the wait");
        wake_signal wake(context.get_executor());
        auto ended = std::make_shared<std::optional<boost::system::error_code>>();
        wake.async_wait([ended](boost::system::error_code ec) { *ended = ec; });
        context.restart();
        context.poll();
        EXPECT_EQ(*ended, std::nullopt);
        wake.notify();
        context.run_for(10s);
        EXPECT_EQ(*ended, asio::error::operation_aborted);
        // Taken by the wait it ended: nothing is left for the next.
        EXPECT_EQ(wait_once(context, wake, 50ms), std::nullopt);
    }
    {
        SCOPED_TRACE("never notified");
        wake_signal wake(context.get_executor(), wake_signal::clock::now() + 20ms);
        EXPECT_EQ(wait_once(context, wake, 10s), boost::system::error_code());
    }
}

} // namespace
} // namespace telvanor::runtime
