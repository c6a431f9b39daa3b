#include "runtime/worker_pool.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <vector>

namespace telvanor::runtime {
namespace {

namespace asio = boost::asio;

// The pinging takes a worker to itself; the connections go to the others in turn, and a
// single worker is never taken out of the turn.
TEST(WorkerPool, AReservedWorkerLeavesTheTurnWhileAnotherRemains) {
    asio::io_context a, b, c;
    const worker_pool three({a.get_executor(), b.get_executor(), c.get_executor()});
    EXPECT_EQ(three.reserve(), asio::any_io_executor(a.get_executor()));
    std::vector<asio::any_io_executor> turn;
    for (int i = 0; i < 4; ++i)
        turn.push_back(three.next());
    EXPECT_EQ(turn, (std::vector<asio::any_io_executor>{b.get_executor(), c.get_executor(),
                                                        b.get_executor(), c.get_executor()}));
    EXPECT_EQ(three.reserve(), asio::any_io_executor(b.get_executor()));
    EXPECT_EQ(three.reserve(), asio::any_io_executor(c.get_executor())); // the last stays shared
    EXPECT_EQ(three.next(), asio::any_io_executor(c.get_executor()));

    const worker_pool one(a.get_executor());
    EXPECT_EQ(one.reserve(), asio::any_io_executor(a.get_executor()));
    EXPECT_EQ(one.next(), asio::any_io_executor(a.get_executor()));
}

} // namespace
} // namespace telvanor::runtime
