#include "echo/echo_client.hpp"

#include "echo/echo_socket.hpp"
#include "echo/icmp_packet.hpp"
#include "echo/outstanding_echoes.hpp"
#include "error/error_kinds.hpp"
#include "runtime/task_memory.hpp"

#include <array>
#include <boost/asio/deferred.hpp>
#include <cerrno>

namespace telvanor::echo {

namespace asio = boost::asio;

struct client::sockets {
    std::shared_ptr<echo_socket> ipv4;
    std::shared_ptr<echo_socket> ipv6;

    sockets(std::shared_ptr<echo_socket> v4, std::shared_ptr<echo_socket> v6)
        : ipv4(std::move(v4)), ipv6(std::move(v6)) {
        for (const auto& socket : {ipv4, ipv6})
            if (socket)
                echo_socket::start_reading(socket);
    }
    sockets(const sockets&) = delete;
    sockets& operator=(const sockets&) = delete;
    ~sockets() {
        for (const auto& socket : {ipv4, ipv6})
            if (socket)
                echo_socket::stop_reading(socket);
    }

    const std::shared_ptr<echo_socket>& of(ip_family family) const {
        return family == ip_family::v4 ? ipv4 : ipv6;
    }
};

namespace {

ip_family family_of(const asio::ip::address& address) {
    return address.is_v4() ? ip_family::v4 : ip_family::v6;
}

// The socket, or the error number that kept it from opening.
std::variant<std::shared_ptr<echo_socket>, int> open_if(bool wanted, asio::any_io_executor ex,
                                                        ip_family family) {
    if (!wanted)
        return EAFNOSUPPORT;
    return echo_socket::open(std::move(ex), family);
}

std::shared_ptr<echo_socket> opened(std::variant<std::shared_ptr<echo_socket>, int>& result) {
    if (auto* socket = std::get_if<std::shared_ptr<echo_socket>>(&result))
        return std::move(*socket);
    return nullptr;
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
    auto now = std::chrono::steady_clock::now();
    auto room = std::chrono::steady_clock::time_point::max() - now;
    if (timeout >= room)
        return std::chrono::steady_clock::time_point::max();
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

error unreadable_error(const echo_socket& socket) {
    return replies_unreadable_error(family_name(socket.family()), socket.read_failure());
}

} // namespace

// ---- client

client client::create(asio::any_io_executor ex) {
    return create(std::move(ex), families{});
}

client client::create(asio::any_io_executor ex, families which) {
    auto ipv4 = open_if(which.ipv4, ex, ip_family::v4);
    auto ipv6 = open_if(which.ipv6, ex, ip_family::v6);
    if (std::holds_alternative<int>(ipv4) && std::holds_alternative<int>(ipv6))
        throw io_error(std::get<int>(ipv4));
    return client(std::make_shared<sockets>(opened(ipv4), opened(ipv6)));
}

client::client(std::shared_ptr<sockets> shared) : sockets_(std::move(shared)) {}

std::size_t client::outstanding_count() const {
    std::size_t count = 0;
    for (const auto& socket : {sockets_->ipv4, sockets_->ipv6})
        if (socket)
            count += socket->outstanding().size();
    return count;
}

// ---- chain

chain::chain(client c, asio::ip::address destination, std::chrono::nanoseconds timeout)
    : client_(std::move(c)), destination_(destination), timeout_(timeout) {}

chain& chain::set_timeout(std::chrono::nanoseconds timeout) {
    timeout_ = timeout;
    return *this;
}

pending chain::send() {
    if (!identifier_)
        identifier_ = draw_identifier();
    std::uint16_t sequence = sequence_.take();
    auto deadline = deadline_after(timeout_);
    echo_tag tag = draw_echo_tag();

    pending p;
    ip_family family = family_of(destination_);
    const auto& socket = client_.sockets_->of(family);
    if (!socket) {
        p.failed_ = invalid_protocol_error();
        return p;
    }
    if (socket->read_failure() != 0) {
        p.failed_ = unreadable_error(*socket);
        return p;
    }
    // Entered before the request can be written: a loopback reply may arrive before the write
    // call returns.
    p.socket_ = socket;
    p.echo_ = std::allocate_shared<waiting_echo>(runtime::task_memory_allocator<waiting_echo>(),
                                                 socket->executor(), deadline);
    p.tag_ = tag;
    socket->outstanding().enter(tag, p.echo_);
    p.destination_ = destination_;
    p.request_ = encode_echo_request(family, *identifier_, sequence, tag);
    p.deadline_ = deadline;
    return p;
}

// ---- pending

pending::pending(pending&& other) noexcept = default;

pending& pending::operator=(pending&& other) noexcept {
    if (this != &other) {
        release();
        socket_ = std::move(other.socket_);
        echo_ = std::move(other.echo_);
        failed_ = std::move(other.failed_);
        tag_ = other.tag_;
        request_ = other.request_;
        destination_ = other.destination_;
        start_ = other.start_;
        deadline_ = other.deadline_;
        write_ = other.write_;
    }
    return *this;
}

pending::~pending() {
    release();
}

void pending::release() noexcept {
    if (echo_)
        socket_->outstanding().remove(tag_, echo_.get());
    echo_.reset();
    socket_.reset();
}

// The writability handler reaches the awaiting task as news of its echo, so the deadline keeps
// running meanwhile. A successful write is followed by a pass over the socket on this thread,
// which takes in a loopback reply before this task even waits for it. The round trip starts at
// the write that succeeds: a wait for writability is the daemon's, not the network's.
pending::write_state pending::try_write() {
    switch (socket_->write(request_, destination_, *echo_, start_)) {
    case echo_socket::write_result::written:
        return write_state::written;
    case echo_socket::write_result::would_block:
        socket_->async_wait_writable(
            [echo = echo_](boost::system::error_code) { echo->note_writable(); });
        return write_state::waiting_writable;
    case echo_socket::write_result::failed:
        break;
    }
    return write_state::failed;
}

// A reply that is in when the deadline has also passed still counts, so the news is read
// before the clock; the deadline is judged by the clock as the reply was read, not by its
// arrival stamp, so a reply read too late is no reply however early it arrived.
std::optional<outcome> pending::take_outcome() {
    if (failed_)
        return *failed_;
    if (!echo_)
        return internal_error();
    for (;;) {
        if (write_ == write_state::not_written)
            write_ = try_write();
        if (write_ == write_state::failed) {
            failed_ = internal_error();
            return *failed_;
        }
        echo_news news = echo_->take_news();
        if (news.writable && write_ == write_state::waiting_writable) {
            write_ = write_state::not_written;
            continue;
        }
        if (write_ == write_state::queued) {
            switch (news.batched) {
            case echo_news::batch_write::written:
                write_ = write_state::written;
                start_ = news.batch_start;
                break;
            case echo_news::batch_write::refused:
                write_ = write_state::not_written;
                continue;
            case echo_news::batch_write::none:
                // write_together tells every echo it queued before it returns.
                failed_ = internal_error();
                return *failed_;
            }
        }
        switch (news.current) {
        case echo_news::state::answered:
            if (news.received.read.steady >= deadline_)
                return no_reply{};
            {
                auto received = receive_instant(news.received, start_);
                return reply{received - transmit_instant(news.sent, start_, received)};
            }
        case echo_news::state::displaced:
            return internal_error();
        case echo_news::state::unreadable:
            return unreadable_error(*socket_);
        case echo_news::state::waiting:
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline_)
            return no_reply{};
        return std::nullopt;
    }
}

// The requests are queued on their sockets (at most two, one per family) and each socket's
// queue is written once all are in.
void write_together(std::span<pending* const> batch) {
    std::array<echo_socket*, 2> used{};
    for (pending* p : batch) {
        if (p->write_ != pending::write_state::not_written || p->failed_ || !p->echo_ ||
            !p->socket_->queue_write(p->request_, p->destination_, p->echo_))
            continue;
        p->write_ = pending::write_state::queued;
        echo_socket* socket = p->socket_.get();
        if (used[0] != socket && used[1] != socket)
            (used[0] ? used[1] : used[0]) = socket;
    }
    for (echo_socket* socket : used)
        if (socket)
            socket->write_queued();
}

asio::awaitable<outcome> pending::wait() {
    co_return co_await async_wait(asio::deferred);
}

} // namespace telvanor::echo
