/*
 * Runs the HTTP server inside the test process on two contexts, one for accepting and one for
 * connections. The constructor opens the listener and spawns the accept loop before it starts the
 * threads; the loop's end reaches the test through a promise.
 */
#include "support/local_server.hpp"

#include "http/listener.hpp"
#include "http/server.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace telvanor::test {

namespace asio = boost::asio;

namespace {

// How the accept loop ended, read on the thread that ran it.
boost::system::error_code code_of(std::exception_ptr ended) {
    try {
        // A null pointer means the loop returned without throwing, which yields the default,
        // successful code.
        if (ended)
            std::rethrow_exception(ended);
    } catch (const boost::system::system_error& e) {
        return e.code();
    } catch (...) {
        return asio::error::fault;
    }
    return {};
}

} // namespace

local_server::local_server(answer_at_once serve) : local_server(http::at_once(std::move(serve))) {}

local_server::local_server(http::handler serve) {
    acceptor_.emplace(
        http::open_listener(main_.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}));
    // Port 0 let the kernel choose, so the real number is read back.
    port_ = acceptor_->local_endpoint().port();
    asio::co_spawn(main_, http::run_server(*acceptor_, std::move(serve), workers_.get_executor()),
                   asio::bind_cancellation_slot(
                       stop_.slot(), [this](std::exception_ptr e) { end_.set_value(code_of(e)); }));
    threads_.emplace_back([this] { main_.run(); });
    for (int i = 0; i < 2; ++i)
        threads_.emplace_back([this] { workers_.run(); });
}

local_server::~local_server() {
    // Both run() calls return without finishing pending work, so the joins cannot wait on an open
    // connection.
    main_.stop();
    workers_.stop();
    for (auto& t : threads_)
        t.join();
}

std::string local_server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void local_server::stop_accepting() {
    // Emitted on the thread that runs the accept loop, because a cancellation signal must not be
    // raised concurrently with the operation it cancels.
    asio::post(main_, [this] { stop_.emit(asio::cancellation_type::terminal); });
}

} // namespace telvanor::test
