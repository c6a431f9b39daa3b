#pragma once

#include "http/message.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvanor::test {

// The HTTP server of this process on a loopback port, run as the daemon runs it: the accept
// loop on a thread of its own, the connections on two workers.
class local_server {
public:
    explicit local_server(http::handler serve);
    // A handler that answers at once, on the connection's worker.
    using answer_at_once = std::function<http::response(const http::request&)>;
    explicit local_server(answer_at_once serve);
    local_server(const local_server&) = delete;
    local_server& operator=(const local_server&) = delete;
    ~local_server(); // stops both contexts wherever they stand and joins their threads

    unsigned short port() const noexcept { return port_; }
    std::string url(const std::string& path) const;

    // Cancels the accept loop, as the daemon's shutdown does; `ended()` then tells how it
    // ended.
    void stop_accepting();
    std::future<boost::system::error_code>& ended() noexcept { return ended_; }

private:
    // A pending accept holds a socket of the workers: the accept loop's context goes first.
    boost::asio::io_context workers_;
    boost::asio::io_context main_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_main_{
        main_.get_executor()};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_workers_{
        workers_.get_executor()};
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    unsigned short port_ = 0;
    boost::asio::cancellation_signal stop_;
    std::promise<boost::system::error_code> end_;
    std::future<boost::system::error_code> ended_ = end_.get_future();
    std::vector<std::thread> threads_;
};

} // namespace telvanor::test
