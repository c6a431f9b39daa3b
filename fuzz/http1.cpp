// An accepted connection: bytes -> the endpoint's connection code (protocol detection, the
// HTTP/1 session, the request handler; the HTTP/2 connection when the bytes start with the
// preface) -> responses. The connection is one end of a socket pair, so nothing leaves the
// process; the other end sends the input, says it is done and reads until the server closes.

#include "fuzz_support.hpp"
#include "http/connection.hpp"
#include "http/protocol_detect.hpp"
#include "metrics/serve_req.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <string>
#include <sys/socket.h>

namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using client_socket = asio::local::stream_protocol::socket;

asio::awaitable<void> talk(client_socket& client, std::string_view sent, std::string& received) {
    constexpr auto token = asio::as_tuple(asio::use_awaitable);
    // The server may stop reading early; what it answered until then is still read.
    co_await asio::async_write(client, asio::buffer(sent), token);
    boost::system::error_code ignored;
    client.shutdown(client_socket::shutdown_send, ignored);
    co_await asio::async_read(client, asio::dynamic_buffer(received), token);
}

// The responses one after another, each a well-formed HTTP/1 response of the request's
// version with a content-length. A HEAD response says how long a body is that it leaves out:
// there the next response (or the end) follows the header at once.
void check_responses(std::string_view received) {
    while (!received.empty()) {
        FUZZ_CHECK(received.starts_with("HTTP/1.0 ") || received.starts_with("HTTP/1.1 "));
        beast_http::response_parser<beast_http::empty_body> parser;
        parser.eager(false);
        boost::system::error_code ec;
        auto used = parser.put(asio::buffer(received.data(), received.size()), ec);
        FUZZ_CHECK(!ec && parser.is_header_done());
        received.remove_prefix(used);
        auto length = parser.content_length();
        FUZZ_CHECK(length.has_value());
        bool body_left_out = received.empty() || received.starts_with("HTTP/1.");
        if (!body_left_out) {
            FUZZ_CHECK(received.size() >= *length);
            received.remove_prefix(*length);
        }
    }
}

} // namespace

int fuzz_http1(const std::uint8_t* data, std::size_t size) {
    // One loop for every run; a run ends when both ends of its connection are done.
    static asio::io_context io;
    std::string_view sent(reinterpret_cast<const char*>(data), size);

    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    asio::ip::tcp::socket server(io);
    server.assign(asio::ip::tcp::v4(), ends[0]);
    client_socket client(io, asio::local::stream_protocol(), ends[1]);

    std::string received;
    // The daemon hands scrapes to threads of their own; here everything stays on the one loop.
    asio::co_spawn(io,
                   telvanor::http::serve_connection(
                       std::move(server), telvanor::http::at_once(telvanor::metrics::serve_req),
                       io.get_executor()),
                   asio::detached);
    asio::co_spawn(io, talk(client, sent, received), asio::detached);
    io.restart();
    io.run();

    if (telvanor::http::detect_protocol(sent) == telvanor::http::detected_protocol::http1)
        check_responses(received);
    return 0;
}

#ifdef TELVANOR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_http1(data, size);
}
#endif
