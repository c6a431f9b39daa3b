#include "echo_socket_fixture.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;

// Writers on several threads drain after every write while another thread drains as the
// readiness reader would: overlapping passes read each datagram once, so every echo is answered
// exactly once and none is left outstanding.
TEST_F(EchoSocket, ConcurrentPassesAnswerEveryEchoOnce) {
    constexpr int writers = 2, echoes_per_writer = 400;
    std::vector<std::vector<std::shared_ptr<waiting_echo>>> sent(writers);
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing.load())
            if (readable_within(1ms))
                socket->read_pass();
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < echoes_per_writer; ++i) {
                sent[w].push_back(send_echo());
                socket->read_pass();
            }
        });
    for (auto& t : threads)
        t.join();
    writing.store(false);
    reader.join();
    drain_until_answered();

    int answered = 0;
    for (auto& echoes_of_writer : sent)
        for (auto& echo : echoes_of_writer)
            answered += echo->take_news().current == echo_news::state::answered;
    EXPECT_EQ(answered, writers * echoes_per_writer);
    EXPECT_EQ(socket->outstanding().size(), 0u);
}

} // namespace
} // namespace telvanor::echo
