#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace telvanor::exposition {

// Room that write_number and write_count may need: the longest fixed form of a double, that
// of -denorm_min, has 327 characters.
inline constexpr std::size_t max_number_length = 328;

// Writes the shortest decimal text that reads back as `v`, never in exponent notation and
// without a fractional part when `v` is integral: 1, 2.5, 0.0000001, NaN, inf, -inf, -0.
// `out` must have max_number_length characters of room; returns the end of the text.
char* write_number(char* out, double v) noexcept;

// Room that write_count may need: 2^64 has 20 digits.
inline constexpr std::size_t max_count_length = 24;

// Writes a count as the same text its value as a double would give.
char* write_count(char* out, std::uint64_t n) noexcept;

void append_number(std::string& out, double v);
void append_count(std::string& out, std::uint64_t n);

} // namespace telvanor::exposition
