#pragma once

// What the raw-socket ICMP tools of the benchmarks (ping_floor, delay_responder) share: the
// Internet checksum, their raw IPv4 socket and its buffers, the first address of their host
// range, clock readings and the percentiles they print. A tool cannot measure without its
// socket or its arguments, so it ends on their failure, with a message.

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace raw_icmp_tool {

// RFC 1071's checksum; an odd last byte is the high byte of a last word.
inline std::uint16_t checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2)
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    while (sum > 0xffff)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// A non-blocking raw IPv4 socket of `protocol` (IPPROTO_ICMP to read, IPPROTO_RAW to write
// whole datagrams).
inline int open_raw_ipv4(int protocol) {
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        std::perror("raw IPv4 socket");
        std::exit(1);
    }
    return fd;
}

// Beyond the system's limit where the process may (root), within it otherwise.
inline void force_receive_buffer(int fd, int bytes) {
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

inline void force_send_buffer(int fd, int bytes) {
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// The first address of the range named by the tool's argument, in host order.
inline std::uint32_t first_address(const char* argument) {
    in_addr first{};
    if (::inet_pton(AF_INET, argument, &first) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", argument);
        std::exit(2);
    }
    return ntohl(first.s_addr);
}

inline std::chrono::nanoseconds clock_reading(clockid_t which) {
    timespec t{};
    ::clock_gettime(which, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The value at rank `p` (0 to 1) of `values`, the rank rounded down; 0 for no values.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    auto at =
        values.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

} // namespace raw_icmp_tool
