// The floor for the scale benchmark: the least work that pinging N hosts once a second can
// cost. One raw socket per family, N echoes per tick on a fixed 1-second grid, replies read
// with a poll loop and matched to their echo by the tag in the data, no tasks, no timers
// beyond the poll timeout, no registry. Prints one line of figures at the end.
//
//   ping_floor <first IPv4 address> <count> <seconds> [<warmup seconds> [batched]]
//
// Hosts are <count> consecutive addresses from <first>. Echoes sent in the first <warmup>
// seconds count in no figure. "batched" writes and reads 64 datagrams per system call
// (sendmmsg, recvmmsg) instead of one: the floor of the kernel's own per-packet work. Run it inside
// a network namespace of its own (bench/scale.py does) so that nothing else's ICMP mixes in.

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto echo_timeout = std::chrono::seconds(3);
constexpr auto period = std::chrono::seconds(1);

struct echo_slot {
    std::uint64_t number = ~0ull; // which echo holds the slot
    clock_type::time_point sent;
    bool answered = true;
    bool counted = false; // sent after the warmup
};

struct figures {
    std::uint64_t sent = 0, send_failures = 0, replies = 0, zero_ms = 0, timeouts = 0;
    std::vector<double> lateness_ms; // per tick: when its first echo went out, after its due time
};

std::uint16_t checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    while (sum > 0xffff)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

class floor_pinger {
public:
    static constexpr std::size_t batch = 64;

    floor_pinger(std::vector<sockaddr_in> hosts, std::chrono::seconds warmup, bool batched)
        : hosts_(std::move(hosts)), slots_(hosts_.size() * 5), warmup_(warmup), batched_(batched) {
        v4_ = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        v6_ = ::socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        if (v4_ < 0) {
            std::perror("raw IPv4 socket");
            std::exit(1);
        }
        std::mt19937_64 random{std::random_device{}()};
        for (auto& b : secret_)
            b = static_cast<std::uint8_t>(random());
        identifier_ = static_cast<std::uint16_t>(random());
    }

    void run(std::chrono::seconds length) {
        auto start = clock_type::now();
        auto end = start + length;
        counting_from_ = start + warmup_;
        for (auto due = start; due < end; due += period) {
            wait_until(due);
            auto late = clock_type::now() - due;
            if (due >= counting_from_)
                figures_.lateness_ms.push_back(
                    std::chrono::duration<double, std::milli>(late).count());
            if (batched_) {
                for (std::size_t i = 0; i < hosts_.size(); i += batch) {
                    send_batch(i, std::min(batch, hosts_.size() - i));
                    drain_batched();
                }
            } else {
                for (std::size_t i = 0; i < hosts_.size(); ++i) {
                    send(i);
                    if (i % 32 == 31)
                        drain();
                }
            }
            drain_any();
        }
        wait_until(end);
        // Echoes still within their timeout at the end are neither replies nor timeouts.
        for (auto& s : slots_)
            if (s.counted && !s.answered && end - s.sent >= echo_timeout)
                ++figures_.timeouts;
    }

    const figures& result() const { return figures_; }

private:
    using packet_type = std::array<std::uint8_t, 32>;

    void send(std::size_t host) {
        packet_type packet;
        auto& slot = prepare(packet);
        auto n = ::sendto(v4_, packet.data(), packet.size(), 0,
                          reinterpret_cast<const sockaddr*>(&hosts_[host]), sizeof hosts_[host]);
        settle(slot, n == static_cast<ssize_t>(packet.size()));
    }

    // One sendmmsg for up to 64 echoes; a datagram the call did not take is a failure, as an
    // unbatched write that fails is.
    void send_batch(std::size_t first, std::size_t count) {
        std::array<packet_type, batch> packets;
        std::array<echo_slot*, batch> slots;
        std::array<iovec, batch> pieces;
        std::array<mmsghdr, batch> messages{};
        for (std::size_t i = 0; i < count; ++i) {
            slots[i] = &prepare(packets[i]);
            pieces[i] = {packets[i].data(), packets[i].size()};
            messages[i].msg_hdr.msg_name = &hosts_[first + i];
            messages[i].msg_hdr.msg_namelen = sizeof hosts_[first + i];
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int sent = ::sendmmsg(v4_, messages.data(), static_cast<unsigned>(count), 0);
        for (std::size_t i = 0; i < count; ++i)
            settle(*slots[i], static_cast<int>(i) < sent);
    }

    void settle(echo_slot& slot, bool written) {
        if (!written) {
            figures_.send_failures += slot.counted;
            slot.answered = true;
            return;
        }
        figures_.sent += slot.counted;
    }

    echo_slot& prepare(packet_type& packet) {
        std::uint64_t number = next_++;
        auto& slot = slots_[number % slots_.size()];
        if (slot.counted && !slot.answered)
            ++figures_.timeouts; // the slot's echo is at least four periods old
        packet = {};
        packet[0] = 8;
        packet[4] = static_cast<std::uint8_t>(identifier_ >> 8);
        packet[5] = static_cast<std::uint8_t>(identifier_);
        packet[6] = static_cast<std::uint8_t>(number >> 8);
        packet[7] = static_cast<std::uint8_t>(number);
        std::memcpy(packet.data() + 8, &number, sizeof number);
        std::memcpy(packet.data() + 16, secret_.data(), secret_.size());
        auto sum = checksum(packet.data(), packet.size());
        packet[2] = static_cast<std::uint8_t>(sum >> 8);
        packet[3] = static_cast<std::uint8_t>(sum);
        auto now = clock_type::now();
        slot = {number, now, false, now >= counting_from_};
        return slot;
    }

    void drain_any() {
        if (batched_)
            drain_batched();
        else
            drain();
    }

    void drain() {
        std::array<std::uint8_t, 2048> buffer;
        while (true) {
            auto n = ::recv(v4_, buffer.data(), buffer.size(), 0);
            if (n < 0)
                return;
            take(buffer.data(), static_cast<std::size_t>(n), clock_type::now());
        }
    }

    // Reads until a recvmmsg comes back short: the socket is then empty.
    void drain_batched() {
        std::array<std::array<std::uint8_t, 2048>, batch> buffers;
        std::array<iovec, batch> pieces;
        std::array<mmsghdr, batch> messages{};
        for (std::size_t i = 0; i < batch; ++i) {
            pieces[i] = {buffers[i].data(), buffers[i].size()};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        while (true) {
            int n = ::recvmmsg(v4_, messages.data(), batch, 0, nullptr);
            if (n <= 0)
                return;
            auto received = clock_type::now();
            for (int i = 0; i < n; ++i)
                take(buffers[i].data(), messages[i].msg_len, received);
            if (static_cast<std::size_t>(n) < batch)
                return;
        }
    }

    void take(const std::uint8_t* buffer, std::size_t length, clock_type::time_point received) {
        if (length < 20 || buffer[0] >> 4 != 4 || buffer[9] != 1)
            return;
        std::size_t header = (buffer[0] & 0x0f) * 4u;
        if (header > length || length - header != 32)
            return;
        const std::uint8_t* icmp = buffer + header;
        if (icmp[0] != 0 || icmp[1] != 0 ||
            std::memcmp(icmp + 16, secret_.data(), secret_.size()) != 0)
            return;
        std::uint64_t number;
        std::memcpy(&number, icmp + 8, sizeof number);
        auto& slot = slots_[number % slots_.size()];
        if (slot.number != number || slot.answered)
            return;
        slot.answered = true;
        if (!slot.counted)
            return;
        auto round_trip = received - slot.sent;
        if (round_trip >= echo_timeout) {
            ++figures_.timeouts;
            return;
        }
        ++figures_.replies;
        if (round_trip < std::chrono::milliseconds(1))
            ++figures_.zero_ms;
    }

    void wait_until(clock_type::time_point when) {
        while (true) {
            auto left = when - clock_type::now();
            if (left.count() <= 0)
                return;
            auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
            timespec timeout{whole.count(), (left - whole).count()};
            std::array<pollfd, 2> fds{{{v4_, POLLIN, 0}, {v6_, POLLIN, 0}}};
            ::ppoll(fds.data(), v6_ < 0 ? 1 : 2, &timeout, nullptr);
            drain_any();
        }
    }

    std::vector<sockaddr_in> hosts_;
    std::vector<echo_slot> slots_;
    int v4_ = -1, v6_ = -1;
    std::array<std::uint8_t, 16> secret_{};
    std::uint16_t identifier_ = 0;
    std::uint64_t next_ = 0;
    std::chrono::seconds warmup_;
    bool batched_;
    clock_type::time_point counting_from_;
    figures figures_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6 || (argc == 6 && std::string(argv[5]) != "batched")) {
        std::fprintf(stderr,
                     "usage: %s <first IPv4 address> <count> <seconds> [<warmup seconds> "
                     "[batched]]\n",
                     argv[0]);
        return 2;
    }
    in_addr first{};
    if (::inet_pton(AF_INET, argv[1], &first) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", argv[1]);
        return 2;
    }
    auto count = std::strtoull(argv[2], nullptr, 10);
    auto seconds = std::chrono::seconds(std::strtoll(argv[3], nullptr, 10));
    std::vector<sockaddr_in> hosts(count);
    for (std::size_t i = 0; i < count; ++i) {
        hosts[i].sin_family = AF_INET;
        hosts[i].sin_addr.s_addr = htonl(ntohl(first.s_addr) + static_cast<std::uint32_t>(i));
    }

    auto warmup = std::chrono::seconds(argc >= 5 ? std::strtoll(argv[4], nullptr, 10) : 0);
    floor_pinger pinger(std::move(hosts), warmup, argc == 6);
    pinger.run(seconds);
    const auto& f = pinger.result();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf(
        "sent=%llu send_failures=%llu replies=%llu zero_ms=%llu timeouts=%llu "
        "cpu_s=%.3f late_p50_ms=%.3f late_p99_ms=%.3f\n",
        static_cast<unsigned long long>(f.sent), static_cast<unsigned long long>(f.send_failures),
        static_cast<unsigned long long>(f.replies), static_cast<unsigned long long>(f.zero_ms),
        static_cast<unsigned long long>(f.timeouts), cpu, percentile(f.lateness_ms, 0.5),
        percentile(f.lateness_ms, 0.99));
    return 0;
}
