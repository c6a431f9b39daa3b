/*
 * Builds the listening socket with plain system calls, then hands the descriptor to an Asio
 * acceptor. Each failing step leaves through one helper that closes the descriptor and throws; the
 * binding wrapper turns that exception into a fatal stop.
 */
#include "http/listener.hpp"

#include "error/error.hpp"
#include "http/endpoint_format.hpp"
#include "runtime/fatal.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvanor::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr int backlog = 128;

// `code` arrives by value, so the close cannot overwrite the errno being reported. A negative `fd`
// means no socket was opened.
[[noreturn]] void fail(int code, int fd) {
    if (fd >= 0)
        ::close(fd);
    throw os_error(code).context("error creating server listener");
}

} // namespace

tcp::acceptor open_listener(const asio::any_io_executor& executor, const tcp::endpoint& address) {
    int fd = ::socket(address.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail(errno, fd);
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        fail(errno, fd);
    if (::bind(fd, address.data(), static_cast<socklen_t>(address.size())) != 0)
        fail(errno, fd);
    if (::listen(fd, backlog) != 0)
        fail(errno, fd);
    // Reading the flags first keeps those already set when O_NONBLOCK is added.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        fail(errno, fd);

    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    // The acceptor owns the descriptor only once assign succeeds; until then a failure must close
    // it here.
    acceptor.assign(address.protocol(), fd, ec);
    if (ec)
        fail(ec.value(), fd);
    return acceptor;
}

tcp::acceptor bind_listener(const asio::any_io_executor& executor, const tcp::endpoint& address) {
    try {
        return open_listener(executor, address);
    } catch (const error& e) {
        std::string reason = e.message();
        for (const auto& cause : e.causes())
            reason += ": " + cause;
        runtime::fatal(fmt::format("error binding to {}: {}", format_endpoint(address), reason));
    }
}

} // namespace telvanor::http
