/*
 * Holds the sockets, the outstanding echoes and a drain for each open socket, and runs a reader
 * per open family. A family without a socket gives null from socket() and drain(), so callers must
 * check.
 */
#include "echo/client_core.hpp"

#include "echo/reply_reader.hpp"

namespace telvanor::echo {

client_core::client_core(boost::asio::any_io_executor ex, std::optional<raw_socket> ipv4,
                         std::optional<raw_socket> ipv6)
    : executor_(std::move(ex)), ipv4_(std::move(ipv4)), ipv6_(std::move(ipv6)) {
    // The parameter is already moved from, so the handle comes from the member.
    if (ipv4_)
        ipv4_drain_.emplace(ipv4_->native_handle(), ip_family::v4, outstanding_);
    if (ipv6_)
        ipv6_drain_.emplace(ipv6_->native_handle(), ip_family::v6, outstanding_);
}

raw_socket* client_core::socket(ip_family family) {
    auto& slot = family == ip_family::v4 ? ipv4_ : ipv6_;
    return slot ? &*slot : nullptr;
}

socket_drain* client_core::drain(ip_family family) {
    auto& slot = family == ip_family::v4 ? ipv4_drain_ : ipv6_drain_;
    return slot ? &*slot : nullptr;
}

client_life::client_life(std::shared_ptr<client_core> core) : core_(std::move(core)) {
    for (auto family : {ip_family::v4, ip_family::v6})
        if (core_->socket(family))
            readers_.push_back(reply_reader::start(core_, family));
}

client_life::~client_life() {
    for (auto& reader : readers_)
        reply_reader::stop(reader);
    // A pending echo may keep the core alive after this, so the drains are closed explicitly, once
    // the readers are told to stop.
    for (auto family : {ip_family::v4, ip_family::v6})
        if (auto* drain = core_->drain(family))
            drain->close();
}

} // namespace telvanor::echo
