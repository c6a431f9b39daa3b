/*
 * Checks that numbers are appended as the shortest plain decimal text that reads back as the same
 * double, without an exponent. A table covers everyday, signed-zero and non-finite values; the
 * other tests take the extremes of the range, random whole numbers compared with std::to_chars,
 * and unsigned counts.
 */
#include "exposition/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace telvanor::exposition {
namespace {

std::string number(double v) {
    std::string out = "x"; // appends, never overwrites
    append_number(out, v);
    return out.substr(1);
}

TEST(NumberFormat, WritesShortestFixedText) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1, "1"},
        {10, "10"},
        {2.5, "2.5"},
        {0.005, "0.005"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {-2.5, "-2.5"},
        {-3, "-3"},
        {0.0, "0"},
        {-0.0, "-0"}, // the sign survives: "-0" is what reads back as -0.0
        {4000, "4000"},
        {0.125, "0.125"},
        {9007199254740991.0, "9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number(c.value), c.text) << "value " << c.value;
    }
}

TEST(NumberFormat, ExtremesAreWrittenOutInFullAndReadBack) {
    const double extremes[] = {
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max()};
    for (double v : extremes) {
        const std::string text = number(v);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
    // The smallest denormal is about 4.9e-324, so its shortest text is "0.", 323 zeros and the
    // single digit 5.
    EXPECT_EQ(number(std::numeric_limits<double>::denorm_min()).size(), 2u + 323 + 1);
}

// The integer short cut must give exactly what the general conversion gives.
TEST(NumberFormat, IntegralValuesMatchGeneralConversion) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // The shift keeps the top 1 to 53 bits, so small and large magnitudes both turn up and
        // each value fits a double exactly. The shift runs from 63 down to 11 and so stays clear
        // of 64, which would be undefined.
        const int bits = 1 + static_cast<int>(random() % 53);
        const double v = static_cast<double>(random() >> (64 - bits));
        char buffer[512];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
        ASSERT_EQ(number(v), std::string(buffer, end.ptr));
    }
}

TEST(NumberFormat, CountsAreWrittenAsTheirDouble) {
    // 2^53 + 1 has no double of its own and becomes 2^53, and ~0 rounds up to 2^64; the expected
    // text is that of the rounded value, not of the integer.
    const std::uint64_t cases[] = {0, 1, 38, 1ull << 53, (1ull << 53) + 1, ~0ull};
    for (std::uint64_t n : cases) {
        std::string out;
        append_count(out, n);
        EXPECT_EQ(out, number(static_cast<double>(n))) << n;
    }
}

} // namespace
} // namespace telvanor::exposition
