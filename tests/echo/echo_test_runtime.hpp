#pragma once

#include "echo/echo_client.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace telvanor::test {

// A multi-threaded context like the program's workers, for the echo tests. Whatever runs on it
// must be gone before it is destroyed: clients, chains and pending echoes are released first.
class echo_test_runtime {
public:
    explicit echo_test_runtime(unsigned threads = 2) {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { context_.run(); });
    }
    echo_test_runtime(const echo_test_runtime&) = delete;
    echo_test_runtime& operator=(const echo_test_runtime&) = delete;
    // Waits for the workers to run out of work; a reader that outlives its client keeps them
    // busy, so a test hangs (and times out) rather than pass with a leaked reader.
    ~echo_test_runtime() {
        guard_.reset();
        for (auto& t : threads_)
            t.join();
    }

    boost::asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs `task` on the workers and returns its result, rethrowing its exception.
    template <typename T>
    T run(boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto done = boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future);
        if (done.wait_for(limit) != std::future_status::ready)
            throw std::runtime_error("the task did not finish in time");
        return done.get();
    }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{
        context_.get_executor()};
    std::vector<std::thread> threads_;
};

// ::1 or 127.0.0.1.
inline boost::asio::ip::address loopback(bool ipv6) {
    return boost::asio::ip::make_address(ipv6 ? "::1" : "127.0.0.1");
}

// Awaits an echo already sent.
inline boost::asio::awaitable<echo::outcome> await_pending(echo::pending p) {
    co_return co_await p.wait();
}

// Sends one echo on `c` and awaits it.
inline boost::asio::awaitable<echo::outcome> send_and_wait(echo::chain& c) {
    auto p = c.send();
    co_return co_await p.wait();
}

} // namespace telvanor::test
