#pragma once

#include "echo/echo_progress.hpp"
#include "echo/echo_registration.hpp"
#include "echo/echo_tag.hpp"
#include "echo/icmp_packet.hpp"
#include "error/error.hpp"

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

namespace telvanor::echo {

class echo_socket;

// The raw sockets a client tries to open. Both, unless a test wants a client that lacks one.
struct families {
    bool ipv4 = true;
    bool ipv6 = true;
};

// Shared handle: copies refer to the same sockets and outstanding echoes. Safe to use from any
// thread. Releasing the last copy stops the reading of replies; the sockets close once no
// pending echo holds them either.
class client {
public:
    // Opens the raw ICMP and ICMPv6 sockets on `ex` and starts reading replies there. Throws
    // telvanor::error ("io error: Os { ... }") only when neither socket opens.
    static client create(boost::asio::any_io_executor ex);
    static client create(boost::asio::any_io_executor ex, families which);

    // How many echoes are entered and neither answered nor released.
    std::size_t outstanding_count() const;

private:
    friend class chain;
    // What the copies of a client share; its end stops the reading of replies.
    struct sockets;
    explicit client(std::shared_ptr<sockets> shared);

    std::shared_ptr<sockets> sockets_;
};

// One sent echo. Move-only; releasing it (destruction) drops the echo from the outstanding set,
// so a later reply to it is ignored.
class pending {
public:
    pending(pending&& other) noexcept = default;
    pending& operator=(pending&& other) noexcept = default;
    // Out of line: inlined into the destructor of an optional<pending>, it draws g++ 12's false
    // warning of a member used uninitialized.
    ~pending();

    // Writes the request when started, unless write_together wrote it already, then completes
    // with the reply, no_reply once the deadline has passed, or an error. A reply that has
    // arrived wins over a deadline that has passed. When the outcome is known at once (a
    // loopback reply is often in before the write call has returned), it completes before it
    // returns. The pending stays where it is (not moved, not released) until the wait has
    // completed.
    template <typename Token> auto async_wait(Token&& token) {
        return boost::asio::async_compose<Token, void(outcome)>(waiter{this}, token);
    }
    // The same, for an awaitable coroutine.
    boost::asio::awaitable<outcome> wait();

private:
    friend class chain;
    friend void write_together(std::span<pending* const> batch);
    explicit pending(telvanor::error failure) : progress_(std::move(failure)) {}
    pending(echo_registration registration, echo_request request,
            boost::asio::ip::address destination, std::chrono::steady_clock::time_point deadline);
    void write_alone();
    // One pass: the write if it is not made yet, then the echo's news, and only then the
    // deadline. Empty while the echo is still to be awaited.
    std::optional<outcome> take_outcome();

    // Each pass that finds nothing waits for the echo's news or its deadline, whichever comes
    // first, and then passes again. A composed operation rather than a coroutine of its own:
    // it rides in the awaiting task's completion, so the wait takes no frame per echo.
    struct waiter {
        pending* self;
        template <typename Self> void operator()(Self& operation, boost::system::error_code = {}) {
            if (auto known = self->take_outcome())
                return operation.complete(std::move(*known));
            self->registration_.echo().async_wait_news(std::move(operation));
        }
    };

    echo_registration registration_;
    echo_progress progress_;
    echo_request request_{};
    boost::asio::ip::address destination_;
};

// Writes the requests of `batch` that are still to be written, in one system call per family
// and batch of up to requests_per_write, before any of them is awaited: awaiting
// each then finds its request written and, for a loopback reply, its outcome known. A request
// the batch does not take (unstamped requests are never batched) is written when its pending is
// awaited, as any other.
void write_together(std::span<pending* const> batch);

// The echoes to one destination. Used by one task at a time. There is no default timeout:
// how long to wait for a reply is the caller's policy.
class chain {
public:
    chain(client c, boost::asio::ip::address destination, std::chrono::nanoseconds timeout);

    // Applies to the echoes sent from now on.
    chain& set_timeout(std::chrono::nanoseconds timeout);
    std::chrono::nanoseconds timeout() const { return timeout_; }

    // Never waits, never throws: every failure shows up as the outcome.
    pending send();

private:
    client client_;
    boost::asio::ip::address destination_;
    std::optional<std::uint16_t> identifier_;
    sequence_counter sequence_;
    std::chrono::nanoseconds timeout_;
};

} // namespace telvanor::echo
