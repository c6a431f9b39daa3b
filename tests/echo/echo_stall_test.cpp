#include "echo/echo_client.hpp"
#include "echo_test_runtime.hpp"
#include "support/fake_host.hpp"
#include "support/root.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

boost::asio::awaitable<outcome> await_pending(pending p) {
    co_return co_await p.wait();
}

// The reply is due early in a millisecond, so that the fake host's own lateness and the transit
// (each up to a few hundred microseconds on a busy virtual machine) leave its whole millisecond
// as it is.
constexpr auto reply_delay = 20200us;
constexpr auto stall = 30ms;

// One thread runs everything, as when every worker is busy: the awaiting task, the reading of
// replies, and a handler that holds the thread for 30 ms from just after the request is written
// until well after the reply has come in. The reply then waits in the socket for the thread,
// and that wait is the daemon's, not the network's.
class EchoStall : public testing::Test {
protected:
    void SetUp() override {
        TELVANOR_REQUIRE_ROOT();
        host.emplace();
        host->behave({test::reply_style::echo, reply_delay});
        c.emplace(client::create(runtime.executor()));
    }
    void TearDown() override { c.reset(); }

    struct stalled_echo {
        outcome got;
        std::chrono::nanoseconds host_delay; // as the fake host applied it in fact
    };

    // The first echo to an address may wait in the kernel while its neighbour is resolved, a
    // wait that the host's delay does not show; an echo beforehand settles the neighbour.
    void resolve_neighbour(const boost::asio::ip::address& to) {
        chain ch(*c, to, 3s);
        boost::asio::co_spawn(runtime.executor(), await_pending(ch.send()), boost::asio::use_future)
            .get();
    }

    // One echo sent while the thread stalls; empty if the run says nothing: the stall did not
    // begin before the reply was written or ended too soon after (the test's or the fake
    // host's thread was held up by the machine), or the host's delay came so near a whole
    // millisecond that the transit could carry the round trip over it.
    std::optional<stalled_echo> echo_through_stall(const boost::asio::ip::address& to) {
        chain ch(*c, to, 3s);
        auto sent = clock::now();
        // Posted in this order, the echo's task writes its request before the stall begins.
        auto result = boost::asio::co_spawn(runtime.executor(), await_pending(ch.send()),
                                            boost::asio::use_future);
        std::promise<clock::time_point> stalled;
        boost::asio::post(runtime.executor(), [&stalled] {
            stalled.set_value(clock::now());
            std::this_thread::sleep_for(stall);
        });
        auto stall_began = stalled.get_future().get();
        auto got = result.get();
        auto requests = host->requests();
        if (requests.empty() || !requests.back().answered_after)
            return stalled_echo{got, 0ns};
        auto host_delay = *requests.back().answered_after;
        auto reply_written = sent + host_delay;
        auto past_whole = host_delay % 1ms;
        if (reply_written <= stall_began || reply_written + 1ms >= stall_began + stall ||
            past_whole > 600us)
            return std::nullopt;
        return stalled_echo{got, host_delay};
    }

    test::echo_test_runtime runtime{1};
    std::optional<test::fake_host> host;
    std::optional<client> c;
};

TEST_F(EchoStall, ARoundTripExcludesTheTimeTheReplyWaitedForABusyThread) {
    for (bool ipv6 : {false, true}) {
        const char* family = ipv6 ? "IPv6" : "IPv4";
        auto to = ipv6 ? host->ipv6() : host->ipv4();
        resolve_neighbour(to);
        std::optional<stalled_echo> run;
        for (int attempt = 0; attempt < 10 && !run; ++attempt)
            run = echo_through_stall(to);
        ASSERT_TRUE(run) << "no run over " << family << " had the stall around the reply";
        auto* answer = std::get_if<reply>(&run->got);
        ASSERT_TRUE(answer) << "no reply over " << family;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(answer->round_trip),
                  std::chrono::duration_cast<std::chrono::milliseconds>(run->host_delay))
            << "round trip " << answer->round_trip.count() << " ns, the host's delay "
            << run->host_delay.count() << " ns, over " << family;
    }
}

} // namespace
} // namespace telvanor::echo
