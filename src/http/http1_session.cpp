#include "http/http1_session.hpp"

#include "http/http1_message.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>

namespace telvanor::http {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;

namespace {

constexpr std::uint32_t header_limit = 16 * 1024;
constexpr std::uint64_t body_limit = 1024 * 1024;

} // namespace

asio::awaitable<void> serve_http1(asio::ip::tcp::socket socket, boost::beast::flat_buffer buffer,
                                  handler serve) {
    constexpr auto token = asio::as_tuple(asio::use_awaitable);
    while (true) {
        // A parser holds the state of one message only.
        beast_http::request_parser<beast_http::string_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(body_limit);
        // Every failure ends the connection, end_of_stream (the client closed between
        // requests) included.
        auto [read_error, read] = co_await beast_http::async_read(socket, buffer, parser, token);
        if (read_error)
            break;
        const auto& asked = parser.get();
        auto answered = co_await answer_of(serve, from_http1(asked));
        if (!answered)
            break;
        // `answered` holds the body the reply's view points into until the write is done.
        auto reply = to_http1(*answered, asked);
        auto [write_error, written] = co_await beast_http::async_write(socket, reply, token);
        if (write_error || !asked.keep_alive())
            break;
    }
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

} // namespace telvanor::http
