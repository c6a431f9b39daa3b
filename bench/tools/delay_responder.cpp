// The far end of the accuracy benchmark: answers every echo request to a range of IPv4
// addresses after a fixed delay, counted from the kernel's stamp of the request's arrival, so
// that every echo's true round trip is the delay plus the link's transit. One thread takes the
// requests in; the replies are written by several, so that a burst of requests is answered as
// fast as it came. Prints one line of figures at the end.
//
//   delay_responder <first IPv4 address> <count> <delays in microseconds> <seconds>
//
// The delays are one number or several separated by commas: the address first + i is answered
// after the (i mod k)-th of the k delays, so that one run holds every delay, each over hosts
// spread evenly across the range.
//
// Run it inside a network namespace of its own whose kernel does not answer echo requests
// (net.ipv4.icmp_echo_ignore_all = 1) and which takes the whole range as local addresses (a
// local route), as bench/system/accuracy.py sets it up. Requests to other addresses are not
// answered. SIGUSR1 mutes it and unmutes it again: a muted responder answers nothing, so that the
// benchmark can gather the daemon's histogram at a moment no reply is on its way.

#include "raw_icmp_tool.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/icmp.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono;
using namespace raw_icmp_tool;

volatile std::sig_atomic_t stopping = 0;
volatile std::sig_atomic_t muted = 0;

constexpr std::size_t batch = 64;
constexpr std::size_t snap = 128; // an echo request of ours is 20 + 32 bytes

struct planned_reply {
    nanoseconds due; // on the monotonic clock
    std::array<std::uint8_t, snap> datagram;
    std::size_t length;
    sockaddr_in to;
};

struct figures {
    std::uint64_t answered = 0, unstamped = 0, ignored = 0, unanswered = 0;
    std::vector<double> lateness_us; // from each reply's due instant to its write's return
};

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// Writes the replies of its share, each when it falls due. The kernel's whole path of a reply
// (and on a veth, the far side's receive of it) runs in the write, so one writer falls behind a
// burst of requests from a sender as fast as itself; several, each on a processor of its own,
// keep up.
class sender {
public:
    explicit sender(int out) : out_(out), thread_([this] { run(); }) {}
    sender(const sender&) = delete;
    sender& operator=(const sender&) = delete;
    ~sender() { finish(); }

    // Stops writing (replies not yet due are dropped) and waits for the thread to end.
    void finish() {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    // Replies in any order: with several delays, a later request may fall due first.
    void add(std::vector<planned_reply>& replies) {
        if (replies.empty())
            return;
        {
            std::lock_guard lock(mutex_);
            for (auto& reply : replies) {
                plan_.push_back(reply);
                std::push_heap(plan_.begin(), plan_.end(), later);
            }
        }
        replies.clear();
        wake_.notify_one();
    }

    // Once finished: what it wrote.
    std::uint64_t answered() const { return answered_; }
    std::vector<double>& lateness_us() { return lateness_us_; }

private:
    void run() {
        // Wake-ups to the microsecond rather than within the default 50 µs of slack.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::vector<planned_reply> due;
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (plan_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto at = clock_reading(CLOCK_MONOTONIC);
            if (plan_.front().due > at) {
                wake_.wait_until(lock,
                                 steady_clock::time_point(
                                     duration_cast<steady_clock::duration>(plan_.front().due)));
                continue;
            }
            while (due.size() < batch && !plan_.empty() && plan_.front().due <= at) {
                std::pop_heap(plan_.begin(), plan_.end(), later);
                due.push_back(plan_.back());
                plan_.pop_back();
            }
            lock.unlock();
            write(due);
            due.clear();
            lock.lock();
        }
    }

    void write(std::vector<planned_reply>& due) {
        std::array<iovec, batch> pieces;
        std::array<mmsghdr, batch> messages{};
        for (std::size_t i = 0; i < due.size(); ++i) {
            pieces[i] = {due[i].datagram.data(), due[i].length};
            messages[i].msg_hdr.msg_name = &due[i].to;
            messages[i].msg_hdr.msg_namelen = sizeof due[i].to;
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        std::size_t written = 0;
        while (written < due.size()) {
            int sent = ::sendmmsg(out_, messages.data() + written,
                                  static_cast<unsigned>(due.size() - written), 0);
            auto done = clock_reading(CLOCK_MONOTONIC);
            if (sent <= 0) {
                if (errno == EAGAIN || errno == ENOBUFS) {
                    ::usleep(50);
                    continue;
                }
                std::perror("sendmmsg");
                std::exit(1);
            }
            for (int i = 0; i < sent; ++i)
                lateness_us_.push_back(
                    duration<double, std::micro>(done - due[written + i].due).count());
            written += static_cast<std::size_t>(sent);
            answered_ += static_cast<std::uint64_t>(sent);
        }
    }

    int out_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // A heap whose front is the reply due first.
    static bool later(const planned_reply& a, const planned_reply& b) { return a.due > b.due; }
    std::vector<planned_reply> plan_;
    bool stopping_ = false;
    std::uint64_t answered_ = 0;
    std::vector<double> lateness_us_;
    std::thread thread_; // last: it starts on a sender whose other members are made
};

// One writer on a machine of two processors, where the benchmark's daemon needs the other;
// up to four where there are more.
unsigned sender_count() {
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

class responder {
public:
    responder(std::uint32_t first, std::uint32_t count, std::vector<nanoseconds> delays)
        : first_(first), count_(count), delays_(std::move(delays)) {
        in_ = open_raw_ipv4(IPPROTO_ICMP);
        out_ = open_raw_ipv4(IPPROTO_RAW);
        int on = 1;
        ::setsockopt(in_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        force_receive_buffer(in_, 16 << 20);
        force_send_buffer(out_, 16 << 20);
        icmp_filter filter{~(1u << ICMP_ECHO)};
        ::setsockopt(in_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        for (unsigned i = 0; i < sender_count(); ++i)
            senders_.push_back(std::make_unique<sender>(out_));
        shares_.resize(senders_.size());
    }

    void run(nanoseconds length) {
        auto end = clock_reading(CLOCK_MONOTONIC) + length;
        for (;;) {
            auto left = end - clock_reading(CLOCK_MONOTONIC);
            if (left <= nanoseconds(0) || stopping)
                break;
            // At most a tenth of a second, so that a stop is seen soon.
            left = std::min(left, nanoseconds(milliseconds(100)));
            timespec timeout{0, left.count()};
            pollfd fd{in_, POLLIN, 0};
            if (::ppoll(&fd, 1, &timeout, nullptr) > 0)
                take_requests();
        }
        for (auto& writer : senders_) {
            writer->finish();
            figures_.answered += writer->answered();
            auto& late = writer->lateness_us();
            figures_.lateness_us.insert(figures_.lateness_us.end(), late.begin(), late.end());
        }
    }

    figures& result() { return figures_; }

private:
    void take_requests() {
        std::array<std::array<std::uint8_t, snap>, batch> buffers;
        std::array<iovec, batch> pieces;
        std::array<mmsghdr, batch> messages{};
        alignas(cmsghdr) std::array<std::array<std::uint8_t, CMSG_SPACE(sizeof(timespec))>, batch>
            controls;
        for (;;) {
            for (std::size_t i = 0; i < batch; ++i) {
                pieces[i] = {buffers[i].data(), buffers[i].size()};
                messages[i].msg_hdr = {};
                messages[i].msg_hdr.msg_iov = &pieces[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_control = controls[i].data();
                messages[i].msg_hdr.msg_controllen = controls[i].size();
            }
            int n = ::recvmmsg(in_, messages.data(), batch, 0, nullptr);
            if (n <= 0)
                return;
            auto monotonic = clock_reading(CLOCK_MONOTONIC);
            auto realtime = clock_reading(CLOCK_REALTIME);
            for (int i = 0; i < n; ++i)
                plan(buffers[i].data(), messages[i].msg_len, messages[i].msg_hdr, monotonic,
                     realtime);
            // Handed over per read, so that a long burst of requests holds up no reply.
            for (std::size_t i = 0; i < senders_.size(); ++i)
                senders_[i]->add(shares_[i]);
            if (static_cast<std::size_t>(n) < batch)
                return;
        }
    }

    void plan(const std::uint8_t* request, std::size_t length, const msghdr& header,
              nanoseconds monotonic, nanoseconds realtime) {
        if (length < 28 || request[0] >> 4 != 4)
            return;
        std::size_t ip_length = (request[0] & 0x0f) * 4u;
        if (ip_length + 8 > length || request[ip_length] != ICMP_ECHO)
            return;
        std::uint32_t to;
        std::memcpy(&to, request + 16, 4);
        if (ntohl(to) - first_ >= count_) {
            ++figures_.ignored;
            return;
        }
        if (muted) {
            ++figures_.unanswered;
            return;
        }
        auto arrived = monotonic;
        bool stamped = false;
        for (auto* c = CMSG_FIRSTHDR(&header); c;
             c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec t;
                std::memcpy(&t, CMSG_DATA(c), sizeof t);
                auto age = realtime - (seconds(t.tv_sec) + nanoseconds(t.tv_nsec));
                if (age >= nanoseconds(0) && age < seconds(1)) {
                    arrived = monotonic - age;
                    stamped = true;
                }
            }
        }
        figures_.unstamped += !stamped;

        // The reply: addresses swapped, our own 20-byte header, type 0, the rest as it came.
        const auto delay = delays_[(ntohl(to) - first_) % delays_.size()];
        planned_reply reply{arrived + delay, {}, 20 + length - ip_length, {}};
        auto* out = reply.datagram.data();
        out[0] = 0x45;
        put16(out + 2, static_cast<std::uint16_t>(reply.length));
        out[8] = 64;
        out[9] = IPPROTO_ICMP;
        std::memcpy(out + 12, request + 16, 4);
        std::memcpy(out + 16, request + 12, 4);
        std::memcpy(out + 20, request + ip_length, length - ip_length);
        out[20] = ICMP_ECHOREPLY;
        out[22] = out[23] = 0;
        put16(out + 22, checksum(out + 20, reply.length - 20));
        put16(out + 10, checksum(out, 20));
        reply.to.sin_family = AF_INET;
        std::memcpy(&reply.to.sin_addr, request + 12, 4);
        shares_[next_share_].push_back(reply);
        next_share_ = (next_share_ + 1) % shares_.size();
    }

    std::uint32_t first_, count_;
    std::vector<nanoseconds> delays_;
    int in_ = -1, out_ = -1;
    std::vector<std::unique_ptr<sender>> senders_;
    std::vector<std::vector<planned_reply>> shares_; // of one read, per writer
    std::size_t next_share_ = 0;
    figures figures_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <first IPv4 address> <count> <delay µs>[,<delay µs>...] "
                     "<seconds>\n",
                     argv[0]);
        return 2;
    }
    auto first = first_address(argv[1]);
    auto count = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    std::vector<nanoseconds> delays;
    for (const char* at = argv[3];;) {
        char* end = nullptr;
        delays.push_back(microseconds(std::strtoll(at, &end, 10)));
        if (end == at || (*end != ',' && *end != '\0')) {
            std::fprintf(stderr, "delays: microseconds separated by commas, not %s\n", argv[3]);
            return 2;
        }
        if (*end == '\0')
            break;
        at = end + 1;
    }
    auto length = seconds(std::strtoll(argv[4], nullptr, 10));
    // A stop ends the run early but still prints its figures.
    struct sigaction on_stop {};
    on_stop.sa_handler = [](int) { stopping = 1; };
    ::sigaction(SIGTERM, &on_stop, nullptr);
    ::sigaction(SIGINT, &on_stop, nullptr);
    struct sigaction on_mute {};
    on_mute.sa_handler = [](int) { muted = !muted; };
    ::sigaction(SIGUSR1, &on_mute, nullptr);
    // The writers never see a signal: only the reading thread, which looks for one every
    // tenth of a second anyway.
    sigset_t signals;
    sigemptyset(&signals);
    for (int which : {SIGTERM, SIGINT, SIGUSR1})
        sigaddset(&signals, which);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    responder r(first, count, std::move(delays));
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    r.run(length);
    auto& f = r.result();
    std::printf("writers=%u answered=%llu unstamped=%llu ignored=%llu unanswered=%llu "
                "late_p50_us=%.1f late_p99_us=%.1f late_max_us=%.1f\n",
                sender_count(), static_cast<unsigned long long>(f.answered),
                static_cast<unsigned long long>(f.unstamped),
                static_cast<unsigned long long>(f.ignored),
                static_cast<unsigned long long>(f.unanswered), percentile(f.lateness_us, 0.5),
                percentile(f.lateness_us, 0.99), percentile(f.lateness_us, 1.0));
    return 0;
}
