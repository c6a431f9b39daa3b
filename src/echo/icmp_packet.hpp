#pragma once

#include "echo/echo_tag.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace telvanor::echo {

enum class ip_family { v4, v6 };

inline constexpr std::size_t echo_request_size = 8 + echo_tag_size;
using echo_request = std::array<std::uint8_t, echo_request_size>;

// The Internet checksum (RFC 1071) of `bytes`: the one's complement of their one's-complement
// sum as big-endian 16-bit words, an odd last byte counting as a word's high byte.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes);

// An echo request (type 8 for IPv4, 128 for IPv6, code 0) carrying `tag` as its data, with the
// checksum filled in. For IPv6 the kernel replaces that checksum with one over the pseudo-header.
echo_request encode_echo_request(ip_family family, std::uint16_t identifier, std::uint16_t sequence,
                                 const echo_tag& tag);

// The ICMP message inside what a raw socket read: after the IPv4 header (which must be a sane
// version-4 header of protocol 1), or the whole read for IPv6. Nothing for anything else.
std::optional<std::span<const std::uint8_t>> find_icmp_message(ip_family family,
                                                               std::span<const std::uint8_t> read);

// The data of an echo reply (type 0 for IPv4, 129 for IPv6, code 0, at least 8 bytes long): the
// message from offset 8 on. Identifier, sequence number and checksum are not looked at.
std::optional<std::span<const std::uint8_t>> echo_reply_data(ip_family family,
                                                             std::span<const std::uint8_t> message);

// The whole rule for what a raw socket of `family` read: the tag of the echo it answers, if it is
// an accepted echo reply whose data is exactly one tag long; nothing for anything else (our own
// requests, other ICMP messages, replies with longer or shorter data, malformed datagrams).
std::optional<echo_tag> reply_tag(ip_family family, std::span<const std::uint8_t> datagram);

// The tag of our echo request at the end of what the kernel hands back with a transmit stamp:
// the datagram as it left, link-layer and IP headers before the message. Nothing if the last
// echo_request_size bytes are not an echo request of `family`.
std::optional<echo_tag> looped_request_tag(ip_family family, std::span<const std::uint8_t> looped);

} // namespace telvanor::echo
