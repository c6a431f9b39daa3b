#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <unordered_map>

namespace telvanor::config {

// Label name to label value, both plain strings; names compare exactly.
using label_map = std::unordered_map<std::string, std::string>;

// How finely round trips are recorded: in whole milliseconds, or in milliseconds with
// microsecond precision, for hosts whose round trips are a fraction of a millisecond.
enum class rtt_resolution { milliseconds, microseconds };

// The whole configuration, loaded once at start-up and read-only afterwards.
struct Config {
    // The address the metrics endpoint listens on (an IPv6 address may carry a scope id).
    boost::asio::ip::tcp::endpoint listener;
    // One entry per host to ping. 192.0.2.1 and ::ffff:192.0.2.1 are different keys.
    std::unordered_map<boost::asio::ip::address, label_map> hosts;
    // Key `rtt_resolution`: "ms" (the default) or "us".
    rtt_resolution resolution = rtt_resolution::milliseconds;
};

} // namespace telvanor::config
