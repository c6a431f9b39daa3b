// The floor for the scale benchmark: the least work that pinging N hosts once a second can
// cost. One raw socket per family, N echoes per tick on a fixed 1-second grid, replies read
// with a poll loop and matched to their echo by the tag in the data, no tasks, no timers
// beyond the poll timeout, no registry. Prints one line of figures at the end.
//
//   ping_floor <first IPv4 address> <count> <seconds> [<warmup seconds> [batched] [tx-stamps]]
//
// Hosts are <count> consecutive addresses from <first>. Echoes sent in the first <warmup>
// seconds count in no figure. "batched" writes and reads 64 datagrams per system call
// (sendmmsg, recvmmsg) instead of one: the floor of the kernel's own per-packet work. Run it inside
// a network namespace of its own (bench/system/scale.py does) so that nothing else's ICMP mixes in.
//
// "tx-stamps" also asks the kernel for each echo's software transmit stamp (taken as the
// datagram reaches the device), reads them from the error queue 64 per recvmmsg wherever replies
// are read, matches each to its echo by the kernel's per-socket counter (OPT_ID, no payload
// returned), carries it from the real-time clock over to the monotonic one with a bracketed pair
// of readings taken in the same pass, and compares it with the monotonic reading taken right
// before the echo's write: in batched mode one reading right before the sendmmsg for all 64, so
// the later datagrams of a batch show how far a per-batch start instant lies from their own. The
// socket then gets a 4 MiB receive buffer, as the daemon's has: the error queue counts against it.
// The line printed at the end then adds the share of echoes stamped and the distribution of
// (stamp - reading), in microseconds, overall and, batched, for the first and the last datagram of
// full batches. Measures the stamps' cost and worth; bench/studies/tx_stamps.py runs it.

#include "echo/datagram_batch.hpp"
#include "raw_icmp_tool.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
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

// One written echo, awaiting its transmit stamp under the kernel's counter `key`.
struct written_echo {
    std::uint32_t key = ~0u;
    clock_type::time_point before_write;
    std::uint16_t position = 0; // in its batch; 0 when written alone
    bool full_batch = false;
    bool counted = false;
    bool stamped = false;
};

struct stamp_figures {
    std::uint64_t written = 0;   // counted echoes written while stamps were asked for
    std::uint64_t stamped = 0;   // of those, the ones whose stamp was read and matched
    std::uint64_t unmatched = 0; // stamps whose counter named no echo held (stale or unknown)
    std::uint64_t unmapped = 0;  // read passes whose clock pair never came within 20 us
    std::uint64_t reads = 0;     // recvmmsg calls on the error queue that returned stamps
    std::uint64_t key_doubt = 0; // failed writes after which the counter may have moved
    std::vector<float> gap_us, first_gap_us, last_gap_us; // stamp - reading before the write
};

// The monotonic instant of a real-time stamp, through readings of both clocks taken together:
// two monotonic ones around the real-time one, again until they lie within 20 us, so that losing
// the processor between them cannot carry a stamp over early or late.
struct clock_pair {
    std::int64_t monotonic_ns = 0, realtime_ns = 0;
    bool valid = false;
};

clock_pair read_clock_pair() {
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto before = raw_icmp_tool::clock_reading(CLOCK_MONOTONIC).count();
        auto real = raw_icmp_tool::clock_reading(CLOCK_REALTIME).count();
        auto after = raw_icmp_tool::clock_reading(CLOCK_MONOTONIC).count();
        if (after - before <= 20'000)
            return {before + (after - before) / 2, real, true};
    }
    return {};
}

class floor_pinger {
public:
    static constexpr std::size_t batch = 64;

    floor_pinger(std::vector<sockaddr_in> hosts, std::chrono::seconds warmup, bool batched,
                 bool tx_stamps)
        : hosts_(std::move(hosts)), slots_(hosts_.size() * 5), warmup_(warmup), batched_(batched),
          tx_stamps_(tx_stamps) {
        v4_ = raw_icmp_tool::open_raw_ipv4(IPPROTO_ICMP);
        v6_ = ::socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        if (tx_stamps_)
            ask_for_transmit_stamps();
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
    const stamp_figures& stamps() const { return stamps_; }

private:
    using packet_type = std::array<std::uint8_t, 32>;

    void send(std::size_t host) {
        packet_type packet;
        auto& slot = prepare(packet);
        auto n = ::sendto(v4_, packet.data(), packet.size(), 0,
                          reinterpret_cast<const sockaddr*>(&hosts_[host]), sizeof hosts_[host]);
        bool written = n == static_cast<ssize_t>(packet.size());
        settle(slot, written);
        if (tx_stamps_)
            note_written(slot, 0, false, written);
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
        if (tx_stamps_) {
            // The one reading a batched writer has right before the write, for all of its echoes.
            auto before = clock_type::now();
            for (std::size_t i = 0; i < count; ++i)
                slots[i]->sent = before;
        }
        int sent = ::sendmmsg(v4_, messages.data(), static_cast<unsigned>(count), 0);
        for (std::size_t i = 0; i < count; ++i) {
            bool written = static_cast<int>(i) < sent;
            settle(*slots[i], written);
            if (tx_stamps_ && (written || static_cast<int>(i) == std::max(sent, 0)))
                note_written(*slots[i], static_cast<std::uint16_t>(i), count == batch, written);
        }
    }

    void ask_for_transmit_stamps() {
        int flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                    SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
        if (::setsockopt(v4_, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) != 0) {
            std::perror("SO_TIMESTAMPING");
            std::exit(1);
        }
        raw_icmp_tool::force_receive_buffer(v4_, 4 << 20);
        written_.resize(slots_.size());
    }

    // The kernel numbers every datagram it took for stamping, from 0 per socket, in the order
    // written. A failed write may or may not have taken a number: such a failure is counted, since
    // the matching after it could be off by one (shown as negative gaps).
    void note_written(const echo_slot& slot, std::uint16_t position, bool full_batch,
                      bool written) {
        if (!written) {
            ++stamps_.key_doubt;
            return;
        }
        std::uint32_t key = next_key_++;
        written_[key % written_.size()] = {key,        slot.sent,    position,
                                           full_batch, slot.counted, false};
        stamps_.written += slot.counted;
    }

    // Reads the error queue until a recvmmsg comes back short; one clock pair for the pass.
    void drain_transmit_stamps() {
        constexpr std::size_t control_bytes =
            CMSG_SPACE(sizeof(scm_timestamping)) + CMSG_SPACE(sizeof(sock_extended_err)) + 64;
        std::array<std::array<std::uint8_t, control_bytes>, batch> controls;
        std::array<std::array<std::uint8_t, 64>, batch> buffers;
        std::array<iovec, batch> pieces;
        std::array<mmsghdr, batch> messages{};
        clock_pair pair;
        bool paired = false;
        while (true) {
            for (std::size_t i = 0; i < batch; ++i) {
                pieces[i] = {buffers[i].data(), buffers[i].size()};
                messages[i].msg_hdr = {};
                messages[i].msg_hdr.msg_iov = &pieces[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_control = controls[i].data();
                messages[i].msg_hdr.msg_controllen = controls[i].size();
            }
            int n = ::recvmmsg(v4_, messages.data(), batch, MSG_ERRQUEUE, nullptr);
            if (n <= 0)
                return;
            ++stamps_.reads;
            if (!paired) {
                pair = read_clock_pair();
                paired = true;
                stamps_.unmapped += !pair.valid;
            }
            for (int i = 0; i < n; ++i)
                take_stamp(messages[i].msg_hdr, pair);
            if (static_cast<std::size_t>(n) < batch)
                return;
        }
    }

    void take_stamp(msghdr& message, const clock_pair& pair) {
        const scm_timestamping* stamp = nullptr;
        const sock_extended_err* error = nullptr;
        for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING)
                stamp = reinterpret_cast<const scm_timestamping*>(CMSG_DATA(c));
            else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR)
                error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        }
        if (!stamp || !error || error->ee_origin != SO_EE_ORIGIN_TIMESTAMPING ||
            error->ee_info != SCM_TSTAMP_SND || !pair.valid)
            return;
        auto& echo = written_[error->ee_data % written_.size()];
        if (echo.key != error->ee_data || echo.stamped) {
            ++stamps_.unmatched;
            return;
        }
        echo.stamped = true;
        if (!echo.counted)
            return;
        ++stamps_.stamped;
        std::int64_t real =
            std::int64_t{stamp->ts[0].tv_sec} * 1'000'000'000 + stamp->ts[0].tv_nsec;
        std::int64_t monotonic = real - pair.realtime_ns + pair.monotonic_ns;
        std::int64_t before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  echo.before_write.time_since_epoch())
                                  .count();
        auto gap = static_cast<float>(monotonic - before) / 1000.0f;
        stamps_.gap_us.push_back(gap);
        if (echo.full_batch && echo.position == 0)
            stamps_.first_gap_us.push_back(gap);
        if (echo.full_batch && echo.position == batch - 1)
            stamps_.last_gap_us.push_back(gap);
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
        auto sum = raw_icmp_tool::checksum(packet.data(), packet.size());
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
                break;
            take(buffer.data(), static_cast<std::size_t>(n), clock_type::now());
        }
        if (tx_stamps_)
            drain_transmit_stamps();
    }

    // Reads until a recvmmsg comes back short: the socket is then empty.
    void drain_batched() {
        telvanor::echo::datagram_batch<batch, 2048, 0> replies;
        while (true) {
            int n = replies.read(v4_, 0);
            if (n <= 0)
                break;
            auto received = clock_type::now();
            for (int i = 0; i < n; ++i) {
                auto datagram = replies.datagram(static_cast<std::size_t>(i));
                take(datagram.data(), datagram.size(), received);
            }
            if (static_cast<std::size_t>(n) < batch)
                break;
        }
        if (tx_stamps_)
            drain_transmit_stamps();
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
    bool tx_stamps_;
    std::vector<written_echo> written_;
    std::uint32_t next_key_ = 0;
    clock_type::time_point counting_from_;
    figures figures_;
    stamp_figures stamps_;
};

// The share of `values` above `limit`.
double share_above(const std::vector<float>& values, float limit) {
    if (values.empty())
        return 0;
    auto above = std::count_if(values.begin(), values.end(), [&](float v) { return v > limit; });
    return static_cast<double>(above) / static_cast<double>(values.size());
}

double mean(const std::vector<float>& values) {
    double sum = 0;
    for (auto v : values)
        sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

double share_below(const std::vector<float>& values, float limit) {
    if (values.empty())
        return 0;
    auto below = std::count_if(values.begin(), values.end(), [&](float v) { return v < limit; });
    return static_cast<double>(below) / static_cast<double>(values.size());
}

double quantile(const std::vector<float>& sorted, double p) {
    if (sorted.empty())
        return 0;
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

void print_stamp_figures(stamp_figures s) {
    for (auto* v : {&s.gap_us, &s.first_gap_us, &s.last_gap_us})
        std::sort(v->begin(), v->end());
    auto share = s.written ? static_cast<double>(s.stamped) / static_cast<double>(s.written) : 0;
    std::printf(
        "tx_written=%llu tx_stamped=%llu tx_share=%.6f tx_unmatched=%llu tx_unmapped=%llu "
        "tx_reads=%llu tx_key_doubt=%llu",
        static_cast<unsigned long long>(s.written), static_cast<unsigned long long>(s.stamped),
        share, static_cast<unsigned long long>(s.unmatched),
        static_cast<unsigned long long>(s.unmapped), static_cast<unsigned long long>(s.reads),
        static_cast<unsigned long long>(s.key_doubt));
    const auto& g = s.gap_us;
    std::printf(
        " gap_mean_us=%.2f gap_min_us=%.2f gap_p50_us=%.2f gap_p99_us=%.2f gap_p999_us=%.2f "
        "gap_max_us=%.2f gap_below_0=%.6f gap_over_100us=%.6f gap_over_500us=%.6f "
        "gap_over_1ms=%.6f",
        mean(g), g.empty() ? 0.0 : static_cast<double>(g.front()), quantile(g, 0.5),
        quantile(g, 0.99), quantile(g, 0.999), g.empty() ? 0.0 : static_cast<double>(g.back()),
        share_below(g, 0.0f), share_above(g, 100.0f), share_above(g, 500.0f),
        share_above(g, 1000.0f));
    if (!s.first_gap_us.empty())
        std::printf(" first_gap_p50_us=%.2f first_gap_p99_us=%.2f last_gap_p50_us=%.2f "
                    "last_gap_p99_us=%.2f last_gap_p999_us=%.2f last_gap_mean_us=%.2f",
                    quantile(s.first_gap_us, 0.5), quantile(s.first_gap_us, 0.99),
                    quantile(s.last_gap_us, 0.5), quantile(s.last_gap_us, 0.99),
                    quantile(s.last_gap_us, 0.999), mean(s.last_gap_us));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    bool batched = false, tx_stamps = false, known = argc >= 4;
    for (int i = 5; i < argc; ++i) {
        std::string flag = argv[i];
        batched |= flag == "batched";
        tx_stamps |= flag == "tx-stamps";
        known &= flag == "batched" || flag == "tx-stamps";
    }
    if (!known || argc > 7) {
        std::fprintf(stderr,
                     "usage: %s <first IPv4 address> <count> <seconds> [<warmup seconds> "
                     "[batched] [tx-stamps]]\n",
                     argv[0]);
        return 2;
    }
    auto first = raw_icmp_tool::first_address(argv[1]);
    auto count = std::strtoull(argv[2], nullptr, 10);
    auto seconds = std::chrono::seconds(std::strtoll(argv[3], nullptr, 10));
    std::vector<sockaddr_in> hosts(count);
    for (std::size_t i = 0; i < count; ++i) {
        hosts[i].sin_family = AF_INET;
        hosts[i].sin_addr.s_addr = htonl(first + static_cast<std::uint32_t>(i));
    }

    auto warmup = std::chrono::seconds(argc >= 5 ? std::strtoll(argv[4], nullptr, 10) : 0);
    floor_pinger pinger(std::move(hosts), warmup, batched, tx_stamps);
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
        static_cast<unsigned long long>(f.timeouts), cpu,
        raw_icmp_tool::percentile(f.lateness_ms, 0.5),
        raw_icmp_tool::percentile(f.lateness_ms, 0.99));
    // The stamps' figures on a line of their own, so that the first reads the same either way.
    if (tx_stamps)
        print_stamp_figures(pinger.stamps());
    return 0;
}
