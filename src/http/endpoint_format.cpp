#include "http/endpoint_format.hpp"

#include <fmt/format.h>

namespace telvanor::http {

std::string format_endpoint(const boost::asio::ip::tcp::endpoint& endpoint) {
    const auto& address = endpoint.address();
    if (address.is_v4())
        return fmt::format("{}:{}", address.to_v4().to_string(), endpoint.port());
    // Asio would write the scope id by interface name; the numeric form does not depend on
    // which interfaces this host has.
    auto v6 = address.to_v6();
    auto scope = v6.scope_id();
    v6.scope_id(0);
    if (scope == 0)
        return fmt::format("[{}]:{}", v6.to_string(), endpoint.port());
    return fmt::format("[{}%{}]:{}", v6.to_string(), scope, endpoint.port());
}

} // namespace telvanor::http
