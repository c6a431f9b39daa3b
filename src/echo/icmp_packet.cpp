/*
 * Builds echo requests and finds, in bytes a raw socket hands back, the tag that ties them to an
 * echo. Received datagrams go through reply_tag, which first drops any IP header and then checks
 * the ICMP header; copies of sent requests go through looped_request_tag, which works from the end
 * instead. Nothing here keeps state, and a returned span points into the caller's buffer, so it is
 * valid no longer than that.
 */
#include "echo/icmp_packet.hpp"

#include <algorithm>

namespace telvanor::echo {

namespace {

constexpr std::uint8_t ipv4_echo_request = 8;
constexpr std::uint8_t ipv4_echo_reply = 0;
constexpr std::uint8_t ipv6_echo_request = 128;
constexpr std::uint8_t ipv6_echo_reply = 129;
constexpr std::size_t ipv4_min_header = 20;
constexpr std::uint8_t protocol_icmp = 1;
constexpr std::size_t icmp_header = 8;

void put_be16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xff);
}

} // namespace

std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size())
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    // Each fold adds the carries back into the low 16 bits, and a fold can itself carry: 0x1ffff
    // becomes 0x10000 and then 0x0001, whose complement is 0xfffe.
    while (sum > 0xffff)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

echo_request encode_echo_request(ip_family family, std::uint16_t identifier, std::uint16_t sequence,
                                 const echo_tag& tag) {
    echo_request request{};
    request[0] = family == ip_family::v4 ? ipv4_echo_request : ipv6_echo_request;
    request[1] = 0;
    put_be16(&request[4], identifier);
    put_be16(&request[6], sequence);
    std::copy(tag.begin(), tag.end(), request.begin() + icmp_header);
    // Comes last because the sum covers the whole message, with the checksum field still zero from
    // the initialization above.
    put_be16(&request[2], internet_checksum(request));
    return request;
}

std::optional<std::span<const std::uint8_t>> find_icmp_message(ip_family family,
                                                               std::span<const std::uint8_t> read) {
    if (family == ip_family::v6)
        return read;
    if (read.size() < ipv4_min_header || (read[0] >> 4) != 4 || read[9] != protocol_icmp)
        return std::nullopt;
    // The low four bits count 4-byte words: 0x45 gives 20 bytes and 0x46 gives 24, so IP options
    // are skipped too.
    std::size_t header = static_cast<std::size_t>(read[0] & 0x0f) * 4;
    if (header > read.size())
        return std::nullopt;
    return read.subspan(header);
}

std::optional<std::span<const std::uint8_t>>
echo_reply_data(ip_family family, std::span<const std::uint8_t> message) {
    std::uint8_t reply_type = family == ip_family::v4 ? ipv4_echo_reply : ipv6_echo_reply;
    if (message.size() < icmp_header || message[0] != reply_type || message[1] != 0)
        return std::nullopt;
    return message.subspan(icmp_header);
}

std::optional<echo_tag> reply_tag(ip_family family, std::span<const std::uint8_t> datagram) {
    auto message = find_icmp_message(family, datagram);
    if (!message)
        return std::nullopt;
    auto data = echo_reply_data(family, *message);
    if (!data || data->size() != echo_tag_size)
        return std::nullopt;
    echo_tag tag;
    std::copy(data->begin(), data->end(), tag.begin());
    return tag;
}

std::optional<echo_tag> looped_request_tag(ip_family family, std::span<const std::uint8_t> looped) {
    if (looped.size() < echo_request_size)
        return std::nullopt;
    // Counted from the end because the headers in front vary in length: behind 14 bytes of
    // Ethernet and 20 of IPv4, the message in a 66-byte copy starts at offset 34.
    auto message = looped.last(echo_request_size);
    std::uint8_t request_type = family == ip_family::v4 ? ipv4_echo_request : ipv6_echo_request;
    if (message[0] != request_type || message[1] != 0)
        return std::nullopt;
    echo_tag tag;
    std::copy(message.begin() + icmp_header, message.end(), tag.begin());
    return tag;
}

} // namespace telvanor::echo
