#pragma once

#include "echo/icmp_packet.hpp"

#include <boost/asio/ip/address.hpp>
#include <string_view>
#include <sys/socket.h>

namespace telvanor::echo {

// "IPv4" or "IPv6", as log lines and errors name a family.
std::string_view family_name(ip_family family);

// AF_INET or AF_INET6, and IPPROTO_ICMP or IPPROTO_ICMPV6.
int domain_of(ip_family family);
int protocol_of(ip_family family);

// A descriptor, or the operating-system error number that kept it from opening.
struct opened_descriptor {
    int fd = -1;
    int error = 0;
};

// The raw socket replies are read from: close-on-exec and non-blocking. Its receive buffer is
// enlarged, because the replies to many hosts whose intervals tick together arrive in bursts,
// and the kernel is asked to queue echo replies only and to stamp each one's arrival; all three
// are best effort.
opened_descriptor open_reply_socket(ip_family family);

// The raw socket requests are written through, for their transmit stamps, or -1 if it does not
// open or cannot take in nothing and stamp. It takes in no ICMP message at all (every raw socket
// of the protocol gets its own copy of each one otherwise), and the runtime does not watch it,
// so a stamp arriving on its error queue wakes no one.
int open_stamped_writer(ip_family family);

// The destination with port 0 and, for IPv6, flow information 0 and scope 0.
struct socket_address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};
socket_address to_socket_address(const boost::asio::ip::address& address);

} // namespace telvanor::echo
