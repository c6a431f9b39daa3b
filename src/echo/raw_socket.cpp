#include "echo/raw_socket.hpp"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvanor::echo {

namespace {

constexpr int receive_buffer_bytes = 4 << 20;

// Best effort: SO_RCVBUFFORCE passes the system's limit with CAP_NET_ADMIN, SO_RCVBUF stays
// within it. The defaults still work, only with less room for bursts.
void enlarge_receive_buffer(int fd) {
    int size = receive_buffer_bytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

} // namespace

std::variant<raw_socket, int> open_raw_socket(boost::asio::any_io_executor ex, ip_family family) {
    int domain = family == ip_family::v4 ? AF_INET : AF_INET6;
    int protocol = family == ip_family::v4 ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
    int fd = ::socket(domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0)
        return errno;
    enlarge_receive_buffer(fd);
    raw_socket socket(std::move(ex));
    boost::system::error_code ec;
    socket.assign(boost::asio::generic::raw_protocol(domain, protocol), fd, ec);
    // Marking the socket non-blocking in Asio too means no later operation changes its state,
    // so that tasks on several threads may use it at once.
    if (!ec)
        socket.non_blocking(true, ec);
    if (ec) {
        if (!socket.is_open())
            ::close(fd);
        return ec.value();
    }
    return socket;
}

} // namespace telvanor::echo
