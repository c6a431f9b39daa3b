#include "echo/echo_socket.hpp"
#include "echo/icmp_packet.hpp"
#include "support/fake_host.hpp"
#include "support/root.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <variant>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// A host that never answers, so that each echo is still outstanding when the stamps are read,
// and an echo that waits an hour, entered in the socket's table of outstanding echoes.
class EchoTransmitStamp : public testing::Test {
protected:
    void SetUp() override {
        TELVANOR_REQUIRE_ROOT();
        host.emplace();
        host->behave({test::reply_style::silent});
    }
    void TearDown() override { context.poll(); }

    struct entered_echo {
        std::shared_ptr<waiting_echo> echo;
        echo_request request;
    };
    entered_echo enter_echo(echo_socket& socket, std::uint16_t sequence) {
        auto echo = std::make_shared<waiting_echo>(context.get_executor(), clock::now() + 1h);
        auto tag = draw_echo_tag();
        socket.outstanding().enter(tag, echo);
        return {echo, encode_echo_request(socket.family(), 7, sequence, tag)};
    }

    // Runs `check` for each family with the family's stamped socket and the host's address.
    template <typename Check> void for_each_family(Check check) {
        for (auto [family, to] :
             {std::pair{ip_family::v4, host->ipv4()}, std::pair{ip_family::v6, host->ipv6()}}) {
            SCOPED_TRACE(family_name(family));
            auto opened = echo_socket::open(context.get_executor(), family);
            auto* socket = std::get_if<std::shared_ptr<echo_socket>>(&opened);
            ASSERT_TRUE(socket && (*socket)->stamps_transmits());
            check(**socket, to);
            echo_socket::stop_reading(*socket);
        }
    }

    std::optional<test::fake_host> host;
    boost::asio::io_context context;
};

// The kernel's transmit stamp reaches its echo and is carried over to a send instant inside the
// write's own span, after the reading taken before it.
TEST_F(EchoTransmitStamp, EveryRequestsStampReachesItsEchoWithinItsWrite) {
    for_each_family([&](echo_socket& socket, const boost::asio::ip::address& to) {
        constexpr int echoes = 3;
        std::vector<std::shared_ptr<waiting_echo>> sent;
        std::vector<std::pair<clock::time_point, clock::time_point>> spans;
        for (int i = 0; i < echoes; ++i) {
            auto [echo, request] = enter_echo(socket, static_cast<std::uint16_t>(i));
            clock::time_point start;
            ASSERT_EQ(socket.write(request, to, *echo, start), echo_socket::write_result::written);
            spans.emplace_back(start, clock::now());
            sent.push_back(echo);
        }
        socket.read_transmit_stamps();
        for (int i = 0; i < echoes; ++i) {
            auto news = sent[i]->take_news();
            ASSERT_TRUE(news.sent.stamped) << "echo " << i;
            auto [start, after] = spans[i];
            auto instant = transmit_instant(news.sent, start, clock::now());
            EXPECT_GT(instant, start) << "echo " << i;
            EXPECT_LE(instant, after) << "echo " << i;
        }
    });
}

// Queued requests go out in batches of requests_per_write, a full one at once and the rest
// when the queue is written; each echo learns its batch's write, and its own transmit stamp
// comes after the reading taken before that write.
TEST_F(EchoTransmitStamp, QueuedRequestsGoOutTogetherEachWithItsOwnStamp) {
    for_each_family([&](echo_socket& socket, const boost::asio::ip::address& to) {
        constexpr std::size_t echoes = requests_per_write + 36;
        std::vector<std::shared_ptr<waiting_echo>> sent;
        for (std::size_t i = 0; i < echoes; ++i) {
            auto [echo, request] = enter_echo(socket, static_cast<std::uint16_t>(i));
            ASSERT_TRUE(socket.queue_write(request, to, echo));
            sent.push_back(echo);
        }
        // The first batch went out as it filled; the rest waits for the queue's write.
        EXPECT_EQ(sent.front()->take_news().batched, echo_news::batch_write::written);
        EXPECT_EQ(sent.back()->take_news().batched, echo_news::batch_write::none);
        socket.write_queued();
        socket.read_transmit_stamps();

        std::set<clock::time_point> batch_starts;
        for (std::size_t i = 0; i < echoes; ++i) {
            auto news = sent[i]->take_news();
            ASSERT_EQ(news.batched, echo_news::batch_write::written) << "echo " << i;
            batch_starts.insert(news.batch_start);
            ASSERT_TRUE(news.sent.stamped) << "echo " << i;
            auto instant = transmit_instant(news.sent, news.batch_start, clock::now());
            EXPECT_GT(instant, news.batch_start) << "echo " << i;
        }
        EXPECT_EQ(batch_starts.size(), 2u);
    });
}

} // namespace
} // namespace telvanor::echo
