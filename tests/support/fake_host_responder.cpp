/*
 * Answers ICMP echo requests over raw sockets. One loop waits on the stop descriptor and two
 * receiving sockets, drains both, and hands each request to a step that records it and plans zero,
 * one or two replies. It then writes the replies that have come due and sleeps until the earliest
 * one left. The plan is local to the loop and needs no lock, while the request list and the
 * behaviour are members guarded by the mutex.
 */
#include "support/fake_host.hpp"
#include "support/icmp_checksum.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <span>
#include <unistd.h>

namespace telvanor::test {

namespace {

constexpr std::uint8_t ipv4_request = 8, ipv4_reply = 0, ipv6_request = 128, ipv6_reply = 129;

// Network byte order, high byte first: 0x1234 is stored as 0x12, 0x34.
void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = std::uint8_t(value >> 8);
    at[1] = std::uint8_t(value);
}

void write_sysctl(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::write(fd, "1", 1) == 1;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error(std::string("cannot write ") + path + ": " + std::strerror(errno));
}

int open_socket(int domain, int protocol) {
    // Non-blocking, because the responder reads each socket until recvmsg fails for want of data;
    // a blocking socket would hang it there.
    int fd = ::socket(domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot open a raw socket: ") + std::strerror(errno));
    return fd;
}

// An IPv4 datagram from `from` to `to` around `message`, with four bytes of options (three
// no-operations and an end of list) when asked. IP_HDRINCL sends it as it is.
std::vector<std::uint8_t> ipv4_datagram(const std::uint8_t* from, const std::uint8_t* to,
                                        const std::vector<std::uint8_t>& message, bool options) {
    std::size_t header = options ? 24 : 20;
    std::vector<std::uint8_t> datagram(header + message.size(), 0);
    // Version 4 in the high half, header length in 32-bit words in the low half: 20 bytes give
    // 0x45, 24 bytes give 0x46.
    datagram[0] = std::uint8_t(0x40 | header / 4);
    put16(&datagram[2], std::uint16_t(datagram.size()));
    datagram[8] = 64;
    datagram[9] = 1;
    std::copy(from, from + 4, &datagram[12]);
    std::copy(to, to + 4, &datagram[16]);
    // The fourth option byte keeps the zero the vector was filled with, which is the end of list.
    if (options)
        datagram[20] = datagram[21] = datagram[22] = 1;
    // Taken once the rest of the header is written and while the checksum field itself still holds
    // zero, as the sum requires.
    put16(&datagram[10], checksum_of(datagram.data(), header));
    std::copy(message.begin(), message.end(), datagram.begin() + std::ptrdiff_t(header));
    return datagram;
}

// One datagram and the instant the kernel stamped its arrival, carried over to the monotonic
// clock (the read's own instant if there is no stamp); the sender's address if asked for.
struct stamped_read {
    ssize_t length = -1;
    std::chrono::steady_clock::time_point arrived;
};

stamped_read read_stamped(int fd, std::span<std::uint8_t> buffer, sockaddr_storage* peer,
                          socklen_t* peer_length) {
    iovec piece{buffer.data(), buffer.size()};
    // Aligned as a cmsghdr because the CMSG macros read headers straight out of this buffer.
    alignas(cmsghdr) std::array<std::uint8_t, CMSG_SPACE(sizeof(timespec))> control;
    msghdr message{};
    message.msg_name = peer;
    message.msg_namelen = peer ? *peer_length : 0;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    stamped_read read;
    read.length = ::recvmsg(fd, &message, 0);
    // The stamp is wall-clock time, so both clocks are read back to back: the age is measured on
    // one and subtracted from the other.
    auto steady = std::chrono::steady_clock::now();
    auto real = std::chrono::system_clock::now();
    read.arrived = steady;
    if (peer)
        *peer_length = message.msg_namelen;
    for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp;
        // Copied out, since the control data need not be aligned for a timespec.
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        auto age =
            real -
            std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
        // An age below zero or of a second and more is not believed, as a wall clock that was set
        // in between would produce it; the read's own instant then stands. A stamp 300 µs old
        // moves the arrival 300 µs back.
        if (age >= age.zero() && age < std::chrono::seconds(1))
            read.arrived = steady - age;
    }
    return read;
}

} // namespace

// A reply waiting for its time. The request is held as an index because the list may reallocate as
// it grows, which would invalidate a pointer.
struct fake_host::planned_send {
    std::size_t request;
    std::chrono::steady_clock::time_point arrived;
    std::chrono::steady_clock::time_point at;
    bool ipv6;
    std::vector<std::uint8_t> bytes; // IPv4: the whole datagram; IPv6: the ICMPv6 message
    sockaddr_storage to;
    socklen_t to_length;
};

void fake_host::respond_in_namespace(std::promise<std::string>& ready) {
    int receive4 = -1, send4 = -1, socket6 = -1;
    try {
        // Files under /proc/sys/net act on the network namespace of the thread that opens them, so
        // this must run after the thread has moved.
        write_sysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all");
        write_sysctl("/proc/sys/net/ipv6/icmp/echo_ignore_all");
        receive4 = open_socket(AF_INET, IPPROTO_ICMP);
        // An IPPROTO_RAW socket takes datagrams with their IP header included but receives
        // nothing, hence a separate one for receiving.
        send4 = open_socket(AF_INET, IPPROTO_RAW);
        socket6 = open_socket(AF_INET6, IPPROTO_ICMPV6);
        int on = 1;
        for (int fd : {receive4, socket6})
            ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    } catch (const std::exception& e) {
        for (int fd : {receive4, send4, socket6})
            if (fd >= 0)
                ::close(fd);
        // The promise is fulfilled on this path as well, with the error's text, so whoever waits
        // on it is not left hanging.
        ready.set_value(e.what());
        return;
    }
    ready.set_value("");

    std::vector<planned_send> plan;
    std::array<std::uint8_t, 4096> buffer;
    for (;;) {
        // To the microsecond, so that a delay of a whole number of milliseconds and a half is
        // still one when it reaches the wire.
        std::optional<timespec> timeout;
        if (!plan.empty()) {
            auto first = std::min_element(plan.begin(), plan.end(),
                                          [](auto& a, auto& b) { return a.at < b.at; });
            // An overdue reply would give a negative wait, which ppoll rejects; zero makes it
            // return at once. With nothing planned there is no timeout, and ppoll sleeps until a
            // descriptor is ready.
            auto wait = std::max(std::chrono::steady_clock::duration::zero(),
                                 first->at - std::chrono::steady_clock::now());
            auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait);
            // The nanosecond part must stay below one second: a wait of 1.5 s becomes 1 and
            // 500000000.
            timeout = timespec{whole.count(), (wait - whole).count()};
        }
        std::array<pollfd, 3> fds{
            {{stop_fd_, POLLIN, 0}, {receive4, POLLIN, 0}, {socket6, POLLIN, 0}}};
        ::ppoll(fds.data(), fds.size(), timeout ? &*timeout : nullptr, nullptr);
        // Looked at before the sockets, so replies still planned are dropped on stop.
        if (fds[0].revents)
            break;
        for (;;) {
            auto [n, arrived] = read_stamped(receive4, buffer, nullptr, nullptr);
            // Also ends the loop on -1, when nothing is left to read.
            if (n < 20)
                break;
            // A raw IPv4 socket delivers the IP header too; its length is the low four bits times
            // four, so 0x45 gives 20. The IPv6 socket below delivers the ICMPv6 message alone.
            std::size_t header = std::size_t(buffer[0] & 0x0f) * 4;
            // The eight bytes of ICMP header are a precondition of take_request, which indexes
            // into them and subtracts them from the size.
            if (std::size_t(n) < header + 8 || buffer[header] != ipv4_request)
                continue;
            sockaddr_storage peer{};
            auto* in = reinterpret_cast<sockaddr_in*>(&peer);
            in->sin_family = AF_INET;
            // Bytes 12 to 15 of the IP header are the source address, so the read need not ask for
            // the peer.
            std::memcpy(&in->sin_addr, &buffer[12], 4);
            take_request(false, {buffer.begin() + std::ptrdiff_t(header), buffer.begin() + n},
                         arrived, peer, sizeof(sockaddr_in), plan);
        }
        for (;;) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            auto [n, arrived] = read_stamped(socket6, buffer, &peer, &length);
            if (n < 0)
                break;
            if (n < 8 || buffer[0] != ipv6_request)
                continue;
            take_request(true, {buffer.begin(), buffer.begin() + n}, arrived, peer, length, plan);
        }
        // Read after both sockets are drained, so a request with no delay is answered in the same
        // pass.
        auto now = std::chrono::steady_clock::now();
        for (auto it = plan.begin(); it != plan.end();) {
            if (it->at > now) {
                ++it;
                continue;
            }
            // Taken before the send, so that the time spent in the call is not counted as delay.
            auto writing = std::chrono::steady_clock::now();
            ::sendto(it->ipv6 ? socket6 : send4, it->bytes.data(), it->bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&it->to), it->to_length);
            {
                std::lock_guard lock(mutex_);
                auto& answered_after = requests_[it->request].answered_after;
                // The second copy of a duplicate finds the value set and leaves the first reply's
                // time in place.
                if (!answered_after)
                    answered_after = writing - it->arrived;
            }
            it = plan.erase(it);
        }
    }
    for (int fd : {receive4, send4, socket6})
        ::close(fd);
}

void fake_host::take_request(bool ipv6, std::vector<std::uint8_t> message,
                             std::chrono::steady_clock::time_point arrived,
                             const sockaddr_storage& peer, socklen_t peer_length,
                             std::vector<planned_send>& plan) {
    responder_behaviour behaviour;
    std::size_t index;
    {
        std::lock_guard lock(mutex_);
        index = requests_.size();
        requests_.push_back({ipv6, message, std::nullopt});
        // Copied under the lock that records the request, so a later change of behaviour does not
        // affect this one.
        behaviour = behaviour_;
    }
    // Waiters wake before the reply is even planned, so they can see the request with its answer
    // time still empty.
    arrived_.notify_all();

    std::vector<std::uint8_t> answer = message;
    answer[0] = ipv6 ? ipv6_reply : ipv4_reply;
    answer[1] = 0;
    switch (behaviour.style) {
    case reply_style::silent:
        // The request stays recorded, with no answer time.
        return;
    case reply_style::extra_bytes:
        answer.insert(answer.end(), {0xde, 0xad, 0xbe, 0xef});
        break;
    case reply_style::partial_tag:
        // Keeps the eight header bytes and half the data: 64 bytes become 8 + 56 / 2 = 36.
        answer.resize(8 + (answer.size() - 8) / 2);
        break;
    case reply_style::other_numbers:
        // Bytes 4 and 5 are the identifier, 6 and 7 the sequence number. Flipping bits guarantees
        // a different value: 0x1234 becomes 0xedcb.
        answer[4] ^= 0xff;
        answer[5] ^= 0xff;
        answer[6] ^= 0x5a;
        break;
    case reply_style::request_type:
        answer[0] = ipv6 ? ipv6_request : ipv4_request;
        break;
    case reply_style::nonzero_code:
        answer[1] = 1;
        break;
    // The duplicate and the IPv4 options are dealt with when the send is planned, below.
    default:
        break;
    }
    // The kernel fills in the ICMPv6 checksum; the IPv4 one is ours to give.
    answer[2] = answer[3] = 0;
    // Computed after the style's changes, so a deliberately wrong reply still carries a matching
    // checksum and is not discarded for that instead.
    if (!ipv6)
        put16(&answer[2], checksum_of(answer.data(), answer.size()));

    // The delay runs from the arrival, not from now: with 10 ms asked for and 1 ms already gone, 9
    // ms remain.
    planned_send send{index, arrived, arrived + behaviour.delay, ipv6, answer, peer, peer_length};
    if (!ipv6) {
        auto me = ipv4_.to_v4().to_bytes();
        auto* to = reinterpret_cast<const sockaddr_in*>(&peer);
        send.bytes = ipv4_datagram(me.data(), reinterpret_cast<const std::uint8_t*>(&to->sin_addr),
                                   answer, behaviour.style == reply_style::ipv4_options);
    }
    plan.push_back(send);
    // Both copies share one due time and so leave in the same pass.
    if (behaviour.style == reply_style::duplicate)
        plan.push_back(send);
}

} // namespace telvanor::test
