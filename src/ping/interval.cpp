/*
 * Reads a host's ping interval from its labels, with a default when the label is absent, and
 * parses the digits by hand.
 */
#include "ping/interval.hpp"

#include "error/error.hpp"

#include <limits>

namespace telvanor::ping {

std::uint64_t parse_interval(std::string_view text) {
    if (text.empty())
        throw error("cannot parse integer from empty string");
    if (text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        throw error("invalid digit found in string");
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw error("invalid digit found in string");
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, so that the next line cannot wrap: at 1844674407370955161 a
        // further 5 still fits and a 6 throws.
        if (value > (max - digit) / 10)
            throw error("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t interval_of(const config::label_map& labels) {
    auto found = labels.find("interval");
    return found == labels.end() ? 1000 : parse_interval(found->second);
}

} // namespace telvanor::ping
