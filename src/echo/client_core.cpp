#include "echo/client_core.hpp"

#include "echo/reply_reader.hpp"

#include <algorithm>
#include <chrono>

namespace telvanor::echo {

client_core::client_core(boost::asio::any_io_executor ex, std::optional<raw_socket> ipv4,
                         std::optional<raw_socket> ipv6)
    : executor_(std::move(ex)), ipv4_(std::move(ipv4)), ipv6_(std::move(ipv6)) {}

raw_socket* client_core::socket(ip_family family) {
    auto& slot = family == ip_family::v4 ? ipv4_ : ipv6_;
    return slot ? &*slot : nullptr;
}

void client_core::take_datagram(ip_family family, std::span<const std::uint8_t> datagram,
                                std::chrono::steady_clock::time_point received) {
    auto message = find_icmp_message(family, datagram);
    if (!message)
        return;
    auto data = echo_reply_data(family, *message);
    if (!data)
        return;
    if (data->size() != echo_tag_size)
        return;
    echo_tag tag;
    std::copy(data->begin(), data->end(), tag.begin());
    outstanding_.answer(tag, received);
}

client_life::client_life(std::shared_ptr<client_core> core) : core_(std::move(core)) {
    for (auto family : {ip_family::v4, ip_family::v6})
        if (core_->socket(family))
            readers_.push_back(reply_reader::start(core_, family));
}

client_life::~client_life() {
    for (auto& reader : readers_)
        reply_reader::stop(reader);
}

} // namespace telvanor::echo
