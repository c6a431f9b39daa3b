/*
 * Builds the text of an IP address by hand. IPv4 goes straight to dotted decimal; IPv6 bytes are
 * first joined into eight 16-bit groups, which decide between a dotted tail and hex groups with a
 * run of zeros shortened.
 */
#include "ping/address_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <iterator>

namespace telvanor::ping {

namespace asio = boost::asio;

namespace {

void append_dotted(std::string& out, const std::uint8_t* four) {
    fmt::format_to(std::back_inserter(out), "{}.{}.{}.{}", four[0], four[1], four[2], four[3]);
}

std::string v6_text(const asio::ip::address_v6::bytes_type& bytes) {
    std::array<std::uint16_t, 8> groups{};
    for (std::size_t i = 0; i < groups.size(); ++i)
        groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);

    bool first_96_zero =
        std::all_of(groups.begin(), groups.begin() + 6, [](auto g) { return g == 0; });
    bool mapped = std::all_of(groups.begin(), groups.begin() + 5, [](auto g) { return g == 0; }) &&
                  groups[5] == 0xffff;
    std::string out;
    // The test on the last two groups keeps :: and ::1 out of the dotted form, while ::2 becomes
    // ::0.0.0.2.
    if (mapped || (first_96_zero && (groups[6] != 0 || groups[7] > 1))) {
        out = mapped ? "::ffff:" : "::";
        append_dotted(out, bytes.data() + 12);
        return out;
    }

    // The first longest run of at least two zero groups becomes "::".
    std::size_t best_start = groups.size(), best_length = 1;
    for (std::size_t i = 0; i < groups.size();) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < groups.size() && groups[i] == 0)
            ++i;
        // Strictly greater, so the first of equal runs wins, and a lone zero group never beats the
        // initial length of 1: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
        if (i - start > best_length) {
            best_start = start;
            best_length = i - start;
        }
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Without a run to shorten, best_start stays 8 and this never matches.
        if (i == best_start) {
            out += "::";
            // One less than the run, because the loop's own increment adds the last step.
            i += best_length - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':')
            out += ':';
        fmt::format_to(std::back_inserter(out), "{:x}", groups[i]);
    }
    return out;
}

} // namespace

std::string address_text(const asio::ip::address& address) {
    if (address.is_v4()) {
        std::string out;
        append_dotted(out, address.to_v4().to_bytes().data());
        return out;
    }
    return v6_text(address.to_v6().to_bytes());
}

} // namespace telvanor::ping
