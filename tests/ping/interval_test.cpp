/*
 * Checks parse_interval on accepted and rejected texts, down to the exact error message, and then
 * interval_of, which looks the text up in a label map and supplies a default. Both work in
 * milliseconds held in an unsigned 64-bit integer.
 */
#include "error/error.hpp"
#include "ping/interval.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace telvanor::ping {
namespace {

struct interval_case {
    std::string text;
    // Presence decides which branch the test takes, so an expected 0 is still a success case and
    // differs from an absent value.
    std::optional<std::uint64_t> value; // empty: expect `message`
    std::string message;
};

constexpr const char* empty = "cannot parse integer from empty string";
constexpr const char* digit = "invalid digit found in string";
constexpr const char* large = "number too large to fit in target type";

class Interval : public testing::TestWithParam<interval_case> {};

TEST_P(Interval, ParsesOrGivesTheParserMessage) {
    const auto& c = GetParam();
    if (c.value) {
        EXPECT_EQ(parse_interval(c.text), *c.value) << c.text;
        return;
    }
    // ADD_FAILURE records the failure without throwing, so an unexpected success does not land in
    // the handler below. The handler also requires an error without causes: the parser message
    // stands alone.
    try {
        parse_interval(c.text);
        ADD_FAILURE() << "parsed: \"" << c.text << '"';
    } catch (const error& e) {
        EXPECT_EQ(e.message(), c.message) << c.text;
        EXPECT_TRUE(e.causes().empty());
    }
}

// The largest accepted value is 2^64 - 1, and adding one gives the overflow message. One leading
// plus is allowed, but a minus is an invalid digit even in -0. In the case of twenty nines
// followed by x, the value overflows at the twentieth digit, before x is read; in 1x999... the x
// comes first.
INSTANTIATE_TEST_SUITE_P(
    Texts, Interval,
    testing::Values(interval_case{"250", 250, ""}, interval_case{"+250", 250, ""},
                    interval_case{"0", 0, ""}, interval_case{"+0", 0, ""},
                    interval_case{"000250", 250, ""},
                    interval_case{"18446744073709551615", 18446744073709551615ull, ""},
                    interval_case{"", {}, empty}, interval_case{"+", {}, digit},
                    interval_case{"++250", {}, digit}, interval_case{"-250", {}, digit},
                    interval_case{"-0", {}, digit}, interval_case{" 250", {}, digit},
                    interval_case{"250 ", {}, digit}, interval_case{"250ms", {}, digit},
                    interval_case{"2.5", {}, digit}, interval_case{"0x10", {}, digit},
                    interval_case{"18446744073709551616", {}, large},
                    interval_case{"99999999999999999999999", {}, large},
                    // Read from the left: whichever fault comes first names the error.
                    interval_case{"99999999999999999999x", {}, large},
                    interval_case{"1x99999999999999999999", {}, digit}));

TEST(IntervalOf, DefaultsToOneSecondAndReadsOnlyTheExactName) {
    EXPECT_EQ(interval_of({}), 1000u);
    // Label names are case-sensitive: Interval is ignored and the default of 1000 applies. A label
    // that is present but does not parse throws and does not fall back to that default.
    EXPECT_EQ(interval_of({{"Interval", "5"}, {"team", "x"}}), 1000u);
    EXPECT_EQ(interval_of({{"interval", "+5"}}), 5u);
    EXPECT_THROW(interval_of({{"interval", ""}}), error);
}

} // namespace
} // namespace telvanor::ping
