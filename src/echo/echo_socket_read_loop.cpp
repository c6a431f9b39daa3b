#include "echo/control_messages.hpp"
#include "echo/datagram_batch.hpp"
#include "echo/echo_socket.hpp"
#include "error/error.hpp"
#include "log/log.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <cerrno>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <utility>

// The reading of an echo_socket: its passes, the transmit stamps and the readiness loop.

namespace telvanor::echo {

namespace asio = boost::asio;

namespace {

// How long the readiness loop waits before it reads again after the system ran short of memory
// or buffers for a read.
constexpr std::chrono::milliseconds shortage_pause{10};

} // namespace

echo_socket::pass_end echo_socket::read_pass() {
    if (!reading_.load())
        return pass_end::closed;
    // Kept per thread so that a pass allocates nothing; completing an echo never starts a pass,
    // so a thread is never in two passes at once. The echoes are told only after the reading,
    // so waking their tasks holds up no other datagram's read.
    thread_local std::vector<answer> found;
    pass_end end = read_until_empty(found);
    bool stamps_wanted = false;
    for (auto& a : found) {
        a.echo = outstanding_.take(a.tag);
        stamps_wanted =
            stamps_wanted || (a.echo && writer_ >= 0 && a.received.stamped &&
                              a.echo->needs_transmit_stamp(a.received, round_trip_resolution));
    }
    if (stamps_wanted)
        read_transmit_stamps(found);
    for (const auto& a : found)
        if (a.echo)
            a.echo->answer(a.received);
    found.clear();
    return end;
}

void echo_socket::read_transmit_stamps() {
    read_transmit_stamps({});
}

// The kernel hands each stamp back with the datagram as it left, which names the echo by its
// tag. A stamp whose echo is neither outstanding nor in `taken` has lost its use: its reply was
// answered before it, or the echo was released. An empty queue, or a read that fails, leaves
// the replies concerned timed by the readings around their writes.
void echo_socket::read_transmit_stamps(std::span<answer> taken) {
    if (writer_ < 0)
        return;
    unread_stamps_.store(0);
    constexpr std::size_t batch = 16;
    datagram_batch<batch, 256,
                   CMSG_SPACE(sizeof(scm_timestamping)) +
                       CMSG_SPACE(sizeof(sock_extended_err) + 32)>
        stamps;
    for (;;) {
        int n = stamps.read(writer_, MSG_ERRQUEUE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        auto read = read_clocks();
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            auto stamp = transmit_stamp(stamps.header(i));
            auto tag = looped_request_tag(family_, stamps.datagram(i));
            if (!stamp || !tag)
                continue;
            receipt sent{read, stamp};
            if (outstanding_.note_sent(*tag, sent))
                continue;
            for (auto& a : taken)
                if (a.echo && a.tag == *tag)
                    a.echo->note_sent(sent);
        }
        if (static_cast<std::size_t>(n) < batch)
            return;
    }
}

// Each datagram carries its arrival stamp, so neither a busy thread nor a long pass adds to its
// receive instant; the datagrams of one read share the clock readings taken as soon as they are
// taken in. A read that returns fewer datagrams than it had room for has emptied the socket, so
// a pass usually ends after one system call instead of needing one more to learn that.
echo_socket::pass_end echo_socket::read_until_empty(std::vector<answer>& found) {
    datagram_batch<datagrams_per_read, read_buffer_size, CMSG_SPACE(sizeof(timespec))> batch;
    for (;;) {
        int n = batch.read(socket_.native_handle(), 0);
        if (n < 0) {
            int code = errno;
            if (code == EINTR)
                continue;
            if (code == EAGAIN || code == EWOULDBLOCK)
                return pass_end::empty;
            if (code == ENOMEM || code == ENOBUFS)
                return pass_end::short_of_memory;
            fail_reading(code);
            return pass_end::failed;
        }
        auto read = read_clocks();
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
            if (auto tag = reply_tag(family_, batch.datagram(i)))
                found.push_back({*tag, {read, arrival_stamp(batch.header(i))}, nullptr});
        if (static_cast<std::size_t>(n) < datagrams_per_read)
            return pass_end::empty;
    }
}

// Several passes may fail at once; the first one speaks.
void echo_socket::fail_reading(int code) {
    int none = 0;
    if (!read_failure_.compare_exchange_strong(none, code))
        return;
    reading_.store(false);
    log::error("telvanor::echo", "Couldn't read {} replies; every {} echo fails from now on: {}",
               family_name(family_), family_name(family_), render(os_error(code)));
    outstanding_.close();
}

// Each wait starts under the loop's mutex, or ends at once once reading has stopped.
auto echo_socket::until_readable() {
    return asio::async_initiate<const asio::deferred_t, void(boost::system::error_code)>(
        [this](auto handler) {
            std::unique_lock lock(loop_mutex_);
            if (reading_.load()) {
                socket_.async_wait(raw_socket::wait_read, std::move(handler));
                return;
            }
            lock.unlock();
            std::move(handler)(asio::error::operation_aborted);
        },
        asio::deferred);
}

auto echo_socket::pause() {
    return asio::async_initiate<const asio::deferred_t, void(boost::system::error_code)>(
        [this](auto handler) {
            std::unique_lock lock(loop_mutex_);
            if (reading_.load()) {
                pause_.expires_after(shortage_pause);
                pause_.async_wait(std::move(handler));
                return;
            }
            lock.unlock();
            std::move(handler)(asio::error::operation_aborted);
        },
        asio::deferred);
}

// Readiness is only the trigger: the pass reads whatever the socket holds by then, and writers
// may have emptied it meanwhile. After a pause the socket is read at once: its readiness was
// already reported.
runtime::detached_task echo_socket::read_while_open(std::shared_ptr<echo_socket> self) {
    for (;;) {
        if (co_await self->until_readable())
            co_return;
        auto end = self->read_pass();
        while (end == pass_end::short_of_memory) {
            if (co_await self->pause())
                co_return;
            end = self->read_pass();
        }
        if (end != pass_end::empty)
            co_return;
    }
}

void echo_socket::start_reading(const std::shared_ptr<echo_socket>& self) {
    read_while_open(self);
}

void echo_socket::stop_reading(const std::shared_ptr<echo_socket>& self) {
    std::lock_guard lock(self->loop_mutex_);
    self->reading_.store(false);
    boost::system::error_code ignored;
    self->socket_.cancel(ignored);
    self->pause_.cancel();
}

} // namespace telvanor::echo
