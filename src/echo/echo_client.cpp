/*
 * Sends echo requests over one raw socket per address family and brings each to an outcome. A
 * chain's send() enters the echo in the socket's table and returns a pending with the encoded
 * request, still unwritten. The write follows either in write_together, for many pendings at once,
 * or in the first pass of a wait. Each pass goes through take_outcome, which makes the write that
 * progress_ asks for and feeds it the echo's news.
 */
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
    // A copy's destructor would stop the reading that the other one still relies on.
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

// The timeout is compared with the room left before the clock's maximum, because adding first
// could overflow: a timeout of nanoseconds::max() gives time_point::max(), in effect no deadline.
// A zero or negative timeout gives a deadline that has already come.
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

// The two tables are read one after the other, so while other threads send, the sum need not match
// any single moment.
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
    // Drawn at the first send and kept, so that a chain's requests share one identifier and take
    // their sequence numbers from one counter.
    if (!identifier_)
        identifier_ = draw_identifier();
    std::uint16_t sequence = sequence_.take();
    // The timeout runs from here, not from the write: with 1 s, a request written 200 ms later has
    // 800 ms left for its reply.
    auto deadline = deadline_after(timeout_);
    echo_tag tag = draw_echo_tag();

    ip_family family = family_of(destination_);
    const auto& socket = client_.sockets_->of(family);
    if (!socket)
        return pending(invalid_protocol_error());
    if (socket->read_failure() != 0)
        return pending(unreadable_error(*socket));
    // Entered before the request can be written: a loopback reply may arrive before the write
    // call returns.
    echo_registration registration(
        socket, tag,
        std::allocate_shared<waiting_echo>(runtime::task_memory_allocator<waiting_echo>(),
                                           socket->executor(), deadline));
    return pending(std::move(registration),
                   encode_echo_request(family, *identifier_, sequence, tag), destination_,
                   deadline);
}

// ---- pending

pending::~pending() = default;

pending::pending(echo_registration registration, echo_request request,
                 asio::ip::address destination, std::chrono::steady_clock::time_point deadline)
    : registration_(std::move(registration)), progress_(deadline), request_(request),
      destination_(destination) {}

// The writability handler reaches the awaiting task as news of its echo, so the deadline keeps
// running meanwhile. A successful write is followed by a pass over the socket on this thread,
// which takes in a loopback reply before this task even waits for it.
void pending::write_alone() {
    auto& socket = registration_.socket();
    std::chrono::steady_clock::time_point started;
    auto written = socket.write(request_, destination_, registration_.echo(), started);
    switch (written) {
    case echo_socket::write_result::written:
        progress_.wrote(echo_progress::write_result::written, started);
        return;
    case echo_socket::write_result::would_block:
        // The handler owns a share of the echo and does not touch the pending, which may be gone
        // when it runs. The error code is ignored: the task just tries the write again, and that
        // result decides.
        socket.async_wait_writable([echo = registration_.shared_echo()](boost::system::error_code) {
            echo->note_writable();
        });
        progress_.wrote(echo_progress::write_result::would_block, started);
        return;
    case echo_socket::write_result::failed:
        progress_.wrote(echo_progress::write_result::failed, started);
        return;
    }
}

std::optional<outcome> pending::take_outcome() {
    // Checked first because a pending that failed in send() has no registration to ask.
    if (const auto* failure = progress_.failure())
        return *failure;
    // A moved-from pending has neither failure nor registration; it ends here rather than
    // dereferencing a null echo.
    if (!registration_)
        return internal_error();
    // Only write_now comes round again. A request that would block first returns empty; once the
    // socket is writable, next() answers write_now, the loop writes, and the step after that sees
    // the result.
    for (;;) {
        if (progress_.wants_write())
            write_alone();
        echo_news news = registration_.echo().take_news();
        auto step = progress_.next(news, std::chrono::steady_clock::now());
        if (auto* known = std::get_if<outcome>(&step))
            return std::move(*known);
        if (std::holds_alternative<unreadable>(step))
            return unreadable_error(registration_.socket());
        if (std::holds_alternative<await_news>(step))
            return std::nullopt;
    }
}

// The requests are queued on their sockets (at most two, one per family) and each socket's
// queue is written once all are in.
void write_together(std::span<pending* const> batch) {
    std::array<echo_socket*, 2> used{};
    for (pending* p : batch) {
        // Skips pendings that failed, were moved from, or are already queued or written, so that a
        // request already out is not sent again.
        if (!p->progress_.wants_write() || !p->registration_)
            continue;
        echo_socket* socket = &p->registration_.socket();
        if (!socket->queue_write(p->request_, p->destination_, p->registration_.shared_echo()))
            continue;
        // queue_write may have written the queue before it returned. Marking the request
        // afterwards loses nothing, since the batch's result reaches progress_ only through
        // next(), in a later pass.
        p->progress_.queued();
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
