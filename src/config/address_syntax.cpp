/*
 * Turns address text into Boost.Asio values and gives an empty optional for malformed input. Both
 * public functions rest on the same strict helpers: parse_decimal reads the numbers, parse_v4 the
 * dotted form and parse_v6 the colon form. parse_ip_address picks the family by the presence of a
 * colon, while parse_socket_address first splits off port, brackets and scope id.
 */
#include "config/address_syntax.hpp"

#include <arpa/inet.h>
#include <charconv>
#include <string>

namespace telvanor::config {

namespace asio = boost::asio;

namespace {

// A number too large for T counts as malformed, so port 70000 fails for unsigned short. Leading
// zeros pass here: port "0080" gives 80.
template <typename T> std::optional<T> parse_decimal(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<asio::ip::address_v4> parse_v4(std::string_view text) {
    asio::ip::address_v4::bytes_type bytes{};
    std::size_t count = 0;
    while (true) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        // The count test comes before the write below, so a fifth part can't run past the four
        // bytes. A lone "0" is fine, "01" is not.
        if (count == bytes.size() || (part.size() > 1 && part.front() == '0'))
            return std::nullopt;
        auto value = parse_decimal<unsigned>(part);
        if (!value || *value > 255)
            return std::nullopt;
        bytes[count++] = static_cast<unsigned char>(*value);
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    // Catches short forms such as "1.2.3", which leaves the loop with a count of 3.
    if (count != bytes.size())
        return std::nullopt;
    return asio::ip::address_v4(bytes);
}

std::optional<asio::ip::address_v6> parse_v6(std::string_view text) {
    // inet_pton takes exactly the standard form; the length guard keeps the copy bounded.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('%') != std::string_view::npos)
        return std::nullopt;
    std::string copy(text);
    asio::ip::address_v6::bytes_type bytes{};
    if (::inet_pton(AF_INET6, copy.c_str(), bytes.data()) != 1)
        return std::nullopt;
    // inet_pton accepts leading zeros in an embedded dotted part; the dotted rule forbids them.
    if (auto last_colon = text.rfind(':'); text.find('.', last_colon) != std::string_view::npos)
        if (!parse_v4(text.substr(last_colon + 1)))
            return std::nullopt;
    return asio::ip::address_v6(bytes);
}

} // namespace

std::optional<asio::ip::address> parse_ip_address(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        if (auto v4 = parse_v4(text))
            return asio::ip::address(*v4);
        return std::nullopt;
    }
    if (auto v6 = parse_v6(text))
        return asio::ip::address(*v6);
    return std::nullopt;
}

std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
    // The last colon precedes the port even in "[::1]:80". Without a port, "[::1]" yields the port
    // text "1]", which parse_decimal rejects.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto port = parse_decimal<unsigned short>(text.substr(colon + 1));
    if (!port)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);

    if (!host.starts_with('[')) {
        auto v4 = parse_v4(host);
        if (!v4)
            return std::nullopt;
        return asio::ip::tcp::endpoint(*v4, *port);
    }
    if (!host.ends_with(']'))
        return std::nullopt;
    // Starting with '[' and ending with ']' takes at least two characters, so the subtraction
    // can't wrap.
    host = host.substr(1, host.size() - 2);
    // Zero stands for no scope id; an empty optional marks a malformed one, as in "[fe80::1%]:80".
    std::optional<unsigned> scope = 0u;
    if (auto percent = host.find('%'); percent != std::string_view::npos) {
        scope = parse_decimal<unsigned>(host.substr(percent + 1));
        host = host.substr(0, percent);
    }
    auto v6 = parse_v6(host);
    if (!v6 || !scope)
        return std::nullopt;
    v6->scope_id(*scope);
    return asio::ip::tcp::endpoint(*v6, *port);
}

} // namespace telvanor::config
