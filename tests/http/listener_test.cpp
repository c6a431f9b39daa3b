/*
 * Opens listeners on loopback, inspects the socket with system calls, and binds one address twice
 * to see how the failure is reported. The io_context is never run, so open_listener must finish
 * its work before it returns.
 */
#include "error/error.hpp"
#include "http/listener.hpp"

#include <boost/asio/io_context.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace telvanor::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(Listener, ListensCloseOnExecNonBlockingWithAddressReuse) {
    asio::io_context context;
    // Port 0 lets the kernel pick a free port, which local_endpoint() then reports.
    auto acceptor = open_listener(context.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
    int fd = acceptor.native_handle();
    EXPECT_NE(acceptor.local_endpoint().port(), 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    int value = 0;
    socklen_t size = sizeof value;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, &size), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &size), 0);
    EXPECT_EQ(value, 1);
}

TEST(Listener, AnAddressInUseIsAnOsErrorUnderTheListenerContext) {
    asio::io_context context;
    // Has to stay open through the try block, since closing it would free the address.
    auto first = open_listener(context.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
    try {
        open_listener(context.get_executor(), first.local_endpoint());
        FAIL() << "bound twice";
    } catch (const error& e) {
        // Asserted, so that causes() is not indexed when the chain is shorter.
        ASSERT_EQ(e.chain().size(), 2u);
        EXPECT_EQ(e.message(), "error creating server listener");
        EXPECT_EQ(e.causes()[0], "Address already in use (os error 98)");
    }
}

} // namespace
} // namespace telvanor::http
