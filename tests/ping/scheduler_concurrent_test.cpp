/*
 * Runs start_pinging_hosts on loopback addresses and checks how it ends: with an error from
 * parsing an interval, with an error from a loop, or by cancellation. A test builds a config,
 * hands it to scheduler_run, then drives the main context itself and reads the outcome. The
 * handler that stores the outcome runs on that same context, so the test thread reads it without a
 * lock.
 */
#include "error/error.hpp"
#include "fresh_network.hpp"
#include "ping/scheduler.hpp"
#include "support/root.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace telvanor::ping {
namespace {

namespace asio = boost::asio;
using ping::test::in_fresh_network;
using ping::test::run_until;

// The scheduler on a main context driven by the test thread, its loops on two worker threads,
// as in the program.
class scheduler_run {
public:
    explicit scheduler_run(config::Config config) : config_(std::move(config)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { workers_.run(); });
        // co_spawn only queues the scheduler on main_; nothing of it runs until a test polls that
        // context.
        asio::co_spawn(main_, start_pinging_hosts(config_, workers_.get_executor()),
                       asio::bind_cancellation_slot(cancel_.slot(), [this](std::exception_ptr e) {
                           ended_ = true;
                           failure_ = e;
                       }));
    }
    ~scheduler_run() {
        guard_.reset();
        // stop() makes run() return even with loops still pending. The threads must be joined
        // before their vector is destroyed, or std::terminate is called.
        workers_.stop();
        for (auto& t : threads_)
            t.join();
    }

    asio::io_context& main() { return main_; }
    bool ended() const { return ended_; }
    void cancel() { cancel_.emit(asio::cancellation_type::terminal); }

    // The error the scheduler ended with, rendered; empty if it ended without one.
    std::string failure() const {
        if (!failure_)
            return "";
        try {
            std::rethrow_exception(failure_);
        } catch (...) {
            return render(current_error());
        }
    }
    bool aborted() const {
        try {
            std::rethrow_exception(failure_);
        } catch (const boost::system::system_error& e) {
            return e.code() == asio::error::operation_aborted;
        } catch (...) {
            return false;
        }
    }

private:
    config::Config config_;
    asio::io_context main_{1};
    asio::io_context workers_;
    // Without this guard, run() would return as soon as it found no work, and the worker threads
    // could be gone before the first loop starts.
    asio::executor_work_guard<asio::io_context::executor_type> guard_{workers_.get_executor()};
    std::vector<std::thread> threads_;
    asio::cancellation_signal cancel_;
    // Kept apart from failure_, which is null both before the end and after an end without error.
    bool ended_ = false;
    std::exception_ptr failure_;
};

config::Config hosts(std::initializer_list<std::pair<const char*, config::label_map>> entries) {
    config::Config config;
    for (auto& [address, labels] : entries)
        config.hosts.emplace(asio::ip::make_address(address), labels);
    return config;
}

// "250ms" is refused while the scheduler itself runs on main_, so one poll is enough to see the
// end. The message names no host.
TEST(StartPingingHosts, ABadIntervalEndsItAtOnceWithTheParserMessageAlone) {
    TELVANOR_REQUIRE_ROOT();
    in_fresh_network(true, [] {
        scheduler_run run(hosts({{"127.0.0.1", {}}, {"127.0.0.2", {{"interval", "250ms"}}}}));
        run.main().poll(); // the first advance
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(run.failure(), "invalid digit found in string");
    });
}

// "+0" gets through the parser as 0, as "every 0 ms" shows, and fails only in the loop. That error
// comes from a worker thread, so the test runs main until the end arrives instead of polling once.
TEST(StartPingingHosts, LoopFailureEndsItWithTheLoopError) {
    TELVANOR_REQUIRE_ROOT();
    in_fresh_network(true, [] {
        scheduler_run run(hosts({{"127.0.0.1", {{"interval", "10"}}},
                                 {"127.0.0.2", {{"interval", "+0"}}},
                                 {"127.0.0.3", {}}}));
        ASSERT_TRUE(run_until(run.main(), [&] { return run.ended(); }));
        EXPECT_EQ(run.failure(),
                  "Couldn't ping 127.0.0.2 every 0 ms: the interval must be at least 1 ms");
    });
}

TEST(StartPingingHosts, CancellationEndsTheWait) {
    TELVANOR_REQUIRE_ROOT();
    in_fresh_network(true, [] {
        scheduler_run run(hosts({{"127.0.0.1", {{"interval", "10"}}}, {"::1", {}}}));
        // Polling first takes the scheduler to its wait, so the cancellation meets a suspended
        // coroutine. The signal is then emitted on the thread that runs main_, since cancellation
        // signals aren't thread-safe.
        run.main().poll();
        ASSERT_FALSE(run.ended());
        run.cancel();
        ASSERT_TRUE(run_until(run.main(), [&] { return run.ended(); }));
        EXPECT_TRUE(run.aborted()) << run.failure();
    });
}

// With no loop that could fail, the scheduler must still keep waiting instead of ending on its
// own.
TEST(StartPingingHosts, NoHostsWaitsUntilCancelled) {
    TELVANOR_REQUIRE_ROOT();
    in_fresh_network(true, [] {
        scheduler_run run(config::Config{});
        run.main().poll();
        EXPECT_FALSE(run.ended());
        run.cancel();
        ASSERT_TRUE(run_until(run.main(), [&] { return run.ended(); }));
        EXPECT_TRUE(run.aborted()) << run.failure();
    });
}

} // namespace
} // namespace telvanor::ping
