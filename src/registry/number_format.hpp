#pragma once

#include <cstdint>
#include <string>

namespace telvanor::metric {

// Appends the shortest decimal text that reads back as `v`, never in exponent notation and
// without a fractional part when `v` is integral: 1, 2.5, 0.0000001, NaN, inf, -inf, -0.
void append_number(std::string& out, double v);

// Appends a count as the same text its value as a double would give.
void append_count(std::string& out, std::uint64_t n);

} // namespace telvanor::metric
