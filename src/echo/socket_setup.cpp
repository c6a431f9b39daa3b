#include "echo/socket_setup.hpp"

#include <cerrno>
#include <cstring>
#include <linux/icmp.h>
#include <linux/net_tstamp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <unistd.h>

namespace telvanor::echo {

namespace {

constexpr int receive_buffer_bytes = 4 << 20;

// SO_RCVBUFFORCE passes the system's limit with CAP_NET_ADMIN, SO_RCVBUF stays within it. The
// defaults still work, only with less room for bursts.
void enlarge_receive_buffer(int fd) {
    int size = receive_buffer_bytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// The ICMP types the kernel queues on the socket: echo replies only, or none at all.
bool filter_icmp(int fd, ip_family family, bool echo_replies) {
    if (family == ip_family::v4) {
        icmp_filter filter{echo_replies ? ~(1u << ICMP_ECHOREPLY) : ~0u};
        return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
    }
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    if (echo_replies)
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    return ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
}

// Without stamps every reply's receive instant is the reading taken when it is read.
void stamp_arrivals(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

int open_raw(ip_family family) {
    return ::socket(domain_of(family), SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    protocol_of(family));
}

} // namespace

std::string_view family_name(ip_family family) {
    return family == ip_family::v4 ? "IPv4" : "IPv6";
}

int domain_of(ip_family family) {
    return family == ip_family::v4 ? AF_INET : AF_INET6;
}

int protocol_of(ip_family family) {
    return family == ip_family::v4 ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
}

// Our own requests to local addresses, and every other ICMP message the host receives, would
// otherwise each cost a copy in the kernel and a read, only to be dropped by the reply rule.
opened_descriptor open_reply_socket(ip_family family) {
    int fd = open_raw(family);
    if (fd < 0)
        return {-1, errno};
    enlarge_receive_buffer(fd);
    filter_icmp(fd, family, true);
    stamp_arrivals(fd);
    return {fd, 0};
}

int open_stamped_writer(ip_family family) {
    int fd = open_raw(family);
    if (fd < 0)
        return -1;
    int stamps = SOF_TIMESTAMPING_TX_SCHED | SOF_TIMESTAMPING_SOFTWARE;
    if (!filter_icmp(fd, family, false) ||
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &stamps, sizeof stamps) != 0) {
        ::close(fd);
        return -1;
    }
    // The error queue counts against the receive buffer.
    enlarge_receive_buffer(fd);
    // Best effort: an IPv4 request then goes out with "don't fragment" set, as it does by
    // default, but as an atomic datagram whose identifier is 0 (RFC 6864) rather than one drawn
    // from the kernel's per-destination counters, a random increment for each request. An echo
    // request is far below any link's size, so nothing else changes.
    if (family == ip_family::v4) {
        int probe = IP_PMTUDISC_PROBE;
        ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &probe, sizeof probe);
    }
    return fd;
}

socket_address to_socket_address(const boost::asio::ip::address& address) {
    socket_address out;
    if (address.is_v4()) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
        in->sin_family = AF_INET;
        auto bytes = address.to_v4().to_bytes();
        std::memcpy(&in->sin_addr, bytes.data(), bytes.size());
        out.length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        in6->sin6_family = AF_INET6;
        auto bytes = address.to_v6().to_bytes();
        std::memcpy(&in6->sin6_addr, bytes.data(), bytes.size());
        out.length = sizeof(sockaddr_in6);
    }
    return out;
}

} // namespace telvanor::echo
