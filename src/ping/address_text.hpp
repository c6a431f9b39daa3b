#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>

namespace telvanor::ping {

// The text under which a host appears in log lines and in the "target" label. IPv4 dotted
// decimal; IPv6 in the canonical form of RFC 5952 (lower-case hex, no leading zeros, the first
// longest run of two or more zero groups as "::"), except that an IPv4-mapped address reads
// "::ffff:a.b.c.d" and any other address with 96 leading zero bits, apart from "::" and "::1",
// reads "::a.b.c.d".
std::string address_text(const boost::asio::ip::address& address);

} // namespace telvanor::ping
