#pragma once

#include "support/loopback.hpp"

#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace telvanor::test {

// A plain blocking TCP client on 127.0.0.1 whose reads give up after a generous time
// instead of hanging a test.
class raw_client {
public:
    explicit raw_client(unsigned short port) : fd_(connect_to_loopback(port)) {
        if (fd_ < 0)
            throw std::runtime_error("connect failed");
    }
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;
    ~raw_client() { ::close(fd_); }

    void send(const std::string& bytes) {
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("send failed");
    }

    // Everything until the server closes the connection.
    std::string read_to_end() {
        std::string all;
        while (wait_readable(60'000)) {
            char chunk[4096];
            auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return all;
            all.append(chunk, static_cast<std::size_t>(n));
        }
        throw std::runtime_error("the server neither answered nor closed");
    }

    // Reads until `count` bytes have arrived.
    std::string read_exactly(std::size_t count) {
        std::string all;
        while (all.size() < count && wait_readable(60'000)) {
            char chunk[4096];
            auto n = ::recv(fd_, chunk, std::min(sizeof chunk, count - all.size()), 0);
            if (n <= 0)
                break;
            all.append(chunk, static_cast<std::size_t>(n));
        }
        return all;
    }

    // Whether the server has closed the connection, looking without waiting.
    bool closed_by_server() {
        if (!wait_readable(0))
            return false;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK) <= 0;
    }

private:
    bool wait_readable(int milliseconds) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, milliseconds) == 1;
    }

    int fd_ = -1;
};

} // namespace telvanor::test
