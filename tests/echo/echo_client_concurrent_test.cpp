#include "echo/echo_client.hpp"
#include "echo_test_runtime.hpp"
#include "support/root.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using test::await_pending;
using test::echo_test_runtime;
using test::loopback;

// Several threads send and await echoes on chains of their own, all through one client, while
// its readers complete them on the runtime's threads.
TEST(EchoClientConcurrent, ManyThreadsPingLoopbackThroughOneClient) {
    TELVANOR_REQUIRE_ROOT();
    echo_test_runtime runtime(3);
    {
        auto c = client::create(runtime.executor());
        std::vector<std::thread> senders;
        std::atomic<int> replies{0};
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([&, t] {
                chain ch(c, loopback(t % 2 == 1), 60s);
                for (int round = 0; round < 10; ++round) {
                    std::vector<std::future<outcome>> outcomes;
                    for (int i = 0; i < 5; ++i)
                        outcomes.push_back(boost::asio::co_spawn(
                            runtime.executor(), await_pending(ch.send()), boost::asio::use_future));
                    for (auto& f : outcomes)
                        if (std::holds_alternative<reply>(f.get()))
                            ++replies;
                }
            });
        for (auto& s : senders)
            s.join();
        EXPECT_EQ(replies.load(), 4 * 10 * 5);
        EXPECT_EQ(c.outstanding_count(), 0u);
    }
}

} // namespace
} // namespace telvanor::echo
