#include "http/connection.hpp"

#include "http/h2_connection.hpp"
#include "http/http1_session.hpp"
#include "http/protocol_detect.hpp"
#include "http/socket_watch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace telvanor::http {

namespace asio = boost::asio;

namespace {

std::string_view received(const boost::beast::flat_buffer& buffer) {
    auto bytes = buffer.cdata();
    return {static_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, handler serve,
                                       asio::any_io_executor workers) {
    // Watched until the connection's task ends; an HTTP/2 writer may still flush its last
    // frames after that.
    const auto watch = watch_connection(socket);
    try {
        // The bytes read to decide stay in the buffer that the chosen session starts from.
        boost::beast::flat_buffer buffer;
        auto protocol = detect_protocol(received(buffer));
        while (protocol == detected_protocol::need_more) {
            auto [ec, count] = co_await socket.async_read_some(buffer.prepare(http2_preface.size()),
                                                               asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return;
            buffer.commit(count);
            protocol = detect_protocol(received(buffer));
        }
        if (protocol == detected_protocol::http2)
            co_await serve_h2(std::move(socket), std::move(buffer), std::move(serve),
                              std::move(workers));
        else
            co_await serve_http1(std::move(socket), std::move(buffer), std::move(serve));
    } catch (...) {
        // Whatever ends a connection stays with that connection, and is not reported.
    }
}

} // namespace telvanor::http
