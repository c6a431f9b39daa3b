/*
 * Runs the accept loop: picks a worker, accepts a socket on it, and spawns a detached task for the
 * connection while the loop goes on accepting. Depending on its kind, an accept error ends the
 * loop, is retried at once, or is retried after a pause.
 */
#include "http/server.hpp"

#include "http/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>

namespace telvanor::http {

namespace asio = boost::asio;

namespace {

constexpr auto accept_pause = std::chrono::seconds(1);

// Failures that belong to the one connection being accepted (it was reset or aborted in
// the backlog, or its network went away); the next accept may well succeed.
bool concerns_one_connection(const boost::system::error_code& ec) {
    // The values below are errno numbers, which could mean something else in another category.
    if (ec.category() != boost::system::system_category())
        return false;
    switch (ec.value()) {
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case EPROTO:
    case ENETDOWN:
    case ENETUNREACH:
    case ENONET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
    case EPERM:
    case EINTR:
    case EAGAIN:
        return true;
    default:
        return false;
    }
}

} // namespace

asio::awaitable<void> run_server(asio::ip::tcp::acceptor& acceptor, handler serve,
                                 runtime::worker_pool workers) {
    asio::steady_timer pause(acceptor.get_executor());
    while (true) {
        auto worker = workers.next();
        auto [ec, socket] =
            co_await acceptor.async_accept(worker, asio::as_tuple(asio::use_awaitable));
        if (!ec) {
            // The strand keeps this connection's handlers from running concurrently, even if
            // several threads run the worker. `serve` is not moved, as later connections need it
            // too.
            asio::co_spawn(asio::make_strand(worker),
                           serve_connection(std::move(socket), serve, worker), asio::detached);
            continue;
        }
        // as_tuple delivers cancellation as a value, so it has to be thrown by hand.
        if (ec == asio::error::operation_aborted)
            throw boost::system::system_error(ec);
        if (concerns_one_connection(ec))
            continue;
        // When descriptors run out the connection stays queued, so retrying at once would spin.
        pause.expires_after(accept_pause);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

} // namespace telvanor::http
