#pragma once

#include "echo/icmp_packet.hpp"
#include "echo/outstanding_echoes.hpp"
#include "echo/receive_instant.hpp"

#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/generic/raw_protocol.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <span>
#include <string_view>
#include <sys/socket.h>
#include <variant>
#include <vector>

namespace telvanor::echo {

using raw_socket = boost::asio::generic::raw_protocol::socket;

// "IPv4" or "IPv6", as log lines and errors name a family.
std::string_view family_name(ip_family family);

// One address family's raw socket, the echoes outstanding on it and the reading of its replies.
//
// The socket is read in passes that read datagrams until it is empty: by a readiness
// loop on the workers and, right after each write, by the writer itself.
//
// Why requests are written together. The echoes whose ticks fall together are sent one after
// another on the pinging thread; their requests can go out in one system call per batch before
// any of their tasks starts. Each request's start instant is still its own, its transmit stamp,
// so the batch saves system calls without putting one request's work into another's round
// trip.
//
// Why writers read too. When many hosts' ticks fall together, the workers run a long queue of
// sends before the runtime next looks at readiness, so replies would wait in the socket behind
// the whole burst: their receive instants would come late and the socket's buffer could fill.
// A loopback reply, and any reply that came in meanwhile, is in the socket when a write returns,
// so a pass after every write, or every batch, takes the replies in while they are fresh.
//
// Why passes may overlap. Each read takes a whole datagram, so two threads reading one socket
// at once never share or lose one. Handing the reading to whichever thread is already at it
// would make every reader wait for that thread, and a thread the system stops for a while in
// the middle of a pass would then hold up every reply.
//
// A reply's receive instant is the kernel's stamp of its arrival, so neither a busy thread nor
// a long pass adds to it; each read also takes both clocks, to carry the stamps over to the
// monotonic clock and to judge deadlines by. A pass tells the answered echoes only after its
// reading, so waking their tasks holds up no other datagram's read.
//
// A request's send instant is the kernel's stamp of its transmission, where a reply needs it.
// The clock read right before a write is early by the write's way through the kernel: a few
// microseconds as a rule, more when the thread is interrupted on the way, and that carries a
// round trip that ends just short of a whole millisecond into the next one. Requests are
// written through a second raw socket of the family that takes in no ICMP at all and asks for
// software stamps of their transmission; the runtime does not watch it, so a stamp, which arrives
// on its error queue, wakes no one. The stamps are read in batches, every stamps_per_read writes,
// and before a pass answers a reply whose whole millisecond the write's own span leaves in doubt,
// the one case where the stamp changes what is recorded. Without the second socket (it failed to
// open), and while its send buffer is full, requests go out through the first, unstamped.
//
// A read that fails for good (anything but would-block, interrupted, or a passing lack of
// memory or buffers) is logged once; from then on the family's echoes, those outstanding and
// those sent later, end with an error instead of waiting for replies that cannot be read.
class echo_socket {
public:
    using clock = std::chrono::steady_clock;

    static constexpr std::size_t read_buffer_size = 2048;
    static constexpr std::size_t datagrams_per_read = 16;
    static constexpr unsigned stamps_per_read = 32;
    // Requests written together in one system call, at most.
    static constexpr std::size_t requests_per_write = 64;
    static constexpr std::size_t largest_queued_request = 64;
    // The precision callers keep of a round trip: the histogram's whole milliseconds.
    static constexpr std::chrono::milliseconds round_trip_resolution{1};

    // A raw ICMP (IPv4) or ICMPv6 socket: close-on-exec, non-blocking, registered with `ex`'s
    // readiness notification, neither bound nor connected. Its receive buffer is enlarged,
    // because the replies to many hosts whose intervals tick together arrive in bursts, and
    // the kernel is asked to queue echo replies only and to stamp each one's arrival. On failure,
    // the operating-system error number. Nothing reads it before start_reading.
    static std::variant<std::shared_ptr<echo_socket>, int> open(boost::asio::any_io_executor ex,
                                                                ip_family family);

    // `writer` is the descriptor of the stamped socket requests go out through, or -1; it is
    // closed with the echo_socket.
    echo_socket(raw_socket socket, int writer, ip_family family);
    echo_socket(const echo_socket&) = delete;
    echo_socket& operator=(const echo_socket&) = delete;
    ~echo_socket();

    ip_family family() const { return family_; }
    boost::asio::any_io_executor executor() { return socket_.get_executor(); }
    int native_handle() { return socket_.native_handle(); }
    outstanding_echoes& outstanding() { return outstanding_; }

    enum class write_result { written, would_block, failed };
    // Writes one datagram to `destination` (port 0) for `echo` and, once it is written, notes
    // the write's span on the echo and makes a pass. `started` is set to the monotonic clock's
    // reading right before the write.
    write_result write(std::span<const std::uint8_t> datagram,
                       const boost::asio::ip::address& destination, waiting_echo& echo,
                       clock::time_point& started);

    // Queues one datagram to `destination` for `echo`, to go out in one system call with the
    // others queued on this socket until write_queued (a full batch is written at once). Each
    // echo is told of its write (note_batch_written) or, when the batch cannot write it, told
    // to write it on its own (refuse_batch); a pass follows the write. False, and nothing
    // queued, when requests go out unstamped (their start instant is then the reading before
    // each one's own write) or the datagram is too large.
    bool queue_write(std::span<const std::uint8_t> datagram,
                     const boost::asio::ip::address& destination,
                     std::shared_ptr<waiting_echo> echo);
    // Writes the requests queued so far.
    void write_queued();

    // Calls `handler(error_code)` once the socket is writable again.
    template <typename Handler> void async_wait_writable(Handler&& handler) {
        socket_.async_wait(raw_socket::wait_write, std::forward<Handler>(handler));
    }

    // Whether requests go out with transmit stamps.
    bool stamps_transmits() const { return writer_ >= 0; }

    enum class pass_end { empty, short_of_memory, failed, closed };
    // Reads until the socket is empty (a batched read that comes back short, or one that would
    // block) and completes the echoes answered. Any thread.
    pass_end read_pass();

    // Reads the transmit stamps queued so far and hands each to its echo, if still outstanding.
    void read_transmit_stamps();

    // The operating-system error that ended the reading for good; 0 while reads go on.
    int read_failure() const { return read_failure_.load(); }

    // The readiness loop: waits until the socket is readable and then makes a pass, on the
    // socket's executor, until stop_reading or a failed read.
    static void start_reading(const std::shared_ptr<echo_socket>& self);
    // Ends the readiness loop and every later pass; the socket closes once nothing holds it.
    static void stop_reading(const std::shared_ptr<echo_socket>& self);

private:
    struct answer {
        echo_tag tag;
        receipt received;
        std::shared_ptr<waiting_echo> echo; // once taken from the outstanding table
    };

    struct queued_request {
        sockaddr_in6 to; // or a sockaddr_in, for IPv4
        socklen_t to_length;
        std::array<std::uint8_t, largest_queued_request> datagram;
        std::size_t size;
        std::shared_ptr<waiting_echo> echo;
    };
    void write_batch(std::span<queued_request> batch);

    pass_end read_until_empty(std::vector<answer>& found);
    // Also to the echoes of `taken`, which have left the table but are not yet answered.
    void read_transmit_stamps(std::span<answer> taken);
    void fail_reading(int code);

    struct on_readable;
    struct after_pause;
    static void wait_readable(std::shared_ptr<echo_socket> self);
    static void pause_reading(std::shared_ptr<echo_socket> self);

    raw_socket socket_;
    int writer_;
    ip_family family_;
    // Writes since the stamps were last read.
    std::atomic<unsigned> unread_stamps_{0};
    outstanding_echoes outstanding_;
    std::atomic<bool> reading_{true};
    std::atomic<int> read_failure_{0};

    // Stopping the readiness loop. The loop starts each wait under `loop_mutex_` after it has
    // seen `reading_` still set; stop_reading clears `reading_` and cancels the socket's waits
    // and the pause under the same mutex. So a wait either starts before the cancel, which
    // ends it, or sees the flag and is never started. The cancel also wakes writers waiting
    // for writability, which then simply try their write again. (A strand would serve too, but
    // every wake-up through a type-erased strand costs heap allocations.)
    std::mutex loop_mutex_;
    boost::asio::steady_timer pause_;

    // The requests queued and not yet written.
    std::mutex queue_mutex_;
    std::vector<queued_request> queued_;
};

} // namespace telvanor::echo
