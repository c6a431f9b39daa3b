#include "echo/echo_client.hpp"
#include "echo_test_runtime.hpp"
#include "support/fake_host.hpp"
#include "support/root.hpp"

#include <boost/asio/io_context.hpp>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using test::reply_style;

boost::asio::awaitable<outcome> await_pending(pending p) {
    co_return co_await p.wait();
}

const char* kind(const outcome& o) {
    if (std::holds_alternative<reply>(o))
        return "reply";
    if (std::holds_alternative<no_reply>(o))
        return "no reply";
    return "error";
}

// A client in the test's namespace and a fake host across a veth pair.
class EchoExchange : public testing::Test {
protected:
    void SetUp() override {
        TELVANOR_REQUIRE_ROOT();
        host.emplace();
        c.emplace(client::create(runtime.executor()));
    }
    void TearDown() override { c.reset(); }

    boost::asio::ip::address address(bool ipv6) const { return ipv6 ? host->ipv6() : host->ipv4(); }

    test::echo_test_runtime runtime;
    std::optional<test::fake_host> host;
    std::optional<client> c;
};

TEST_F(EchoExchange, OnlyRepliesCarryingExactlyTheTagComplete) {
    struct {
        reply_style style;
        const char* expected;
    } cases[] = {
        {reply_style::echo, "reply"},
        {reply_style::duplicate, "reply"},
        {reply_style::other_numbers, "reply"},
        {reply_style::ipv4_options, "reply"},
        {reply_style::extra_bytes, "no reply"},
        {reply_style::partial_tag, "no reply"},
        {reply_style::request_type, "no reply"},
        {reply_style::nonzero_code, "no reply"},
        {reply_style::silent, "no reply"},
    };
    for (bool ipv6 : {false, true}) {
        chain ch(*c, address(ipv6), 30s);
        for (auto row : cases) {
            bool replies = std::string(row.expected) == "reply";
            host->behave({row.style});
            ch.set_timeout(replies ? 30s : 1500ms);
            auto before = host->requests().size();
            auto result = runtime.run(test::send_and_wait(ch));
            EXPECT_STREQ(kind(result), row.expected)
                << "style " << int(row.style) << (ipv6 ? " over IPv6" : " over IPv4");
            EXPECT_EQ(host->requests().size(), before + 1);
            EXPECT_EQ(c->outstanding_count(), 0u);
        }
    }
}

TEST_F(EchoExchange, EchoesOutstandingTogetherEachCompleteOnTheirOwnReply) {
    for (bool ipv6 : {false, true}) {
        chain ch(*c, address(ipv6), 30s);
        host->behave({reply_style::echo, 300ms});
        std::vector<std::future<outcome>> outcomes;
        for (int i = 0; i < 4; ++i)
            outcomes.push_back(boost::asio::co_spawn(runtime.executor(), await_pending(ch.send()),
                                                     boost::asio::use_future));
        for (auto& f : outcomes)
            EXPECT_STREQ(kind(f.get()), "reply");
        EXPECT_EQ(c->outstanding_count(), 0u);
    }
}

TEST_F(EchoExchange, SeveralEchoesToASilentHostAllEndWithoutReply) {
    host->behave({reply_style::silent});
    chain ch(*c, host->ipv4(), 500ms);
    std::vector<pending> sent;
    for (int i = 0; i < 3; ++i)
        sent.push_back(ch.send());
    EXPECT_EQ(c->outstanding_count(), 3u);
    std::vector<std::future<outcome>> outcomes;
    for (auto& p : sent)
        outcomes.push_back(boost::asio::co_spawn(runtime.executor(), await_pending(std::move(p)),
                                                 boost::asio::use_future));
    for (auto& f : outcomes)
        EXPECT_STREQ(kind(f.get()), "no reply");
    EXPECT_TRUE(host->wait_for_requests(3, 30s));
    EXPECT_EQ(c->outstanding_count(), 0u);
}

TEST_F(EchoExchange, ALateReplyIsDroppedAndLaterEchoesAreUnaffected) {
    chain ch(*c, host->ipv4(), 200ms);
    host->behave({reply_style::echo, 1500ms});
    EXPECT_STREQ(kind(runtime.run(test::send_and_wait(ch))), "no reply");
    host->behave({reply_style::echo});
    ch.set_timeout(30s);
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(kind(runtime.run(test::send_and_wait(ch))), "reply");
}

TEST_F(EchoExchange, AnEchoReleasedBeforeItsFirstAwaitWritesNothing) {
    chain ch(*c, host->ipv4(), 30s);
    ch.send(); // released at once
    EXPECT_STREQ(kind(runtime.run(test::send_and_wait(ch))), "reply");
    auto requests = host->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message[7], 1); // the second sequence number; the first never left
}

// The awaiting task runs on a context of its own that the test drives by hand, so it can be
// kept from running until the reply has been taken in and the deadline has passed as well.
TEST_F(EchoExchange, AReplyWinsOverADeadlineDueAtTheSamePoll) {
    chain ch(*c, host->ipv4(), 2s);
    auto sent_at = std::chrono::steady_clock::now();
    boost::asio::io_context awaiting;
    auto result =
        boost::asio::co_spawn(awaiting, await_pending(ch.send()), boost::asio::use_future);
    awaiting.poll(); // writes the request, then waits
    for (int i = 0; i < 3000 && c->outstanding_count() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(c->outstanding_count(), 0u) << "the reply was never taken in";
    std::this_thread::sleep_until(sent_at + 2s + 100ms);
    awaiting.run();
    EXPECT_STREQ(kind(result.get()), "reply");
}

} // namespace
} // namespace telvanor::echo
