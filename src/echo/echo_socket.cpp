#include "echo/echo_socket.hpp"

#include "error/error.hpp"
#include "log/log.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <linux/net_tstamp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace telvanor::echo {

namespace asio = boost::asio;

namespace {

constexpr int receive_buffer_bytes = 4 << 20;

// How long the readiness loop waits before it reads again after the system ran short of memory
// or buffers for a read.
constexpr std::chrono::milliseconds shortage_pause{10};

// Best effort: SO_RCVBUFFORCE passes the system's limit with CAP_NET_ADMIN, SO_RCVBUF stays
// within it. The defaults still work, only with less room for bursts.
void enlarge_receive_buffer(int fd) {
    int size = receive_buffer_bytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Best effort as well: the kernel then queues only echo replies on the socket. Our own
// requests to local addresses, and every other ICMP message the host receives, would otherwise
// each cost a copy in the kernel and a read, only to be dropped by the reply rule.
void filter_to_echo_replies(int fd, ip_family family) {
    if (family == ip_family::v4) {
        icmp_filter filter{~(1u << ICMP_ECHOREPLY)};
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
        ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
}

// The destination with port 0 and, for IPv6, flow information 0 and scope 0.
struct socket_address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

socket_address to_socket_address(const asio::ip::address& address) {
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

// A kernel stamp on the real-time clock; an all-zero one is the kernel's "no stamp".
std::optional<std::chrono::system_clock::time_point> real_time_stamp(const timespec& stamp) {
    if (stamp.tv_sec == 0 && stamp.tv_nsec == 0)
        return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

// Best effort: without stamps every reply's receive instant is the reading taken when it is read.
// Software stamps, taken as the datagram enters the stack: the other kinds need the interface's
// support and are not stamped on every path.
void stamp_arrivals(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

// The socket requests go out through. It takes in no ICMP message at all (every raw socket of
// the protocol gets its own copy of each one otherwise), and the runtime does not watch it, so
// that a stamp arriving on its error queue wakes no one. The kernel stamps every request as it
// is handed to the interface: that stamp (the scheduler's) comes about a microsecond before the
// one a packet capture sees, and the driver's a little after it, so the earlier one makes a
// round trip at most that much long and never short of the wire's. -1 if either cannot be had,
// or the socket does not open.
int open_stamped_writer(int domain, int protocol) {
    int fd = ::socket(domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0)
        return -1;
    bool taking_nothing;
    if (domain == AF_INET) {
        icmp_filter filter{~0u};
        taking_nothing = ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
    } else {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        taking_nothing =
            ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
    }
    int stamps = SOF_TIMESTAMPING_TX_SCHED | SOF_TIMESTAMPING_SOFTWARE;
    if (!taking_nothing ||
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
    if (domain == AF_INET) {
        int probe = IP_PMTUDISC_PROBE;
        ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &probe, sizeof probe);
    }
    return fd;
}

// The kernel's transmit stamp (the scheduler's) of an error-queue message, if that is what it
// carries.
std::optional<std::chrono::system_clock::time_point> transmit_stamp(const msghdr& message) {
    if (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC))
        return std::nullopt;
    std::optional<timespec> stamp;
    bool transmitted = false;
    for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING) {
            scm_timestamping stamps;
            std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
            stamp = stamps.ts[0];
        } else if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                   (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            transmitted =
                error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING && error.ee_info == SCM_TSTAMP_SCHED;
        }
    }
    if (!stamp || !transmitted)
        return std::nullopt;
    return real_time_stamp(*stamp);
}

std::optional<std::chrono::system_clock::time_point> arrival_stamp(const msghdr& message) {
    if (message.msg_flags & MSG_CTRUNC)
        return std::nullopt;
    for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        return real_time_stamp(stamp);
    }
    return std::nullopt;
}

// The buffers of one batched read: `count` datagrams of up to `size` bytes, each with room for
// `control` bytes of control messages. Kept on the reading thread's stack.
template <std::size_t count, std::size_t size, std::size_t control> struct read_batch {
    std::array<std::array<std::uint8_t, size>, count> buffers;
    std::array<iovec, count> pieces;
    std::array<mmsghdr, count> messages{};
    alignas(cmsghdr) std::array<std::array<std::uint8_t, control>, count> controls;

    read_batch() {
        for (std::size_t i = 0; i < count; ++i) {
            pieces[i] = {buffers[i].data(), buffers[i].size()};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = controls[i].data();
        }
    }

    // Reads up to `count` datagrams; the kernel shortens each control length to what it filled
    // in, so each read starts from the full room again.
    int read(int fd, int flags) {
        for (auto& m : messages)
            m.msg_hdr.msg_controllen = control;
        return ::recvmmsg(fd, messages.data(), count, flags, nullptr);
    }

    std::span<const std::uint8_t> datagram(std::size_t i) const {
        return std::span(buffers[i].data(), std::min<std::size_t>(messages[i].msg_len, size));
    }
};

} // namespace

std::string_view family_name(ip_family family) {
    return family == ip_family::v4 ? "IPv4" : "IPv6";
}

std::variant<std::shared_ptr<echo_socket>, int> echo_socket::open(asio::any_io_executor ex,
                                                                  ip_family family) {
    int domain = family == ip_family::v4 ? AF_INET : AF_INET6;
    int protocol = family == ip_family::v4 ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
    int fd = ::socket(domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0)
        return errno;
    enlarge_receive_buffer(fd);
    filter_to_echo_replies(fd, family);
    stamp_arrivals(fd);
    raw_socket socket(std::move(ex));
    boost::system::error_code ec;
    socket.assign(asio::generic::raw_protocol(domain, protocol), fd, ec);
    // Marking the socket non-blocking in Asio too means no later operation changes its state,
    // so that tasks on several threads may use it at once.
    if (!ec)
        socket.non_blocking(true, ec);
    if (ec) {
        if (!socket.is_open())
            ::close(fd);
        return ec.value();
    }
    return std::make_shared<echo_socket>(std::move(socket), open_stamped_writer(domain, protocol),
                                         family);
}

echo_socket::echo_socket(raw_socket socket, int writer, ip_family family)
    : socket_(std::move(socket)), writer_(writer), family_(family), pause_(socket_.get_executor()) {
}

echo_socket::~echo_socket() {
    if (writer_ >= 0)
        ::close(writer_);
}

// A raw socket is nearly always writable, so the write is tried at once and writability is
// awaited only after the write would block.
echo_socket::write_result echo_socket::write(std::span<const std::uint8_t> datagram,
                                             const asio::ip::address& destination,
                                             waiting_echo& echo, clock::time_point& started) {
    auto to = to_socket_address(destination);
    auto send_through = [&](int fd) {
        started = clock::now();
        return ::sendto(fd, datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr*>(&to.storage), to.length);
    };
    auto would_block = [] { return errno == EAGAIN || errno == EWOULDBLOCK; };
    bool stamped = writer_ >= 0;
    ssize_t n = send_through(stamped ? writer_ : socket_.native_handle());
    // The stamped socket is not watched for writability; while its send buffer is full,
    // requests go out unstamped through the other, whose writability is awaited if need be.
    if (stamped && n < 0 && would_block()) {
        stamped = false;
        n = send_through(socket_.native_handle());
    }
    if (n == static_cast<ssize_t>(datagram.size())) {
        echo.note_write_span(started, clock::now());
        if (stamped && unread_stamps_.fetch_add(1) + 1 >= stamps_per_read)
            read_transmit_stamps();
        read_pass();
        return write_result::written;
    }
    if (n < 0 && would_block())
        return write_result::would_block;
    return write_result::failed;
}

bool echo_socket::queue_write(std::span<const std::uint8_t> datagram,
                              const asio::ip::address& destination,
                              std::shared_ptr<waiting_echo> echo) {
    if (writer_ < 0 || datagram.size() > largest_queued_request)
        return false;
    auto to = to_socket_address(destination);
    queued_request request{};
    std::memcpy(&request.to, &to.storage, std::min<std::size_t>(to.length, sizeof request.to));
    request.to_length = to.length;
    std::memcpy(request.datagram.data(), datagram.data(), datagram.size());
    request.size = datagram.size();
    request.echo = std::move(echo);
    bool full = false;
    {
        std::lock_guard lock(queue_mutex_);
        queued_.push_back(std::move(request));
        full = queued_.size() >= requests_per_write;
    }
    if (full)
        write_queued();
    return true;
}

// The batch is taken out of the queue before it is written, so that requests queued meanwhile,
// from other threads, form the next one.
void echo_socket::write_queued() {
    thread_local std::vector<queued_request> batch;
    {
        std::lock_guard lock(queue_mutex_);
        batch.swap(queued_);
        if (queued_.capacity() < requests_per_write)
            queued_.reserve(requests_per_write);
    }
    for (std::size_t at = 0; at < batch.size(); at += requests_per_write)
        write_batch(std::span(batch).subspan(at, std::min(requests_per_write, batch.size() - at)));
    batch.clear();
}

// Every request of the batch shares the readings taken right before and right after the one
// system call; each one's own start is its transmit stamp. A request the call does not take
// (its send buffer is full, or the kernel refuses that one destination) is left to its task to
// write on its own, as every request was before batches: its errors, and its fallback to the
// reading socket, are then what they always were.
void echo_socket::write_batch(std::span<queued_request> batch) {
    std::array<iovec, requests_per_write> pieces;
    std::array<mmsghdr, requests_per_write> messages{};
    for (std::size_t i = 0; i < batch.size(); ++i) {
        pieces[i] = {batch[i].datagram.data(), batch[i].size};
        auto& header = messages[i].msg_hdr;
        header.msg_name = &batch[i].to;
        header.msg_namelen = batch[i].to_length;
        header.msg_iov = &pieces[i];
        header.msg_iovlen = 1;
    }
    const auto started = clock::now();
    std::size_t sent = 0;
    while (sent < batch.size()) {
        int n = ::sendmmsg(writer_, messages.data() + sent,
                           static_cast<unsigned>(batch.size() - sent), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    const auto written = clock::now();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i < sent)
            batch[i].echo->note_batch_written(started, written);
        else
            batch[i].echo->refuse_batch();
    }
    if (sent > 0 && unread_stamps_.fetch_add(static_cast<unsigned>(sent)) + sent >= stamps_per_read)
        read_transmit_stamps();
    read_pass();
}

echo_socket::pass_end echo_socket::read_pass() {
    if (!reading_.load())
        return pass_end::closed;
    // Kept per thread so that a pass allocates nothing; completing an echo never starts a pass,
    // so a thread is never in two passes at once.
    thread_local std::vector<answer> found;
    pass_end end = read_until_empty(found);
    bool stamps_wanted = false;
    for (auto& a : found) {
        a.echo = outstanding_.take(a.tag);
        stamps_wanted =
            stamps_wanted || (a.echo && writer_ >= 0 && a.received.stamped &&
                              a.echo->needs_transmit_stamp(a.received, round_trip_resolution));
    }
    if (stamps_wanted)
        read_transmit_stamps(found);
    for (const auto& a : found)
        if (a.echo)
            a.echo->answer(a.received);
    found.clear();
    return end;
}

void echo_socket::read_transmit_stamps() {
    read_transmit_stamps({});
}

// The kernel hands each stamp back with the datagram as it left, which names the echo by its
// tag. A stamp whose echo is neither outstanding nor in `taken` has lost its use: its reply was
// answered before it, or the echo was released.
void echo_socket::read_transmit_stamps(std::span<answer> taken) {
    if (writer_ < 0)
        return;
    unread_stamps_.store(0);
    constexpr std::size_t batch = 16;
    read_batch<batch, 256,
               CMSG_SPACE(sizeof(scm_timestamping)) + CMSG_SPACE(sizeof(sock_extended_err) + 32)>
        stamps;
    for (;;) {
        int n = stamps.read(writer_, MSG_ERRQUEUE);
        if (n < 0 && errno == EINTR)
            continue;
        // An empty queue, or a read that fails: the replies concerned are then timed by the
        // readings around their writes, and the queue is tried again at the next batch.
        if (n <= 0)
            return;
        auto read = read_clocks();
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            auto stamp = transmit_stamp(stamps.messages[i].msg_hdr);
            auto tag = looped_request_tag(family_, stamps.datagram(i));
            if (!stamp || !tag)
                continue;
            receipt sent{read, stamp};
            if (outstanding_.note_sent(*tag, sent))
                continue;
            for (auto& a : taken)
                if (a.echo && a.tag == *tag)
                    a.echo->note_sent(sent);
        }
        if (static_cast<std::size_t>(n) < batch)
            return;
    }
}

// Each datagram carries its arrival stamp; the datagrams of one read share the clock readings
// taken as soon as they are taken in. A read that returns fewer datagrams than it had room for
// has emptied the socket, so a pass usually ends after one system call instead of needing one
// more to learn that the socket is empty.
echo_socket::pass_end echo_socket::read_until_empty(std::vector<answer>& found) {
    read_batch<datagrams_per_read, read_buffer_size, CMSG_SPACE(sizeof(timespec))> batch;
    for (;;) {
        int n = batch.read(socket_.native_handle(), 0);
        if (n < 0) {
            int code = errno;
            if (code == EINTR)
                continue;
            if (code == EAGAIN || code == EWOULDBLOCK)
                return pass_end::empty;
            if (code == ENOMEM || code == ENOBUFS)
                return pass_end::short_of_memory;
            fail_reading(code);
            return pass_end::failed;
        }
        auto read = read_clocks();
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
            if (auto tag = reply_tag(family_, batch.datagram(i)))
                found.push_back({*tag, {read, arrival_stamp(batch.messages[i].msg_hdr)}, nullptr});
        if (static_cast<std::size_t>(n) < datagrams_per_read)
            return pass_end::empty;
    }
}

// Several passes may fail at once; the first one speaks.
void echo_socket::fail_reading(int code) {
    int none = 0;
    if (!read_failure_.compare_exchange_strong(none, code))
        return;
    reading_.store(false);
    log::error("telvanor::echo", "Couldn't read {} replies; every {} echo fails from now on: {}",
               family_name(family_), family_name(family_), render(os_error(code)));
    outstanding_.close();
}

// Readiness is only the trigger: the pass reads whatever the socket holds by then, and writers
// may have emptied it meanwhile.
struct echo_socket::on_readable {
    std::shared_ptr<echo_socket> self;

    void operator()(boost::system::error_code ec) {
        if (ec)
            return;
        switch (self->read_pass()) {
        case pass_end::empty:
            wait_readable(std::move(self));
            return;
        case pass_end::short_of_memory:
            pause_reading(std::move(self));
            return;
        case pass_end::failed:
        case pass_end::closed:
            return;
        }
    }
};

// After a pause the socket is read at once: its readiness was already reported.
struct echo_socket::after_pause {
    std::shared_ptr<echo_socket> self;

    void operator()(boost::system::error_code ec) {
        if (!ec)
            on_readable{std::move(self)}(ec);
    }
};

void echo_socket::wait_readable(std::shared_ptr<echo_socket> self) {
    std::lock_guard lock(self->loop_mutex_);
    if (!self->reading_.load())
        return;
    auto& socket = self->socket_;
    socket.async_wait(raw_socket::wait_read, on_readable{std::move(self)});
}

void echo_socket::pause_reading(std::shared_ptr<echo_socket> self) {
    std::lock_guard lock(self->loop_mutex_);
    if (!self->reading_.load())
        return;
    auto& pause = self->pause_;
    pause.expires_after(shortage_pause);
    pause.async_wait(after_pause{std::move(self)});
}

void echo_socket::start_reading(const std::shared_ptr<echo_socket>& self) {
    wait_readable(self);
}

void echo_socket::stop_reading(const std::shared_ptr<echo_socket>& self) {
    std::lock_guard lock(self->loop_mutex_);
    self->reading_.store(false);
    boost::system::error_code ignored;
    self->socket_.cancel(ignored);
    self->pause_.cancel();
}

} // namespace telvanor::echo
