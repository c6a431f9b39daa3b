/*
 * Prepares echoes to one destination without writing them: send() enters a waiting echo in the
 * client's shared set and returns a pending with the encoded request, tag and deadline. The
 * identifier is drawn once per chain, while a sequence number is taken for each send.
 */
#include "echo/client_core.hpp"
#include "echo/echo_client.hpp"
#include "echo/echo_errors.hpp"
#include "echo/icmp_packet.hpp"
#include "echo/waiting_echo.hpp"

#include <memory>

namespace telvanor::echo {

namespace {

constexpr std::chrono::nanoseconds default_timeout = std::chrono::seconds(2);

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
    auto now = std::chrono::steady_clock::now();
    auto room = std::chrono::steady_clock::time_point::max() - now;
    // Comparing with the room left keeps the sum below from overflowing: nanoseconds::max() gives
    // time_point::max().
    if (timeout >= room)
        return std::chrono::steady_clock::time_point::max();
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

} // namespace

chain::chain(client c, boost::asio::ip::address destination)
    : client_(std::move(c)), destination_(destination) {}

chain& chain::set_timeout(std::chrono::nanoseconds timeout) {
    timeout_ = timeout;
    return *this;
}

pending chain::send() {
    if (!identifier_)
        identifier_ = draw_identifier();
    std::uint16_t sequence = sequence_.take();
    // The default is stored, so it also holds for later sends until set_timeout() replaces it.
    if (!timeout_)
        timeout_ = default_timeout;
    auto deadline = deadline_after(*timeout_);
    echo_tag tag = draw_echo_tag();

    pending p;
    const auto& core = client_.life_->core();
    ip_family family = destination_.is_v4() ? ip_family::v4 : ip_family::v6;
    // A send that fails here has still used up a sequence number.
    if (!core->socket(family)) {
        p.failed_ = invalid_protocol_error();
        return p;
    }
    // Entered before the request can be written: a loopback reply may arrive before the write
    // call returns.
    p.core_ = core;
    p.echo_ = std::make_shared<waiting_echo>(core->executor(), deadline);
    p.tag_ = tag;
    core->outstanding().enter(tag, p.echo_);
    p.destination_ = destination_;
    p.request_ = encode_echo_request(family, *identifier_, sequence, tag);
    // Read after the encoding, so that the preparation does not count towards the start.
    p.start_ = std::chrono::steady_clock::now();
    p.deadline_ = deadline;
    return p;
}

} // namespace telvanor::echo
