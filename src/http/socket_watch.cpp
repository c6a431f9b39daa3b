/*
 * Ties a pair of trace records to an object's lifetime, with factories that read the descriptor
 * and endpoint from an Asio acceptor or socket.
 */
#include "http/socket_watch.hpp"

#include "http/endpoint_format.hpp"
#include "log/log.hpp"

namespace telvanor::http {

socket_watch::socket_watch(std::string_view role, int socket_id,
                           const boost::asio::ip::tcp::endpoint& where) {
    // `what_` stays empty here, so the destructor writes nothing either, even if tracing is
    // enabled by then.
    if (!log::enabled(log::level::trace))
        return;
    what_ = fmt::format("{} socket {} {} {}", role, socket_id, role == "listener" ? "on" : "from",
                        format_endpoint(where));
    log::trace(socket_trace_target, "watching {}", what_);
}

socket_watch::~socket_watch() {
    if (!what_.empty())
        log::trace(socket_trace_target, "stopped watching {}", what_);
}

socket_watch watch_listener(boost::asio::ip::tcp::acceptor& acceptor) {
    boost::system::error_code ec;
    auto where = acceptor.local_endpoint(ec);
    return socket_watch("listener", acceptor.native_handle(), where);
}

socket_watch watch_connection(boost::asio::ip::tcp::socket& socket) {
    // Passing `ec` avoids a throw when the client has already gone; `where` is then a default
    // endpoint.
    boost::system::error_code ec;
    auto where = socket.remote_endpoint(ec);
    return socket_watch("connection", socket.native_handle(), where);
}

} // namespace telvanor::http
