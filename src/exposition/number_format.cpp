#include "exposition/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace telvanor::exposition {

namespace {

// Below 2^53 every integer is a double of its own, so its shortest round-trip text is its
// plain decimal form; the integer conversion is cheaper than the general one.
constexpr double exact_integer_limit = 9007199254740992.0; // 2^53

char* write_text(char* out, const char* text) noexcept {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

} // namespace

char* write_number(char* out, double v) noexcept {
    if (std::isnan(v)) {
        return write_text(out, "NaN");
    }
    if (std::isinf(v)) {
        return write_text(out, v > 0 ? "inf" : "-inf");
    }
    // Positive zero and positive integers take the short way; -0 keeps its sign ("-0"), as
    // the shortest text that reads back as the same double.
    if (v >= 0 && v < exact_integer_limit && !std::signbit(v)) {
        const auto n = static_cast<std::uint64_t>(v);
        if (static_cast<double>(n) == v) {
            return std::to_chars(out, out + max_number_length, n).ptr;
        }
    }
    return std::to_chars(out, out + max_number_length, v, std::chars_format::fixed).ptr;
}

char* write_count(char* out, std::uint64_t n) noexcept {
    if (n < static_cast<std::uint64_t>(exact_integer_limit)) {
        return std::to_chars(out, out + max_count_length, n).ptr;
    }
    return write_number(out, static_cast<double>(n)); // integral: 20 digits at most
}

void append_number(std::string& out, double v) {
    char buffer[512];
    out.append(buffer, write_number(buffer, v));
}

void append_count(std::string& out, std::uint64_t n) {
    char buffer[512];
    out.append(buffer, write_count(buffer, n));
}

} // namespace telvanor::exposition
