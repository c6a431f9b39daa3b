#include "echo/client_core.hpp"
#include "echo/echo_client.hpp"
#include "echo/echo_errors.hpp"
#include "echo/waiting_echo.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace telvanor::echo {

namespace asio = boost::asio;

namespace {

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

} // namespace

pending::pending(pending&& other) noexcept = default;

pending& pending::operator=(pending&& other) noexcept {
    if (this != &other) {
        release();
        core_ = std::move(other.core_);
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
        core_->outstanding().remove(tag_, echo_.get());
    echo_.reset();
    core_.reset();
}

// A raw socket is nearly always writable, so the write is tried at once and writability is
// awaited only after the write would block; the writability handler reaches the awaiting task
// as news of its echo, so the deadline keeps running meanwhile. A successful write is followed
// by a pass over the socket on this thread (see socket_drain), which takes in a loopback reply
// before this task even waits for it.
pending::write_state pending::try_write() {
    ip_family family = destination_.is_v4() ? ip_family::v4 : ip_family::v6;
    raw_socket* socket = core_->socket(family);
    auto to = to_socket_address(destination_);
    ssize_t n = ::sendto(socket->native_handle(), request_.data(), request_.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to.storage), to.length);
    if (n == static_cast<ssize_t>(request_.size())) {
        core_->drain(family)->drain();
        return write_state::written;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        socket->async_wait(raw_socket::wait_write,
                           [echo = echo_](boost::system::error_code) { echo->note_writable(); });
        return write_state::waiting_writable;
    }
    return write_state::failed;
}

// Each pass: write if not yet written, then the echo's news, and only then the deadline, so a
// reply that is in when the deadline has also passed still counts.
asio::awaitable<outcome> pending::wait() {
    if (failed_)
        co_return *failed_;
    if (!echo_)
        co_return internal_error();
    for (;;) {
        if (write_ == write_state::not_written)
            write_ = try_write();
        if (write_ == write_state::failed) {
            failed_ = internal_error();
            co_return *failed_;
        }
        echo_news news = echo_->take_news();
        if (news.writable && write_ == write_state::waiting_writable) {
            write_ = write_state::not_written;
            continue;
        }
        if (news.current == echo_news::state::answered)
            co_return reply{news.received - start_};
        if (news.current == echo_news::state::displaced)
            co_return internal_error();
        if (std::chrono::steady_clock::now() >= deadline_)
            co_return no_reply{};
        co_await echo_->async_wait_news(asio::as_tuple(asio::use_awaitable));
    }
}

} // namespace telvanor::echo
