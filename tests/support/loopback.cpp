/*
 * Builds loopback addresses and opens TCP connections to them; on failure the caller gets -1 and
 * owns nothing, otherwise it must close the descriptor.
 */
#include "support/loopback.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace telvanor::test {

sockaddr_in loopback_address(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int connect_to_loopback(unsigned short port, const std::function<void(int)>& prepare) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (prepare)
        prepare(fd);
    auto to = loopback_address(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // Saved because close may overwrite errno, and the caller is promised the reason connect
        // failed.
        int failure = errno;
        ::close(fd);
        errno = failure;
        return -1;
    }
    return fd;
}

} // namespace telvanor::test
