#include "echo/echo_socket.hpp"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace telvanor::echo {

namespace asio = boost::asio;

namespace {

bool would_block(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

} // namespace

std::variant<std::shared_ptr<echo_socket>, int> echo_socket::open(asio::any_io_executor ex,
                                                                  ip_family family) {
    auto [fd, error] = open_reply_socket(family);
    if (fd < 0)
        return error;
    raw_socket socket(std::move(ex));
    boost::system::error_code ec;
    socket.assign(asio::generic::raw_protocol(domain_of(family), protocol_of(family)), fd, ec);
    // Marking the socket non-blocking in Asio too means no later operation changes its state,
    // so that tasks on several threads may use it at once.
    if (!ec)
        socket.non_blocking(true, ec);
    if (ec) {
        if (!socket.is_open())
            ::close(fd);
        return ec.value();
    }
    return std::make_shared<echo_socket>(std::move(socket), open_stamped_writer(family), family);
}

echo_socket::echo_socket(raw_socket socket, int writer, ip_family family)
    : socket_(std::move(socket)), writer_(writer), family_(family), pause_(socket_.get_executor()) {
}

echo_socket::~echo_socket() {
    if (writer_ >= 0)
        ::close(writer_);
}

// A raw socket is nearly always writable, so the write is tried at once and writability is
// awaited only after the write would block. The stamped socket is not watched for writability;
// while its send buffer is full, requests go out unstamped through the other.
echo_socket::write_result echo_socket::write(std::span<const std::uint8_t> datagram,
                                             const asio::ip::address& destination,
                                             waiting_echo& echo, clock::time_point& started) {
    auto to = to_socket_address(destination);
    auto send_through = [&](int fd) {
        started = clock::now();
        return ::sendto(fd, datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr*>(&to.storage), to.length);
    };
    bool stamped = writer_ >= 0;
    ssize_t n = send_through(stamped ? writer_ : socket_.native_handle());
    if (stamped && n < 0 && would_block(errno)) {
        stamped = false;
        n = send_through(socket_.native_handle());
    }
    if (n == static_cast<ssize_t>(datagram.size())) {
        echo.note_write_span(started, clock::now());
        if (stamped)
            count_stamped_writes(1);
        read_pass();
        return write_result::written;
    }
    return n < 0 && would_block(errno) ? write_result::would_block : write_result::failed;
}

bool echo_socket::queue_write(std::span<const std::uint8_t> datagram,
                              const asio::ip::address& destination,
                              std::shared_ptr<waiting_echo> echo) {
    if (writer_ < 0)
        return false;
    auto request = make_queued_request(datagram, destination, std::move(echo));
    if (!request)
        return false;
    if (queued_.add(std::move(*request)))
        write_queued();
    return true;
}

void echo_socket::write_queued() {
    thread_local std::vector<queued_request> batch;
    queued_.take(batch);
    for (std::size_t at = 0; at < batch.size(); at += requests_per_write)
        write_batch(std::span(batch).subspan(at, std::min(requests_per_write, batch.size() - at)));
    batch.clear();
}

// A request the call does not take is left to its task to write on its own: its errors, and
// its fallback to the reading socket, are then those of any single write.
void echo_socket::write_batch(std::span<queued_request> batch) {
    auto done = write_requests(writer_, batch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i < done.sent)
            batch[i].echo->note_batch_written(done.started, done.written);
        else
            batch[i].echo->refuse_batch();
    }
    if (done.sent > 0)
        count_stamped_writes(done.sent);
    read_pass();
}

void echo_socket::count_stamped_writes(std::size_t writes) {
    if (unread_stamps_.fetch_add(static_cast<unsigned>(writes)) + writes >= stamps_per_read)
        read_transmit_stamps();
}

} // namespace telvanor::echo
