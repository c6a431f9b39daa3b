#include "registry/number_format.hpp"

#include <charconv>
#include <cmath>

namespace telvanor::metric {

namespace {

// Below 2^53 every integer is a double of its own, so its shortest round-trip text is its
// plain decimal form; the integer conversion is several times cheaper than the general one.
constexpr double exact_integer_limit = 9007199254740992.0; // 2^53

void append_integer(std::string& out, std::uint64_t n) {
    char buffer[20];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, result.ptr);
}

} // namespace

void append_number(std::string& out, double v) {
    if (std::isnan(v)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(v)) {
        out.append(v > 0 ? "inf" : "-inf");
        return;
    }
    // Positive zero and positive integers take the short way; -0 keeps its sign ("-0"), as
    // the shortest text that reads back as the same double.
    if (v >= 0 && v < exact_integer_limit && !std::signbit(v)) {
        const auto n = static_cast<std::uint64_t>(v);
        if (static_cast<double>(n) == v) {
            append_integer(out, n);
            return;
        }
    }
    // The longest fixed form of a double (a subnormal) has 326 characters.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    out.append(buffer, result.ptr);
}

void append_count(std::string& out, std::uint64_t n) {
    if (n < static_cast<std::uint64_t>(exact_integer_limit)) {
        append_integer(out, n);
    } else {
        append_number(out, static_cast<double>(n));
    }
}

} // namespace telvanor::metric
