/*
 * Checks the text layout of log records. format_line gets a broken-down time, a level and a
 * message, and its result is compared whole, closing newline included. Because at() supplies the
 * time, the results depend on neither the clock nor the time zone.
 */
#include "log/dispatcher.hpp"

#include <gtest/gtest.h>

namespace telvanor::log {
namespace {

std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so June 2021 is stored as 121 and 5.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

struct line_case {
    level lvl;
    std::string message;
    std::string expected;
};

TEST(LogLine, LayoutForEveryLevel) {
    const std::tm when = at(2021, 6, 1, 14, 3, 7);
    const line_case cases[] = {
        {level::error, "boom", "[2021-06-01 14:03:07][ERROR] boom\n"},
        {level::warn, "careful", "[2021-06-01 14:03:07][WARN] careful\n"},
        {level::info, "logging set up properly",
         "[2021-06-01 14:03:07][INFO] logging set up properly\n"},
        {level::debug, "d", "[2021-06-01 14:03:07][DEBUG] d\n"},
        {level::trace, "Received pong from ::1 after 0 ms",
         "[2021-06-01 14:03:07][TRACE] Received pong from ::1 after 0 ms\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_line(when, c.lvl, c.message), c.expected);
}

TEST(LogLine, ContinuationLinesOfAMultiLineRecordCarryNoPrefix) {
    EXPECT_EQ(format_line(at(2021, 1, 2, 3, 4, 5), level::error, "one\ntwo\nthree"),
              "[2021-01-02 03:04:05][ERROR] one\ntwo\nthree\n");
}

TEST(LogLine, ZeroPaddedFieldsAndLeapSecond) {
    // A tm_sec of 60 is valid for a leap second and must be printed as it is, not carried into the
    // next year.
    EXPECT_EQ(format_line(at(2016, 12, 31, 23, 59, 60), level::info, "x"),
              "[2016-12-31 23:59:60][INFO] x\n");
}

} // namespace
} // namespace telvanor::log
