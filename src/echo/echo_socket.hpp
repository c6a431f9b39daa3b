#pragma once

#include "echo/icmp_packet.hpp"
#include "echo/outstanding_echoes.hpp"
#include "echo/receive_instant.hpp"
#include "echo/request_batch.hpp"
#include "echo/socket_setup.hpp"
#include "runtime/detached_task.hpp"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/generic/raw_protocol.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

namespace telvanor::echo {

using raw_socket = boost::asio::generic::raw_protocol::socket;

// One address family's raw socket, the echoes outstanding on it and the reading of its replies.
//
// The socket is read in passes that read datagrams until it is empty: by a readiness loop on
// the workers and, right after each write, by the writer itself. When many hosts' ticks fall
// together, the workers run a long queue of sends before the runtime next looks at readiness;
// a loopback reply, and any reply that came in meanwhile, is in the socket when a write
// returns, so a pass after every write takes the replies in while their receive instants are
// fresh and before the socket's buffer fills.
//
// Passes may overlap: each read takes a whole datagram, so two threads reading at once never
// share or lose one, while handing the reading to whichever thread is at it would make every
// reader wait for a thread the system may stop in the middle of its pass.
//
// Requests go out through a second, stamped socket of the family (open_stamped_writer), whose
// transmit stamps are read in batches, every stamps_per_read writes, and before a pass answers
// a reply whose whole millisecond the write's own span leaves in doubt: the one case where the
// stamp changes what is recorded. Without that socket, and while its send buffer is full,
// requests go out through the reading one, unstamped.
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
    // The precision callers keep of a round trip: the histogram's whole milliseconds.
    static constexpr std::chrono::milliseconds round_trip_resolution{1};

    // The family's reply socket (open_reply_socket), registered with `ex`'s readiness
    // notification, neither bound nor connected, and its stamped writer. On failure, the
    // operating-system error number. Nothing reads it before start_reading.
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

    void write_batch(std::span<queued_request> batch);
    void count_stamped_writes(std::size_t writes);

    pass_end read_until_empty(std::vector<answer>& found);
    // Also to the echoes of `taken`, which have left the table but are not yet answered.
    void read_transmit_stamps(std::span<answer> taken);
    void fail_reading(int code);

    static runtime::detached_task read_while_open(std::shared_ptr<echo_socket> self);
    // The readiness loop's two waits: for the socket to be readable, and a pause after the
    // system ran short of memory. Either completes with operation_aborted once reading stops.
    auto until_readable();
    auto pause();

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

    request_queue queued_;
};

} // namespace telvanor::echo
