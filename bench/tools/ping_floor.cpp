// The floor for the scale benchmark: the least work that pinging N hosts once a second can
// cost. One raw socket per family, N echoes per tick on a fixed 1-second grid, replies read
// with a poll loop and matched to their echo by the tag in the data, no tasks, no timers
// beyond the poll timeout, no registry. Prints one line of figures at the end.
//
//   ping_floor <first IPv4 address> <count> <seconds> [<warmup seconds>]
//
// Hosts are <count> consecutive addresses from <first>. Echoes sent in the first <warmup>
// seconds count in no figure. Run it inside a network namespace of
// its own (bench/scale.py does) so that nothing else's ICMP mixes in.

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
    floor_pinger(std::vector<sockaddr_in> hosts, std::chrono::seconds warmup)
        : hosts_(std::move(hosts)), slots_(hosts_.size() * 5), warmup_(warmup) {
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
            for (std::size_t i = 0; i < hosts_.size(); ++i) {
                send(i);
                if (i % 32 == 31)
                    drain();
            }
            drain();
        }
        wait_until(end);
        // Echoes still within their timeout at the end are neither replies nor timeouts.
        for (auto& s : slots_)
            if (s.counted && !s.answered && end - s.sent >= echo_timeout)
                ++figures_.timeouts;
    }

    const figures& result() const { return figures_; }

private:
    void send(std::size_t host) {
        std::uint64_t number = next_++;
        auto& slot = slots_[number % slots_.size()];
        if (slot.counted && !slot.answered)
            ++figures_.timeouts; // the slot's echo is at least four periods old
        std::array<std::uint8_t, 32> packet{};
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
        auto n = ::sendto(v4_, packet.data(), packet.size(), 0,
                          reinterpret_cast<const sockaddr*>(&hosts_[host]), sizeof hosts_[host]);
        if (n != static_cast<ssize_t>(packet.size())) {
            figures_.send_failures += slot.counted;
            slot.answered = true;
            return;
        }
        figures_.sent += slot.counted;
    }

    void drain() {
        std::array<std::uint8_t, 2048> buffer;
        while (true) {
            auto n = ::recv(v4_, buffer.data(), buffer.size(), 0);
            if (n < 0)
                return;
            auto received = clock_type::now();
            auto length = static_cast<std::size_t>(n);
            if (length < 20 || buffer[0] >> 4 != 4 || buffer[9] != 1)
                continue;
            std::size_t header = (buffer[0] & 0x0f) * 4u;
            if (header > length || length - header != 32)
                continue;
            const std::uint8_t* icmp = buffer.data() + header;
            if (icmp[0] != 0 || icmp[1] != 0 ||
                std::memcmp(icmp + 16, secret_.data(), secret_.size()) != 0)
                continue;
            std::uint64_t number;
            std::memcpy(&number, icmp + 8, sizeof number);
            auto& slot = slots_[number % slots_.size()];
            if (slot.number != number || slot.answered)
                continue;
            slot.answered = true;
            if (!slot.counted)
                continue;
            auto round_trip = received - slot.sent;
            if (round_trip >= echo_timeout) {
                ++figures_.timeouts;
                continue;
            }
            ++figures_.replies;
            if (round_trip < std::chrono::milliseconds(1))
                ++figures_.zero_ms;
        }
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
            drain();
        }
    }

    std::vector<sockaddr_in> hosts_;
    std::vector<echo_slot> slots_;
    int v4_ = -1, v6_ = -1;
    std::array<std::uint8_t, 16> secret_{};
    std::uint16_t identifier_ = 0;
    std::uint64_t next_ = 0;
    std::chrono::seconds warmup_;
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
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <first IPv4 address> <count> <seconds> [<warmup seconds>]\n",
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

    auto warmup = std::chrono::seconds(argc == 5 ? std::strtoll(argv[4], nullptr, 10) : 0);
    floor_pinger pinger(std::move(hosts), warmup);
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
